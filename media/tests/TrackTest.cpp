/*
 * Checks how a Track is read from a loosely typed Value dictionary and refreshed by
 * updateWithProperties, and how MediaURL::make turns a text or a dictionary with a uri key into a
 * URL. Each table case builds its object, then expectFields or direct checks compare every field,
 * including the raw input each object keeps as originalObject. Cases with missing or wrongly typed
 * keys show which fields fall back to the shared placeholder text and which stay empty.
 */
#include <gtest/gtest.h>

#include "media/MediaURL.h"
#include "media/Track.h"

namespace {

using foundation::Value;
using media::MediaURL;
using media::Track;

// Expected Track values for one case; only id, title and artist must be given, and headers and
// artwork URL are compared only by presence, never by content.
struct Fields {
  using Text = std::optional<std::string>;
  Fields(std::string id, std::string title, std::string artist, Text date = {}, Text desc = {}, Text genre = {},
         Text album = {}, Text pitchAlgorithm = {}, std::optional<double> duration = {}, bool hasHeaders = false,
         bool hasArtworkURL = false)
      : id(std::move(id)), title(std::move(title)), artist(std::move(artist)), date(std::move(date)),
        desc(std::move(desc)), genre(std::move(genre)), album(std::move(album)),
        pitchAlgorithm(std::move(pitchAlgorithm)), duration(duration), hasHeaders(hasHeaders),
        hasArtworkURL(hasArtworkURL) {}
  std::string id, title, artist;
  Text date, desc, genre, album, pitchAlgorithm;
  std::optional<double> duration;
  bool hasHeaders;
  bool hasArtworkURL;
};

// Beyond the table values, every track checked here must be unskipped and have no loaded artwork
// object, so neither the constructor nor an update may set them.
void expectFields(const Track& track, const Fields& want) {
  EXPECT_EQ(track.id, want.id);
  EXPECT_EQ(track.title, want.title);
  EXPECT_EQ(track.artist, want.artist);
  EXPECT_EQ(track.date, want.date);
  EXPECT_EQ(track.desc, want.desc);
  EXPECT_EQ(track.genre, want.genre);
  EXPECT_EQ(track.album, want.album);
  EXPECT_EQ(track.pitchAlgorithm, want.pitchAlgorithm);
  EXPECT_EQ(track.duration, want.duration);
  EXPECT_EQ(track.headers.has_value(), want.hasHeaders);
  EXPECT_EQ(track.artworkURL.has_value(), want.hasArtworkURL);
  EXPECT_FALSE(track.skipped);
  EXPECT_EQ(track.artwork, nullptr);
}

TEST(TrackTest, MadeFromDictionariesKeyByKey) {
  // Every recognised key has the right kind: description fills desc, artwork fills artworkURL, and
  // extra is ignored except in originalObject.
  const Value full = {{"id", "t1"},          {"title", "Song"},     {"artist", "Band"},
                      {"date", "2020"},      {"description", "d"},  {"genre", "rock"},
                      {"duration", 215.5},   {"headers", {{"Authorization", "x"}}},
                      {"pitchAlgorithm", "music"}, {"album", "LP"}, {"artwork", "https://cdn.example/a.jpg"},
                      {"extra", 7}};
  // Wrongly typed values are dropped one key at a time: id, title and artist fall back to the
  // placeholder and the other fields stay empty. The integer 200 still counts as a duration of
  // 200.0, but the text 215 does not.
  struct Case {
    const char* name;
    Value dictionary;
    Fields want;
  } cases[] = {
      {"empty", Value::object(), {"Quorvi", "Quorvi", "Quorvi"}},
      {"not a dictionary", Value::array({1, 2}), {"Quorvi", "Quorvi", "Quorvi"}},
      {"full", full,
       {"t1", "Song", "Band", "2020", "d", "rock", "LP", "music", 215.5, true, true}},
      {"texts of the wrong kind",
       {{"id", 3}, {"title", 5}, {"artist", nullptr}, {"date", 2020}, {"album", false}, {"pitchAlgorithm", 1}},
       {"Quorvi", "Quorvi", "Quorvi"}},
      {"duration that is not a number", {{"duration", "215"}}, {"Quorvi", "Quorvi", "Quorvi"}},
      {"integer duration", {{"duration", 200}}, {"Quorvi", "Quorvi", "Quorvi", {}, {}, {}, {}, {}, 200.0}},
      {"headers that are not a dictionary", {{"headers", "a: b"}}, {"Quorvi", "Quorvi", "Quorvi"}},
      {"artwork that gives no URL", {{"artwork", 12}}, {"Quorvi", "Quorvi", "Quorvi"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track track(c.dictionary);
    expectFields(track, c.want);
    // A dictionary is kept exactly as given, extra keys included; anything else, such as the array
    // case, is stored as an empty object.
    EXPECT_EQ(track.originalObject, c.dictionary.is_object() ? c.dictionary : Value::object());
  }
}

TEST(TrackTest, UpdatesKeepIdentityTitleAndArtistButClearTheOptionalFields) {
  const Value made = {{"id", "t1"},       {"title", "Song"}, {"artist", "Band"},   {"date", "2020"},
                      {"description", "d"}, {"genre", "rock"}, {"duration", 200},   {"album", "LP"},
                      {"headers", {{"A", "b"}}}, {"pitchAlgorithm", "voice"}, {"artwork", "/tmp/a.png"}};
  // The id stays t1 even when t2 is sent, pitchAlgorithm stays voice and headers stay present
  // whatever the update holds. Date and desc are cleared, and genre, album, duration and artwork
  // come only from the update, so a state-only update leaves them empty.
  struct Case {
    const char* name;
    Value update;
    Fields want;
  } cases[] = {
      {"state only", {{"state", "paused"}}, {"t1", "Song", "Band", {}, {}, {}, {}, "voice", {}, true, false}},
      {"new texts", {{"title", "Other"}, {"artist", "Solo"}, {"album", "EP"}, {"duration", 99.5}, {"id", "t2"},
                     {"genre", "pop"}, {"artwork", "/tmp/b.png"}, {"headers", nullptr}, {"pitchAlgorithm", "x"}},
       {"t1", "Other", "Solo", {}, {}, "pop", "EP", "voice", 99.5, true, true}},
      {"wrong kinds keep title and artist", {{"title", 1}, {"artist", Value::array()}},
       {"t1", "Song", "Band", {}, {}, {}, {}, "voice", {}, true, false}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track track(made);
    track.updateWithProperties(c.update);
    expectFields(track, c.want);
    Value expected = made;
    // The stored dictionary is the constructor's with each update key overwritten or added, so
    // even ignored keys such as id and a null headers are recorded.
    for (auto& [key, value] : c.update.items()) expected[key] = value;
    EXPECT_EQ(track.originalObject, expected);
  }
}

TEST(TrackTest, ArtworkFieldsCanBeWrittenAndUpdatesLeaveThem) {
  // Fields assigned directly survive an update that does not mention them: title stays Renamed and
  // skipped stays true, while the update's album replaces the assigned one.
  Track track(Value{{"title", "Song"}});
  track.title = "Renamed";
  track.album = "Album";
  track.skipped = true;
  track.updateWithProperties(Value{{"album", "Next"}});
  EXPECT_EQ(track.title, "Renamed");
  EXPECT_EQ(track.album, "Next");
  EXPECT_TRUE(track.skipped);
}

TEST(MediaURLTest, MadeFromTextsAndDictionaries) {
  struct Case {
    const char* name;
    Value value;
    // A case without absolute expects make to return nothing; otherwise spaces must come out
    // percent-encoded and bare absolute paths must become file URLs.
    std::optional<std::string> absolute;  // none: no MediaURL
    bool isLocal = false;
  } cases[] = {
      {"web address text, not encoded", "https://cdn.example/Cover Art/x.jpg?size=large&a=b",
       "https://cdn.example/Cover%20Art/x.jpg?size=large&a=b", false},
      {"web address in upper case", "HTTPS://CDN.example/x.jpg", "HTTPS://CDN.example/x.jpg", false},
      {"file URL text", "file:///music/covers/a.jpg", "file:///music/covers/a.jpg", true},
      {"bare absolute path", "/music/a.png", "file:///music/a.png", true},
      {"file path with the four letters", "/music/HtTp-covers/a.png", "file:///music/HtTp-covers/a.png", false},
      {"dictionary with a path with a space", {{"uri", "/music/my cover.png"}}, "file:///music/my%20cover.png", true},
      {"dictionary with a web address", {{"uri", "https://cdn.example/a b.jpg"}},
       "https://cdn.example/a%20b.jpg", false},
      {"dictionary with a file URL", {{"uri", "file:///music/a.png"}}, "file:///music/a.png", true},
      {"dictionary without uri", {{"url", "/music/a.png"}}, std::nullopt},
      {"dictionary whose uri is a number", {{"uri", 4}}, std::nullopt},
      {"number", 42, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"list", Value::array({"/a.png"}), std::nullopt},
      {"empty text", "", std::nullopt},
      {"only the file prefix", "file://", std::nullopt},
      {"text that is not UTF-8", std::string("/music/\xff\xfe.png"), std::nullopt},
      {"dictionary uri that is not UTF-8", {{"uri", std::string("/a\xc3")}}, std::nullopt},
      {"scheme with a broken authority", "http://[::1/a.png", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = MediaURL::make(c.value);
    // ASSERT ends the whole test on a mismatch, so the checks below run only when both sides agree
    // a URL exists.
    ASSERT_EQ(url.has_value(), c.absolute.has_value());
    if (!url) continue;
    EXPECT_EQ(url->value.absoluteString(), *c.absolute);
    EXPECT_EQ(url->isLocal, c.isLocal);
    EXPECT_EQ(url->originalObject, c.value);
  }
}

TEST(MediaURLTest, FilePathsWithSpacesReachTheirFile) {
  auto url = MediaURL::make(Value{{"uri", "/music/my cover.png"}});
  ASSERT_TRUE(url);
  // path() gives back the decoded path, so a file named with a space is still reached despite the
  // %20 in the absolute string.
  EXPECT_EQ(url->value.path(), "/music/my cover.png");
  // The space becomes %20, % becomes %25, / and ? stay, # becomes %23 and é becomes its two UTF-8
  // bytes %C3%A9.
  EXPECT_EQ(MediaURL::percentEncodeQueryAllowed("a b%/?#é"), "a%20b%25/?%23%C3%A9");
}

}  // namespace
