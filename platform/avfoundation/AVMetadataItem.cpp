/*
 * Reads tag items from MPEG-4 and Ogg Vorbis files through TagLib and turns them into typed items
 * grouped by format, or answers with scripted formats for paths that tests register. readFile
 * checks the script table under one mutex first, counting each scripted read, and only then opens
 * the file. It sniffs the first eight bytes to pick readMP4 or readVorbis. AVURLAsset's metadata
 * queries go through readFile for file URLs only, so every query reads the file or the script
 * again.
 */
#include "platform/avfoundation/AVMetadataItem.h"

#include <taglib/flacpicture.h>
#include <taglib/mp4file.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <map>

#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/TagLibBytes.h"

namespace avfoundation {
namespace {

// Guards the script table, and only for its lookups and edits; TagLib parses files with this mutex
// released.
std::mutex gScriptMutex;
// One path's scripted answer and the number of readFile calls it has served since script() last
// set it.
struct Script {
  AVMetadataFormats formats;
  int reads = 0;
};
// A function-local static, so the table is built on first use whatever the order of static
// initialization across files.
std::map<std::string, Script>& scripts() {
  static std::map<std::string, Script> all;
  return all;
}

// Maps four iTunes atom keys to common keys by exact byte match; any other key gets no common key
// but is still kept as an item when it has a usable value.
std::optional<std::string> iTunesCommonKey(const std::string& key) {
  if (key == "\xC2\xA9nam") return std::string(AVMetadataCommonKeyTitle);
  if (key == "\xC2\xA9" "ART") return std::string(AVMetadataCommonKeyArtist);
  if (key == "\xC2\xA9" "alb") return std::string(AVMetadataCommonKeyAlbumName);
  if (key == "covr") return std::string(AVMetadataCommonKeyArtwork);
  return std::nullopt;
}

// Case-sensitive match on the field name; any other field keeps only its own key.
std::optional<std::string> vorbisCommonKey(const std::string& field) {
  if (field == "TITLE") return std::string(AVMetadataCommonKeyTitle);
  if (field == "ARTIST") return std::string(AVMetadataCommonKeyArtist);
  if (field == "ALBUM") return std::string(AVMetadataCommonKeyAlbumName);
  return std::nullopt;
}

// The false argument asks TagLib not to read audio properties, since only the tag is used.
AVMetadataFormats readMP4(TagLib::IOStream* stream) {
  TagLib::MP4::File file(stream, false);
  if (!file.isValid() || !file.tag()) return {};
  std::vector<AVMetadataItemPtr> items;
  const auto& map = file.tag()->itemMap();
  for (auto it = map.begin(); it != map.end(); ++it) {
    std::string key = it->first.to8Bit(true);
    const TagLib::MP4::Item& item = it->second;
    auto common = iTunesCommonKey(key);
    // Each cover yields its own data item; a cover larger than kAVMetadataMaxDataLength is
    // dropped, and the covr atom never reaches the value rules below.
    if (key == "covr") {
      for (const auto& cover : item.toCoverArtList())
        if (cover.data().size() <= kAVMetadataMaxDataLength)
          items.push_back(std::make_shared<AVMetadataItem>(common, AVMetadataKeySpaceiTunes, key, bytesOf(cover.data())));
      continue;
    }
    // The value is chosen in this order: first text, then the first number of a track or disc pair
    // (track 3 of 12 gives 3.0), then flags as 1.0 or 0.0, then plain integers; any other atom is
    // skipped.
    AVMetadataItem::Value value;
    auto texts = item.toStringList();
    if (!texts.isEmpty())
      value = texts.front().to8Bit(true);
    else if (key == "trkn" || key == "disk")
      value = static_cast<double>(item.toIntPair().first);
    else if (key == "cpil" || key == "pgap")
      value = item.toBool() ? 1.0 : 0.0;
    else if (item.atomDataType() == TagLib::MP4::TypeInteger)
      value = static_cast<double>(item.toInt());
    else
      continue;
    items.push_back(std::make_shared<AVMetadataItem>(common, AVMetadataKeySpaceiTunes, key, std::move(value)));
  }
  // A file without items gives no format at all rather than a format with an empty list.
  if (items.empty()) return {};
  return {{AVMetadataFormatiTunesMetadata, std::move(items)}};
}

AVMetadataFormats readVorbis(TagLib::IOStream* stream) {
  // The false argument skips reading audio properties; an Ogg file that TagLib cannot read as
  // Vorbis is invalid and gives nothing.
  TagLib::Ogg::Vorbis::File file(stream, false);
  if (!file.isValid() || !file.tag()) return {};
  TagLib::Ogg::XiphComment* comment = file.tag();
  std::vector<AVMetadataItemPtr> items;
  const auto& fields = comment->fieldListMap();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    std::string field = it->first.to8Bit(true);
    // A field with several values yields one item per value, all under the same key.
    for (const auto& text : it->second)
      items.push_back(std::make_shared<AVMetadataItem>(vorbisCommonKey(field), AVMetadataKeySpaceVorbisComment, field,
                                                       text.to8Bit(true)));
  }
  // Pictures become artwork items under one fixed key; null or oversized pictures are skipped.
  for (auto* picture : comment->pictureList())
    if (picture && picture->data().size() <= kAVMetadataMaxDataLength)
      items.push_back(std::make_shared<AVMetadataItem>(std::string(AVMetadataCommonKeyArtwork),
                                                       AVMetadataKeySpaceVorbisComment, "METADATA_BLOCK_PICTURE",
                                                       bytesOf(picture->data())));
  if (items.empty()) return {};
  return {{AVMetadataFormatVorbisComment, std::move(items)}};
}

}  // namespace

// Each accessor returns a value only when the variant holds exactly that alternative, so a number
// is never read as text, nor text as a number.
std::optional<std::string> AVMetadataItem::stringValue() const {
  if (auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::nullopt;
}

std::optional<double> AVMetadataItem::numberValue() const {
  if (auto* number = std::get_if<double>(&value_)) return *number;
  return std::nullopt;
}

std::optional<foundation::NSData> AVMetadataItem::dataValue() const {
  if (auto* data = std::get_if<foundation::NSData>(&value_)) return *data;
  return std::nullopt;
}

// A scripted path is answered from the table without touching the disk, even when no such file
// exists.
AVMetadataFormats AVMetadataReader::readFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(gScriptMutex);
    auto it = scripts().find(path);
    if (it != scripts().end()) {
      ++it->second.reads;
      return it->second.formats;
    }
  }
  // The error_code overload keeps a missing or unreadable path from throwing; such a path just
  // yields no metadata.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  // Opened read-only.
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) return {};
  // The box type at bytes 4 to 8 marks MP4 and the page magic marks Ogg. The seek back to 0 lets
  // TagLib parse from the start. Any other file yields nothing.
  TagLib::ByteVector head = stream.readBlock(8);
  stream.seek(0);
  try {
    if (head.size() >= 8 && head.mid(4, 4) == "ftyp") return readMP4(&stream);
    if (head.startsWith("OggS")) return readVorbis(&stream);
  } catch (const std::exception&) {
    // A damaged file has no metadata.
  }
  return {};
}

// Replaces any earlier script for the path and resets its read count to zero.
void AVMetadataReader::script(const std::string& path, AVMetadataFormats formats) {
  std::lock_guard<std::mutex> lock(gScriptMutex);
  scripts()[path] = Script{std::move(formats), 0};
}

void AVMetadataReader::removeAllScripts() {
  std::lock_guard<std::mutex> lock(gScriptMutex);
  scripts().clear();
}

// Returns zero for an unscripted path, so a script that was never read looks the same as no
// script.
int AVMetadataReader::readCount(const std::string& path) {
  std::lock_guard<std::mutex> lock(gScriptMutex);
  auto it = scripts().find(path);
  return it == scripts().end() ? 0 : it->second.reads;
}

// Every call reads the file again, or counts another scripted read; a non-file URL has no formats.
std::vector<std::string> AVURLAsset::availableMetadataFormats() const {
  std::vector<std::string> formats;
  if (!url_.isFileURL()) return formats;
  for (auto& [format, items] : AVMetadataReader::readFile(url_.path())) formats.push_back(format);
  return formats;
}

// Returns the items of the first format with a matching name; a name that is absent gives an empty
// list.
std::vector<AVMetadataItemPtr> AVURLAsset::metadataForFormat(const std::string& format) const {
  if (!url_.isFileURL()) return {};
  for (auto& [name, items] : AVMetadataReader::readFile(url_.path()))
    if (name == format) return items;
  return {};
}

}  // namespace avfoundation
