/*
 * Tests loading a player's source from a local file, from a loopback HTTP server, and from sources
 * that fail. The fixture's load creates a player, sets a URL with two custom headers, runs until
 * settled and returns the first ON_LOAD or ON_ERROR event body. Each test then checks the reported
 * duration or error, which headers reached the server, and what the logs hold.
 */
#include "media/tests/PlaybackFixture.h"

#include "platform/avfoundation/AVAudioTone.h"
#include "platform/testing/LoopbackServer.h"

using namespace std::chrono_literals;
using media_testing::PlaybackFixture;
using foundation::Value;

namespace {

constexpr const char* kSecret = "Bearer s3cr3t-t0ken";

class PlayerLoadingTest : public PlaybackFixture {
 protected:
  // Items start loading on their own, so load only has to wait until things settle to see a
  // result.
  PlayerLoadingTest() { avfoundation::AVPlayerItem::setLoadsAutomatically(true); }

  // Sets the source and waits until the item has loaded or failed.
  Value load(const std::string& id, const std::string& url) {
    createPlayer(id);
    call("setSource", Value::array({id, {{"url", url}, {"headers", {{"Authorization", kSecret}, {"X-Quorvi", "7"}}}}}));
    runUntilSettled();
    for (auto& body : events(id))
      if (body["eventType"] == "ON_LOAD" || body["eventType"] == "ON_ERROR") return body;
    // Null when the item neither loaded nor failed before settling.
    return nullptr;
  }
  quorvi_testing::LoopbackServer server;
};

TEST_F(PlayerLoadingTest, AFileIsProbedForItsDurationAndTheHeadersAreNotUsed) {
  std::string path = home.file("tone.wav");
  ASSERT_TRUE(avfoundation::writeToneWAV(path, 1.0));
  Value loaded = load("file", path);
  EXPECT_EQ(loaded["eventType"], "ON_LOAD");
  EXPECT_EQ(loaded["duration"], 1.0);
  EXPECT_EQ(loaded["videoWidth"], 0.0);
  EXPECT_EQ(server.requestCount(), 0u);
  auto asset = std::dynamic_pointer_cast<avfoundation::AVURLAsset>(item("file")->asset());
  EXPECT_TRUE(asset->HTTPHeaderFields().empty());
  // Playing it advances its media time; nothing is sent to a sound device.
  call("play", Value::array({"file"}));
  advanceBy(500ms);
  // Progress ticks come every 250 ms of media time, so 500 ms of playback gives ticks at 0.25 s
  // and 0.5 s.
  EXPECT_EQ(eventsOfType("file", "ON_PROGRESS").size(), 2u);
}

TEST_F(PlayerLoadingTest, RemoteMediaIsFetchedWithExactlyTheGivenHeaders) {
  server.serve("/tone.wav", avfoundation::toneWAVBytes(2.0), "audio/wav");
  Value loaded = load("web", server.url("/tone.wav"));
  EXPECT_EQ(loaded["eventType"], "ON_LOAD");
  EXPECT_EQ(loaded["duration"], 2.0);
  auto requests = server.requestsFor("/tone.wav");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), kSecret);
  EXPECT_EQ(requests[0].header("X-Quorvi"), "7");
  // Every log line is scanned for part of the token, so the Authorization value must never be
  // logged.
  for (auto& line : logs->lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(PlayerLoadingTest, FailuresOfTheFileOrTheServerFailTheItem) {
  server.respondWithStatus("/gone.mp3", 404);
  server.serve("/noise.mp3", std::string(2048, 'x'));
  quorvi_testing::writeFile(home.file("noise.wav"), "RIFF but not really a wave file");
  std::string closed;
  {
    // The server is destroyed at the end of this scope, leaving a URL that nobody listens on. Its
    // case then expects only a negative transport error code.
    quorvi_testing::LoopbackServer stopped;
    closed = stopped.url("/tone.wav");
  }
  struct Case {
    std::string url;
    long long code;
    std::string messagePart;
  } cases[] = {
      {home.file("missing.wav"), -1100, ""},
      {home.file("noise.wav"), avfoundation::AVErrorFileFormatNotRecognized, ""},
      {server.url("/gone.mp3"), avfoundation::AVErrorServerIncorrectlyConfigured, "404"},
      {server.url("/noise.mp3"), avfoundation::AVErrorFileFormatNotRecognized, ""},
      {closed, 0, ""},
  };
  int n = 0;
  for (auto& c : cases) {
    // Each case gets its own player id, f0 to f4, so the results of one case cannot show up in
    // another.
    std::string id = "f" + std::to_string(n++);
    Value failed = load(id, c.url);
    ASSERT_EQ(failed["eventType"], "ON_ERROR") << c.url;
    if (c.code != 0)
      EXPECT_EQ(failed["errorCode"], c.code) << c.url;
    else
      EXPECT_LT(failed["errorCode"].get<long long>(), 0) << c.url;  // a transport error
    EXPECT_FALSE(failed["errorMessage"].get<std::string>().empty());
    // An empty messagePart is found at position 0 of any message, so this check only matters for
    // the 404 case.
    EXPECT_NE(failed["errorMessage"].get<std::string>().find(c.messagePart), std::string::npos) << failed.dump();
  }
}

}  // namespace
