// Tracks as encoders write them, from a file and from a server with and without
// ranges: the length that the decoder gives, and playback to their end.
#include "media/tests/EncodedStreamFixture.h"

using namespace std::chrono_literals;
using foundation::Value;
using media_testing::EncodedStreamFixture;

namespace {

struct Track {
  const char* file;
  // The length is right at ON_LOAD over the network (else once the body is in).
  bool toldAtLoad;
  bool toldAtLoadWithoutRanges;
  // Requests by ON_LOAD when the server takes ranges: a second one skips a cover or
  // fetches what lies at the end, and the transfer has then sent at most `fedAtLoad`
  // of the body (in parts of the whole).
  size_t requestsAtLoad;
  double fedAtLoad;
};

const Track kTracks[] = {
    {"index-last.m4a", true, true, 2, 0.5},    // without ranges the index comes last of all
    {"index-first.m4a", true, true, 1, 0.5},
    {"large-cover.mp3", true, true, 2, 0.1},   // its Xing frame counts the frames
    {"cbr-no-xing.mp3", true, true, 1, 1.0},   // constant frames over the audio after the tag
    {"vbr-no-header.mp3", false, false, 1, 1.0},
    {"large-cover.flac", true, true, 2, 0.1},
    {"plain.ogg", true, false, 2, 1.0},        // the last page by a fetch, or the end of the body
    {"with-cover.ogg", true, false, 2, 1.0},
};

constexpr double kTolerance = 0.1;
constexpr size_t kChunk = 16 * 1024;

class EncodedStreamTest : public EncodedStreamFixture {
 protected:
  void startPlaying(const std::string& id, const std::string& url) {
    createPlayer(id);
    call("setSource", Value::array({id, {{"url", url}, {"autoplay", true}}}));
  }
  // Plays on well past the end; the media time stops at the decoded length.
  void expectPlaysToItsEnd(const std::string& id, double length) {
    advanceBy(std::chrono::milliseconds(static_cast<long long>(length * 1000) + 2000));
    EXPECT_NEAR(now(id), length, kTolerance);
    EXPECT_TRUE(item(id)->hasReachedEnd());
    EXPECT_TRUE(eventsOfType(id, "ON_ERROR").empty());
    auto ticks = eventsOfType(id, "ON_PROGRESS");
    ASSERT_FALSE(ticks.empty());
    EXPECT_NEAR(ticks.back()["duration"].get<double>(), length, kTolerance);
  }
};

TEST_F(EncodedStreamTest, AFileHasTheLengthItsDecoderGivesAndPlaysToItsEnd) {
  auto manifest = streamManifest();
  ASSERT_EQ(manifest.size(), std::size(kTracks));
  for (auto& track : kTracks) {
    SCOPED_TRACE(track.file);
    std::string id = std::string("file-") + track.file;
    startPlaying(id, media_testing::streamFixturePath(track.file));
    ASSERT_TRUE(runUntil([&] { return settled(id); }));
    auto loads = eventsOfType(id, "ON_LOAD");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NEAR(loads[0]["duration"].get<double>(), manifest[track.file], kTolerance);
    expectPlaysToItsEnd(id, manifest[track.file]);
  }
}

TEST_F(EncodedStreamTest, ARemoteTrackHasTheLengthItsDecoderGivesAndPlaysToItsEnd) {
  auto manifest = streamManifest();
  for (bool ranges : {true, false}) {
    for (auto& track : kTracks) {
      SCOPED_TRACE(std::string(track.file) + (ranges ? " with ranges" : " without ranges"));
      std::string id = std::string(ranges ? "ranged-" : "whole-") + track.file;
      std::string path = "/" + id;
      const std::string body = media_testing::readStreamFixture(track.file);
      const double length = manifest[track.file];
      auto feeds = serveFed(path, body, ranges);
      startPlaying(id, server.url(path));
      size_t fed = feedUntilSettled(id, *feeds, body, kChunk);
      auto loads = eventsOfType(id, "ON_LOAD");
      ASSERT_EQ(loads.size(), 1u) << fed << " of " << body.size();
      if (ranges ? track.toldAtLoad : track.toldAtLoadWithoutRanges)
        EXPECT_NEAR(loads[0]["duration"].get<double>(), length, kTolerance);
      auto requests = server.requestsFor(path);
      EXPECT_EQ(requests.size(), ranges ? track.requestsAtLoad : 1u);
      EXPECT_LE(fed, ranges ? track.fedAtLoad * static_cast<double>(body.size()) : body.size());
      feedToTheEnd(id, *feeds, body, kChunk);
      EXPECT_NEAR(itemDuration(id), length, kTolerance);
      expectPlaysToItsEnd(id, length);
      call("disposePlayer", Value::array({id}));
    }
  }
}

}  // namespace

namespace {

// The index-last file with its "free" atom and 32-bit "mdat" header rewritten as one
// 64-bit "mdat" header, as writers of large files put it: the media stays in place.
std::string withLargeMdatHeader(std::string body) {
  EXPECT_EQ(body.substr(28, 8), std::string("\0\0\0\x08" "free", 8)) << "the encoder's layout changed";
  EXPECT_EQ(body.substr(40, 4), "mdat");
  std::uint64_t mdat = (static_cast<std::uint64_t>(static_cast<unsigned char>(body[36])) << 24 |
                        static_cast<std::uint64_t>(static_cast<unsigned char>(body[37])) << 16 |
                        static_cast<std::uint64_t>(static_cast<unsigned char>(body[38])) << 8 |
                        static_cast<unsigned char>(body[39])) + 8;
  std::string header("\0\0\0\x01mdat", 8);
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((mdat >> shift) & 0xFF);
  return body.replace(28, 16, header);
}

TEST_F(EncodedStreamTest, AnIndexAfterAMediaAtomWithA64BitSizeIsFetchedApart) {
  const std::string body = withLargeMdatHeader(media_testing::readStreamFixture("index-last.m4a"));
  ASSERT_EQ(body.substr(28, 8), std::string("\0\0\0\x01mdat", 8));
  const double length = streamManifest()["index-last.m4a"];
  auto feeds = serveFed("/large.m4a", body, true);
  startPlaying("p", server.url("/large.m4a"));
  size_t fed = feedUntilSettled("p", *feeds, body, 4096);
  auto loads = eventsOfType("p", "ON_LOAD");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_NEAR(loads[0]["duration"].get<double>(), length, kTolerance);
  EXPECT_LT(fed, body.size() / 2);
  auto requests = server.requestsFor("/large.m4a");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=72534-" + std::to_string(body.size() - 1));
  feedToTheEnd("p", *feeds, body, kChunk);
  expectPlaysToItsEnd("p", length);
}

}  // namespace

namespace {

// The VBR frames behind the large cover's ID3v2 tag: the cover is skipped, the length
// estimated from the first frames, and counted from all of them once the body is in.
TEST_F(EncodedStreamTest, AVbrTrackBehindALargeCoverIsCountedOnceItsBodyIsIn) {
  const std::string tagged = media_testing::readStreamFixture("large-cover.mp3");
  ASSERT_EQ(tagged.substr(0, 3), "ID3");
  size_t tag = 10;
  for (int i = 6; i < 10; ++i) tag += static_cast<size_t>(static_cast<unsigned char>(tagged[i])) << (7 * (9 - i));
  const std::string body = tagged.substr(0, tag) + media_testing::readStreamFixture("vbr-no-header.mp3");
  const double length = streamManifest()["vbr-no-header.mp3"];
  auto feeds = serveFed("/vbr.mp3", body, true);
  startPlaying("p", server.url("/vbr.mp3"));
  size_t fed = feedUntilSettled("p", *feeds, body, kChunk);
  ASSERT_EQ(eventsOfType("p", "ON_LOAD").size(), 1u);
  EXPECT_LT(fed, body.size() / 10);
  ASSERT_EQ(server.requestsFor("/vbr.mp3").size(), 2u);
  EXPECT_EQ(server.requestsFor("/vbr.mp3")[1].header("Range"), "bytes=" + std::to_string(tag) + "-");
  EXPECT_TRUE(asset("p")->isDurationEstimated());
  feedToTheEnd("p", *feeds, body, kChunk);
  EXPECT_FALSE(asset("p")->isDurationEstimated());
  EXPECT_NEAR(itemDuration("p"), length, kTolerance);
  expectPlaysToItsEnd("p", length);
}

}  // namespace
