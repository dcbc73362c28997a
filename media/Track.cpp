/*
 * Builds a Track from a loosely typed dictionary and merges later playback-update properties into
 * it. The helpers accept a value only when its type matches, so a wrongly typed field counts as
 * absent.
 */
#include "media/Track.h"

namespace media {
namespace {

using foundation::Value;

const Value& emptyObject() {
  static const Value empty = Value::object();
  return empty;
}

const Value& asObject(const Value& value) { return value.is_object() ? value : emptyObject(); }

std::optional<std::string> text(const Value& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number(const Value& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Any present value, whatever its type, is handed to MediaURL::make; only a missing key gives none
// here.
std::optional<MediaURL> artworkFrom(const Value& dictionary) {
  auto it = dictionary.find("artwork");
  if (it == dictionary.end()) return std::nullopt;
  return MediaURL::make(*it);
}

}  // namespace

Track::Track(const Value& value) {
  const Value& dictionary = asObject(value);
  // A missing or non-text id, title or artist falls back to the same fixed text, so these three
  // always hold a value.
  id = text(dictionary, "id").value_or("Quorvi");
  title = text(dictionary, "title").value_or("Quorvi");
  artist = text(dictionary, "artist").value_or("Quorvi");
  date = text(dictionary, "date");
  desc = text(dictionary, "description");
  genre = text(dictionary, "genre");
  duration = number(dictionary, "duration");
  artworkURL = artworkFrom(dictionary);
  // Headers are kept only when they are given as a dictionary.
  if (auto it = dictionary.find("headers"); it != dictionary.end() && it->is_object()) headers = *it;
  pitchAlgorithm = text(dictionary, "pitchAlgorithm");
  album = text(dictionary, "album");
  // Keeps the whole input, or the empty object when the value was not a dictionary.
  originalObject = dictionary;
}

void Track::updateWithProperties(const Value& value) {
  const Value& properties = asObject(value);
  if (auto given = text(properties, "title")) title = *given;
  if (auto given = text(properties, "artist")) artist = *given;
  // Unlike title and artist, these fields are replaced even when absent. For example, an update of
  // {"title":"B"} keeps the artist but clears the date, description, genre, duration, artwork URL
  // and album.
  date = text(properties, "date");
  desc = text(properties, "description");
  genre = text(properties, "genre");
  duration = number(properties, "duration");
  artworkURL = artworkFrom(properties);
  album = text(properties, "album");
  // This is a shallow merge: keys in the update overwrite, and the original's other keys stay. id,
  // headers and pitchAlgorithm are never changed here.
  for (auto& [key, entry] : properties.items()) originalObject[key] = entry;
}

}  // namespace media
