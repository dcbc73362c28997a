// "Mediatags" over files of each generated format, the platform reader's part, and saving.
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "media/Mediatags.h"
#include "media/tests/MediatagsFixture.h"
#include "platform/avfoundation/AVAsset.h"

#include <filesystem>

using namespace media_testing;
using media_fixtures::AudioFormat;
using quorvi_testing::readFile;
using quorvi_testing::writeFile;

namespace {

std::string tagLibTitle(const std::string& path) {
  TagLib::FileRef file(path.c_str(), false);
  return file.isNull() || !file.tag() ? "<none>" : file.tag()->title().to8Bit(true);
}
std::string tagLibArtist(const std::string& path) {
  TagLib::FileRef file(path.c_str(), false);
  return file.isNull() || !file.tag() ? "<none>" : file.tag()->artist().to8Bit(true);
}

// The front covers and the other pictures of an MP3 or FLAC file, as TagLib reads them.
struct Pictures {
  std::vector<std::string> front;
  std::vector<std::string> other;
};
// Passing false to ID3v2Tag reads the existing tag without creating one, so an MP3 with no ID3v2
// tag yields no pictures. Any format other than MP3 is read as FLAC picture blocks.
Pictures picturesOf(const std::string& path, AudioFormat format) {
  Pictures out;
  auto add = [&](bool front, const TagLib::ByteVector& data) {
    (front ? out.front : out.other).push_back(std::string(data.data(), data.size()));
  };
  if (format == AudioFormat::MP3) {
    TagLib::MPEG::File file(path.c_str(), false);
    if (auto* tag = file.ID3v2Tag(false))
      for (auto* frame : tag->frameList("APIC")) {
        auto* picture = static_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        add(picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover, picture->picture());
      }
  } else {
    TagLib::FLAC::File file(path.c_str(), false);
    for (auto* picture : file.pictureList()) add(picture->type() == TagLib::FLAC::Picture::FrontCover, picture->data());
  }
  return out;
}

// A back cover beside the front one, added with TagLib itself.
void addBackCover(const std::string& path, AudioFormat format, const std::string& bytes) {
  TagLib::ByteVector data(bytes.data(), static_cast<unsigned>(bytes.size()));
  if (format == AudioFormat::MP3) {
    TagLib::MPEG::File file(path.c_str(), false);
    // TagLib takes ownership of frames and pictures added to a file, so neither new is freed here.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::BackCover);
    frame->setMimeType("image/png");
    frame->setPicture(data);
    file.ID3v2Tag(true)->addFrame(frame);
    // Only the ID3v2 tag is written, and StripNone keeps any other tags the file has, so the
    // module's own tags stay as they were.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone));
  } else {
    TagLib::FLAC::File file(path.c_str(), false);
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType(TagLib::FLAC::Picture::BackCover);
    picture->setMimeType("image/png");
    picture->setData(data);
    file.addPicture(picture);
    ASSERT_TRUE(file.save());
  }
}

std::string asString(const foundation::NSData& data) { return std::string(data.begin(), data.end()); }

class MediatagsTest : public MediatagsFixture {};

struct FormatCase {
  AudioFormat format;
  // The test expects a rejection with unchanged bytes for formats where this is false.
  bool tagLibWrites;  // the wrapper saves MP3 and FLAC only
};

class MediatagsFormatTest : public MediatagsFixture, public ::testing::WithParamInterface<FormatCase> {};

// A parameterised test that builds a one-second file of the given format with title, artist, album
// and cover. It then reads the tags back, reads the artwork, and tries to save a new title.
TEST_P(MediatagsFormatTest, ReadsTextsAndCoverAndSavesATitleOnlyWhereTheWrapperWrites) {
  auto [format, tagLibWrites] = GetParam();
  auto cover = media_fixtures::drawnCover(64);
  std::string path = audioFile(std::string("song.") + media_fixtures::audioFormatName(format), format,
                               {"Night Drive", "Demo Artist", "Night Album", cover});
  // The generated file is real media for TagLib and the player's probe.
  auto probe = avfoundation::AVAssetProbe::probeFile(path);
  // The probe checks that the generated file is real media: its duration, value/timescale, must
  // come out close to one second.
  ASSERT_FALSE(probe.error) << probe.error->localizedDescription();
  ASSERT_TRUE(probe.duration);
  double seconds = static_cast<double>(probe.duration->value) / probe.duration->timescale;
  EXPECT_GT(seconds, 0.9);
  EXPECT_LT(seconds, 1.1);
  EXPECT_EQ(tagLibTitle(path), "Night Drive");

  // Reading must return exactly these three string keys.
  EXPECT_EQ(metaData(path), (Value{{"artist", "Demo Artist"}, {"title", "Night Drive"}, {"album", "Night Album"}}));

  auto calls = artwork(path);
  ASSERT_EQ(calls.size(), 1u);
  // getArtwork must invoke its callback once, with a single string argument.
  ASSERT_TRUE(calls[0].is_array() && calls[0].size() == 1 && calls[0][0].is_string()) << calls[0];
  std::string text = calls[0][0].get<std::string>();
  // The cover must be sent as one unbroken base64 line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(base64Decode(text), asString(cover));

  std::string before = readFile(path);
  auto saved = call("saveMetadata", Value::array({path, {{"title", "Renamed"}}}));
  if (tagLibWrites) {
    ASSERT_TRUE(saved.fulfilled) << saved.rejection.message;
    // The resolved value echoes the keys that were passed and empty strings for the others, while
    // the file itself keeps its artist.
    EXPECT_EQ(saved.value, (Value{{"artist", ""}, {"title", "Renamed"}, {"album", ""}}));
    EXPECT_EQ(tagLibTitle(path), "Renamed");
    EXPECT_EQ(tagLibArtist(path), "Demo Artist");
    EXPECT_FALSE(avfoundation::AVAssetProbe::probeFile(path).error);
  } else {
    ASSERT_FALSE(saved.fulfilled);
    EXPECT_EQ(saved.rejection.code, media::kMediatagsNotSavedCode);
    EXPECT_EQ(saved.rejection.message, media::kMediatagsNotSavedMessage);
    // The bytes are compared to the copy read before the save, to prove nothing was written.
    EXPECT_EQ(readFile(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MediatagsFormatTest,
                         ::testing::Values(FormatCase{AudioFormat::MP3, true}, FormatCase{AudioFormat::M4A, false},
                                           FormatCase{AudioFormat::FLAC, true}, FormatCase{AudioFormat::Ogg, false}),
                         [](const auto& info) { return std::string(media_fixtures::audioFormatName(info.param.format)); });

// When the file has an ID3 tag, the missing album comes back empty, and the scripted reader album
// "Reader Album" is never consulted: readCount stays 0.
TEST_F(MediatagsTest, AnID3TagWithoutAlbumGivesAnEmptyAlbumWithoutAskingTheReader) {
  std::string path = audioFile("no-album.mp3", AudioFormat::MP3, {"Title", "Artist", std::nullopt, std::nullopt});
  using avfoundation::AVMetadataItem;
  avfoundation::AVMetadataReader::script(
      path, {{avfoundation::AVMetadataFormatiTunesMetadata,
              {std::make_shared<AVMetadataItem>(std::string("albumName"), "itsk", "\xC2\xA9" "alb",
                                                std::string("Reader Album"))}}});
  EXPECT_EQ(metaData(path), (Value{{"artist", "Artist"}, {"title", "Title"}, {"album", ""}}));
  EXPECT_EQ(avfoundation::AVMetadataReader::readCount(path), 0);
}

// The reader's groups are scanned in script order. For texts the last string wins: title "Later"
// replaces "First", and the artist 42.0 is not a string, so it stays "". For artwork the first
// item holding bytes wins: "not bytes" is skipped and "first art" is kept ahead of "second art".
TEST_F(MediatagsTest, TheReaderServesOtherFilesInItsOrder) {
  // An MP3 without an ID3v2 tag is not the wrapper's: the reader decides.
  std::string path = audioFile("plain.mp3", AudioFormat::MP3);
  using avfoundation::AVMetadataItem;
  auto item = [](const char* common, const char* space, AVMetadataItem::Value value) {
    return std::make_shared<const AVMetadataItem>(std::string(common), space, "key", std::move(value));
  };
  avfoundation::AVMetadataReader::script(
      path, {{"org.id3",
              {item("title", "org.id3", std::string("First")), item("artwork", "org.id3", std::string("not bytes")),
               item("artist", "org.id3", 42.0), item("artwork", "org.id3", bytesOf("first art"))}},
             {avfoundation::AVMetadataFormatiTunesMetadata,
              {item("title", "itsk", std::string("Later")), item("artwork", "itsk", bytesOf("second art")),
               item("albumName", "itsk", std::string("Album"))}}});
  EXPECT_EQ(metaData(path), (Value{{"artist", ""}, {"title", "Later"}, {"album", "Album"}}));
  EXPECT_GT(avfoundation::AVMetadataReader::readCount(path), 0);
  auto calls = artwork(path);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(base64Decode(calls[0][0].get<std::string>()), "first art");
}

// Neither a missing file nor an empty path is an error. Reading gives three empty strings, and the
// artwork callback receives one empty string.
TEST_F(MediatagsTest, AMissingFileGivesEmptyTextsAndAnEmptyCover) {
  std::string path = home.file("nothing.mp3");
  EXPECT_EQ(metaData(path), (Value{{"artist", ""}, {"title", ""}, {"album", ""}}));
  EXPECT_EQ(artwork(path), std::vector<Value>{Value::array({""})});
  EXPECT_EQ(metaData(""), (Value{{"artist", ""}, {"title", ""}, {"album", ""}}));
}

TEST_F(MediatagsTest, SavingOnlyATitleOrANonTextValueLeavesTheOtherTags) {
  auto cover = media_fixtures::drawnCover(32);
  std::string path = audioFile("keep.mp3", AudioFormat::MP3, {"Old", "Artist", "Album", cover});
  // Only a string value changes a tag. The artist 7 and the null album leave the stored values and
  // the cover alone, and the returned value reports "" for them.
  auto saved = call("saveMetadata", Value::array({path, {{"title", "New"}, {"artist", 7}, {"album", nullptr}}}));
  ASSERT_TRUE(saved.fulfilled) << saved.rejection.message;
  EXPECT_EQ(saved.value, (Value{{"artist", ""}, {"title", "New"}, {"album", ""}}));
  EXPECT_EQ(metaData(path), (Value{{"artist", "Artist"}, {"title", "New"}, {"album", "Album"}}));
  EXPECT_EQ(picturesOf(path, AudioFormat::MP3).front, std::vector<std::string>{asString(cover)});
}

// For each writable format, a back cover is added beside the original front cover before a new
// front cover is saved from a PNG file in home.
TEST_F(MediatagsTest, ASavedCoverReplacesEveryFrontCoverAndKeepsOtherPictures) {
  for (AudioFormat format : {AudioFormat::MP3, AudioFormat::FLAC}) {
    SCOPED_TRACE(media_fixtures::audioFormatName(format));
    std::string path = audioFile(std::string("cover.") + media_fixtures::audioFormatName(format), format,
                                 {"Title", "Artist", "Album", media_fixtures::drawnCover(32, 0.1)});
    addBackCover(path, format, asString(media_fixtures::drawnCover(16, 0.3)));
    auto fresh = media_fixtures::drawnCover(48, 0.8);
    writeFile(home.file("new-cover.png"), asString(fresh));
    auto saved = call("saveMetadata", Value::array({path, {{"frontCoverPicture", home.file("new-cover.png")}}}));
    ASSERT_TRUE(saved.fulfilled) << saved.rejection.message;
    auto pictures = picturesOf(path, format);
    // Exactly one front cover remains, the new one, while the back cover survives byte for byte.
    EXPECT_EQ(pictures.front, std::vector<std::string>{asString(fresh)});
    EXPECT_EQ(pictures.other, std::vector<std::string>{asString(media_fixtures::drawnCover(16, 0.3))});
    EXPECT_EQ(base64Decode(artwork(path)[0][0].get<std::string>()), asString(fresh));
  }
}

// Three unusable cover paths: a missing file, a directory, and a text file. Each must be logged,
// with the title saved anyway and the existing front cover untouched.
TEST_F(MediatagsTest, ACoverThatCannotBeUsedIsLoggedAndTheTextsAreStillSaved) {
  auto cover = media_fixtures::drawnCover(32);
  std::string path = audioFile("song.flac", AudioFormat::FLAC, {"Old", "Artist", "Album", cover});
  writeFile(home.file("notes.txt"), "not an image at all");
  struct Case {
    std::string coverPath;
    std::string logged;
  } cases[] = {{home.file("missing.png"), "Failed to read file, error "},
               {home.path(), "Failed to read file, error "},
               {home.file("notes.txt"), "neither JPEG nor PNG"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.coverPath);
    // The log is cleared per case so each expectation sees only that save's messages.
    logs->clear();
    // The title carries the case path, so each save writes a different title and a stale one would
    // be caught.
    auto saved = call("saveMetadata", Value::array({path, {{"title", "T " + c.coverPath}, {"frontCoverPicture", c.coverPath}}}));
    ASSERT_TRUE(saved.fulfilled) << saved.rejection.message;
    EXPECT_EQ(saved.value["title"], "T " + c.coverPath);
    EXPECT_TRUE(logs->contains(c.logged));
    EXPECT_EQ(tagLibTitle(path), "T " + c.coverPath);
    EXPECT_EQ(picturesOf(path, AudioFormat::FLAC).front, std::vector<std::string>{asString(cover)});
  }
}

// Every path here must be refused with the not-saved code and message. That covers a file outside
// home, a truncated FLAC, an unknown format, a symlink in home pointing outside it, and a missing
// file.
TEST_F(MediatagsTest, NothingIsSavedToFilesItCannotWriteAndTheBytesStay) {
  quorvi_testing::TempDir elsewhere;
  std::string outside = elsewhere.file("outside.mp3");
  ASSERT_TRUE(media_fixtures::writeTaggedAudio(outside, AudioFormat::MP3, {"Outside", "", "", std::nullopt}));
  std::string damaged = home.file("damaged.flac");
  // The file starts with the FLAC marker but holds only filler after it.
  writeFile(damaged, std::string("fLaC") + std::string(64, '\x7F'));
  std::string unknown = home.file("song.wav");
  writeFile(unknown, "RIFF....WAVE");
  std::string inside = audioFile("inside.mp3", AudioFormat::MP3, {"Inside", "", "", std::nullopt});
  std::string linked = home.file("link.mp3");
  // The link lives inside home, so refusing it shows that the save judges the link's target and
  // not where the link sits.
  std::filesystem::create_symlink(outside, linked);
  for (const std::string& path : {outside, damaged, unknown, linked, home.file("missing.mp3")}) {
    SCOPED_TRACE(path);
    std::string before = std::filesystem::exists(path) ? readFile(path) : "";
    auto saved = call("saveMetadata", Value::array({path, {{"title", "Changed"}}}));
    ASSERT_FALSE(saved.fulfilled);
    EXPECT_EQ(saved.rejection.code, media::kMediatagsNotSavedCode);
    EXPECT_EQ(saved.rejection.message, media::kMediatagsNotSavedMessage);
    // A missing file has no prior bytes to compare.
    if (!before.empty()) EXPECT_EQ(readFile(path), before);
  }
  // A file inside home that was never targeted keeps its title.
  EXPECT_EQ(tagLibTitle(inside), "Inside");
  // No copy is left beside a file whose save failed.
  for (auto& entry : std::filesystem::directory_iterator(home.path()))
    EXPECT_NE(entry.path().extension(), ".tags") << entry.path();
}

}  // namespace
