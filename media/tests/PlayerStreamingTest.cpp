// Remote tracks that arrive piece by piece: the test writes the body into the
// loopback server as playback goes on in the executor's time.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "media/tests/PlaybackFixture.h"
#include "platform/avfoundation/AVAudioTone.h"
#include "platform/avfoundation/AVURLAssetDownload.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLSessionTask.h"
#include "platform/testing/LoopbackServer.h"

using namespace std::chrono_literals;
using media_testing::PlaybackFixture;
using foundation::Value;
using quorvi_testing::LoopbackFeed;
using quorvi_testing::LoopbackResponse;

namespace {

constexpr size_t kHeader = 44;            // the tone's WAV header
constexpr size_t kBytesPerSecond = 16000;  // 8 kHz, 16-bit mono

// A WAV body of `seconds`; with `endless` its data size says "unknown", as a live stream's does.
std::string wav(double seconds, bool endless = false) {
  std::string bytes = avfoundation::toneWAVBytes(seconds);
  if (endless) bytes.replace(40, 4, "\xFF\xFF\xFF\xFF");
  return bytes;
}

// The feeds of every request the server got, in order; written by the server's threads.
struct Feeds {
  struct Entry {
    std::shared_ptr<LoopbackFeed> feed;
    size_t from = 0;     // the first body byte it carries
    size_t written = 0;  // how much of it the test has written
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
  }
};

class PlayerStreamingTest : public PlaybackFixture {
 protected:
  PlayerStreamingTest() { avfoundation::AVPlayerItem::setLoadsAutomatically(true); }

  // Serves `body` on `path`, each request from a feed of its own that the test fills.
  // With `ranges`, a "Range: bytes=N-" request is answered 206 from N.
  std::shared_ptr<Feeds> serveFed(const std::string& path, const std::string& body, bool ranges,
                                  bool chunked = false) {
    auto feeds = std::make_shared<Feeds>();
    server.handle(path, [=](const quorvi_testing::RecordedRequest& request) {
      LoopbackResponse response;
      response.contentType = "audio/wav";
      response.chunked = chunked;
      size_t from = 0;
      auto range = request.header("Range");
      if (ranges) {
        response.headers.emplace_back("Accept-Ranges", "bytes");
        if (range && range->rfind("bytes=", 0) == 0) from = std::stoull(range->substr(6));
      }
      response.feed = std::make_shared<LoopbackFeed>();
      response.feedLength = body.size() - from;
      if (from > 0) {
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                           std::to_string(body.size() - 1) + "/" +
                                                           std::to_string(body.size()));
      }
      std::lock_guard<std::mutex> lock(feeds->mutex);
      feeds->entries.push_back({response.feed, from, 0});
      return response;
    });
    return feeds;
  }

  // The feed of the `n`th request (from 1), once the server has it.
  Feeds::Entry& feedOfRequest(Feeds& feeds, size_t n) {
    EXPECT_TRUE(runUntil([&] { return feeds.count() >= n; })) << "no request " << n;
    std::lock_guard<std::mutex> lock(feeds.mutex);
    return feeds.entries.at(n - 1);
  }

  // Writes the body up to byte `to` into the latest request's feed and waits until
  // the player's asset holds it.
  void feedUpTo(const std::string& id, Feeds& feeds, const std::string& body, size_t to) {
    Feeds::Entry& entry = feedOfRequest(feeds, std::max<size_t>(1, feeds.count()));
    size_t from = entry.from + entry.written;
    ASSERT_LE(from, to);
    entry.feed->write(body.substr(from, to - from));
    entry.written = to - entry.from;
    ASSERT_TRUE(runUntil([&] { return arrived(id) >= static_cast<std::int64_t>(to); }))
        << "the player never got byte " << to;
  }

  std::shared_ptr<avfoundation::AVURLAsset> asset(const std::string& id) {
    auto current = item(id);
    return current ? std::dynamic_pointer_cast<avfoundation::AVURLAsset>(current->asset()) : nullptr;
  }
  // The end of the bytes that arrived, from the media time the asset reports (exact for PCM).
  std::int64_t arrived(const std::string& id) {
    auto a = asset(id);
    auto loaded = a ? a->loadedState() : std::nullopt;
    if (!loaded) return -1;
    double end = avfoundation::CMTimeGetSeconds(loaded->range.end());
    return static_cast<std::int64_t>(kHeader + std::llround(end * kBytesPerSecond));
  }
  bool complete(const std::string& id) {
    auto a = asset(id);
    auto loaded = a ? a->loadedState() : std::nullopt;
    return loaded && loaded->complete;
  }

  void startPlaying(const std::string& id, const std::string& path) {
    createPlayer(id);
    call("setSource", Value::array({id, {{"url", server.url(path)}, {"autoplay", true}}}));
  }

  static double seconds(const Value& v) { return v.is_number() ? v.get<double>() : -1; }
  double now(const std::string& id) { return avfoundation::CMTimeGetSeconds(item(id)->currentTime()); }

  // Event types since the `from`th event, progress ticks and loaded-range reports left out.
  std::vector<std::string> statesSince(const std::string& id, size_t from) {
    std::vector<std::string> out;
    auto all = events(id);
    for (size_t i = from; i < all.size(); ++i) {
      const std::string type = all[i]["eventType"];
      if (type == "ON_PROGRESS" || (type == "ON_BUFFERING" && all[i].contains("progress"))) continue;
      out.push_back(type);
    }
    return out;
  }

  quorvi_testing::LoopbackServer server;
};

TEST_F(PlayerStreamingTest, ATrackIsReadyBeforeItsBodyEndsAndPlaysOnlyOverWhatHasArrived) {
  const std::string body = wav(60);
  auto feeds = serveFed("/long.wav", body, false);
  startPlaying("p", "/long.wav");
  feedUpTo("p", *feeds, body, kHeader + 5 * kBytesPerSecond);
  auto feed = feedOfRequest(*feeds, 1).feed;
  auto loads = eventsOfType("p", "ON_LOAD");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["duration"], 60.0);  // from the header and the length, with 55 s still to come
  EXPECT_LT(feed->bytesSent(), body.size());

  // Playback runs up to the end of what has arrived, then waits: the listener hears it.
  size_t mark = eventCount("p");
  advanceBy(7s);
  EXPECT_DOUBLE_EQ(now("p"), 5.0);
  // Loaded ranges are reported at most every 250 ms of media-clock time, the last one
  // once its interval is over, so the newest report names all that has arrived.
  std::vector<Value> progress;
  for (auto& body : eventsOfType("p", "ON_BUFFERING"))
    if (body.contains("progress")) progress.push_back(body);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(seconds(progress.back()["progress"]), 5.0);
  EXPECT_EQ(statesSince("p", mark), (std::vector<std::string>{"ON_BUFFERING", "ON_BUFFERING", "ON_STALLED"}));
  EXPECT_FALSE(item("p")->isPlaybackLikelyToKeepUp());
  EXPECT_TRUE(item("p")->isPlaybackBufferEmpty());
  auto ticks = eventsOfType("p", "ON_PROGRESS");
  ASSERT_EQ(ticks.size(), 19u);  // 0.25 to 4.75: none past what has arrived, none while waiting
  EXPECT_DOUBLE_EQ(seconds(ticks.back()["currentTime"]), 4.75);
  EXPECT_DOUBLE_EQ(seconds(ticks.back()["duration"]), 60.0);

  // Less than enough to keep up does not resume; enough does, in the reverse order.
  mark = eventCount("p");
  feedUpTo("p", *feeds, body, kHeader + 6 * kBytesPerSecond);
  advanceBy(1s);
  EXPECT_DOUBLE_EQ(now("p"), 5.0);
  EXPECT_TRUE(statesSince("p", mark).empty());
  feedUpTo("p", *feeds, body, kHeader + 8 * kBytesPerSecond);
  EXPECT_EQ(statesSince("p", mark), (std::vector<std::string>{"ON_BUFFERING", "ON_BUFFERING"}));
  EXPECT_TRUE(item("p")->isPlaybackLikelyToKeepUp());
  advanceBy(1s);
  EXPECT_DOUBLE_EQ(now("p"), 6.0);
  EXPECT_EQ(eventsOfType("p", "ON_PROGRESS").back()["currentTime"], 6.0);

  // Once the whole body is there, nothing holds playback back.
  feedUpTo("p", *feeds, body, body.size());
  ASSERT_TRUE(runUntil([&] { return complete("p"); }));
  advanceBy(60s);
  EXPECT_DOUBLE_EQ(now("p"), 60.0);
  EXPECT_TRUE(item("p")->hasReachedEnd());
}

TEST_F(PlayerStreamingTest, AnEndlessBodyPlaysWithANullDurationForAsLongAsItIsFed) {
  const std::string body = wav(40, true);
  auto feeds = serveFed("/live", body, false, /*chunked=*/true);
  startPlaying("live", "/live");
  feedUpTo("live", *feeds, body, kHeader + 6 * kBytesPerSecond);
  auto loads = eventsOfType("live", "ON_LOAD");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(loads[0]["duration"].is_null());
  for (int second = 6; second < 30; second += 2) {
    feedUpTo("live", *feeds, body, kHeader + (second + 2) * kBytesPerSecond);
    advanceBy(2s);
  }
  EXPECT_DOUBLE_EQ(now("live"), 24.0);
  auto ticks = eventsOfType("live", "ON_PROGRESS");
  ASSERT_FALSE(ticks.empty());
  EXPECT_TRUE(ticks.back()["duration"].is_null());
  EXPECT_TRUE(eventsOfType("live", "ON_STALLED").empty());
  // The feed stops: playback waits at the end of what came.
  advanceBy(10s);
  EXPECT_DOUBLE_EQ(now("live"), 30.0);
  EXPECT_EQ(eventsOfType("live", "ON_STALLED").size(), 1u);
}

// A live server faster than playback: the cache never lets go of what the player has not
// played (it did, and playback then waited for good), and stays bounded all the same.
TEST_F(PlayerStreamingTest, AnEndlessBodyFasterThanPlaybackKeepsOnlyAWindowAndWhatIsStillToPlay) {
  using Download = avfoundation::AVURLAssetDownload;
  constexpr double kRate = 192000;  // 96 kHz, 16-bit mono
  std::string body = avfoundation::toneWAVBytes(0, 440, 96000);
  body.replace(40, 4, "\xFF\xFF\xFF\xFF");
  body += std::string(3 * Download::kLiveWindowBytes, '\0');
  auto feeds = serveFed("/live", body, false, /*chunked=*/true);
  startPlaying("live", "/live");
  Feeds::Entry& entry = feedOfRequest(*feeds, 1);
  entry.feed->write(body);
  entry.written = body.size();
  auto loaded = [&] {
    auto a = asset("live");
    return a ? a->loadedState() : std::nullopt;
  };

  // The transfer waits a fixed distance ahead of the player, with all of that kept.
  ASSERT_TRUE(runUntil([&] { return loaded() && loaded()->heldAhead; }));
  EXPECT_DOUBLE_EQ(avfoundation::CMTimeGetSeconds(loaded()->range.start), 0.0);
  // Past the mark come at most the bytes delivered with the one that reached it and those
  // already waiting for the delegate, each a bounded batch of transfer pieces.
  constexpr double kOvershoot = 2 * (foundation::NSURLSessionTask::kMaximumUndeliveredDataBytes + (64 << 10));
  double ahead = avfoundation::CMTimeGetSeconds(loaded()->range.end());
  EXPECT_GE(ahead, Download::kLiveAheadBytes / kRate);
  EXPECT_LT(ahead, (Download::kLiveAheadBytes + kOvershoot) / kRate);
  EXPECT_LT(entry.feed->bytesSent(), body.size());

  // Within a window of the newest byte, the transfer goes on; what was played is let go.
  advanceBy(250s);
  auto end = [&] { return avfoundation::CMTimeGetSeconds(loaded()->range.end()); };
  const double bodySeconds = static_cast<double>(body.size() - kHeader) / kRate;
  ASSERT_TRUE(runUntil([&] { return end() >= bodySeconds; }))
      << "now " << now("live") << ", held " << loaded()->heldAhead << ", loaded " << avfoundation::CMTimeGetSeconds(loaded()->range.start) << " to " << end();
  EXPECT_FALSE(loaded()->heldAhead);
  EXPECT_DOUBLE_EQ(now("live"), 250.0);
  EXPECT_TRUE(eventsOfType("live", "ON_STALLED").empty());
  double keptFrom = avfoundation::CMTimeGetSeconds(loaded()->range.start);
  EXPECT_GT(keptFrom, 0.0);
  EXPECT_LE(keptFrom, 250.0);
  struct stat info{};
  ASSERT_EQ(::stat(asset("live")->cacheFilePath().c_str(), &info), 0);
  EXPECT_LE(static_cast<std::int64_t>(info.st_blocks) * 512, Download::kLiveAheadBytes + (1 << 20));
  advanceBy(100s);
  EXPECT_DOUBLE_EQ(now("live"), 350.0);
}

TEST_F(PlayerStreamingTest, ASeekPastWhatHasArrivedAsksForARangeWhenTheServerTakesOne) {
  const std::string body = wav(120);
  for (bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "ranges" : "no ranges");
    const std::string path = ranges ? "/ranged.wav" : "/whole.wav";
    const std::string id = ranges ? "r" : "w";
    auto feeds = serveFed(path, body, ranges);
    startPlaying(id, path);
    feedUpTo(id, *feeds, body, kHeader + 10 * kBytesPerSecond);
    size_t before = feeds->count();
    auto seek = call("seek", Value::array({id, {{"time", 90}, {"tolerance", 0}}}));
    EXPECT_EQ(seek.value, (Value{{"seeked", true}}));
    advanceBy(1s);
    EXPECT_DOUBLE_EQ(now(id), 90.0);  // waits there for its bytes
    if (ranges) feedOfRequest(*feeds, before + 1);
    auto requests = server.requestsFor(path);
    if (ranges) {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_FALSE(requests[0].header("Range"));
      EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kHeader + 90 * kBytesPerSecond) + "-");
      EXPECT_TRUE(feedOfRequest(*feeds, before).feed->waitForClientClose());  // the first transfer is dropped
      feedUpTo(id, *feeds, body, kHeader + 95 * kBytesPerSecond);
    } else {
      EXPECT_EQ(requests.size(), 1u);
      feedUpTo(id, *feeds, body, kHeader + 95 * kBytesPerSecond);  // the one download gets there
    }
    advanceBy(2s);
    EXPECT_DOUBLE_EQ(now(id), 92.0);
    auto seeks = eventsOfType(id, "ON_SEEK");
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0]["currentTime"], 90.0);
  }
}

TEST_F(PlayerStreamingTest, DisposeReplacementAndANewSourceCloseTheConnectionAndDeleteTheCacheFile) {
  const std::string body = wav(60);
  server.serve("/other.wav", wav(1), "audio/wav");
  struct Case {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"disposePlayer", [this] { call("disposePlayer", Value::array({"p"})); }},
      {"createPlayer", [this] { call("createPlayer", Value::array({"p"})); }},
      {"setSource", [this] { call("setSource", Value::array({"p", {{"url", server.url("/other.wav")}}})); }},
  };
  auto feeds = serveFed("/long.wav", body, true);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t request = feeds->count() + 1;
    startPlaying("p", "/long.wav");
    auto feed = feedOfRequest(*feeds, request).feed;
    feedUpTo("p", *feeds, body, kHeader + 5 * kBytesPerSecond);
    std::string cache = asset("p")->cacheFilePath();
    ASSERT_FALSE(cache.empty());
    ASSERT_TRUE(std::filesystem::exists(cache));
    std::weak_ptr<avfoundation::AVPlayerItem> old = item("p");
    c.action();
    runUntilIdle();
    EXPECT_TRUE(feed->waitForClientClose());
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(old.expired());  // nothing holds the released item
    call("disposePlayer", Value::array({"p"}));
    runUntilSettled();
  }
  // Nothing is left in the media cache.
  std::error_code ec;
  std::string folder = foundation::DeviceHome::caches() + "/" + avfoundation::AVURLAssetDownload::kCacheFolder;
  for (auto& entry : std::filesystem::directory_iterator(folder, ec)) ADD_FAILURE() << entry.path();
}

TEST_F(PlayerStreamingTest, ABodyCutShortWithoutRangesPlaysToTheCutThenFailsOnce) {
  const std::string body = wav(60);
  auto feeds = serveFed("/cut.wav", body, false);
  startPlaying("p", "/cut.wav");
  feedUpTo("p", *feeds, body, kHeader + 5 * kBytesPerSecond);
  auto feed = feedOfRequest(*feeds, 1).feed;
  ASSERT_EQ(eventsOfType("p", "ON_LOAD").size(), 1u);
  feed->finish();  // the server gives up before Content-Length
  runUntilSettled();
  // What arrived still plays; the item fails only once playback has reached its end.
  advanceBy(4s);
  EXPECT_DOUBLE_EQ(now("p"), 4.0);
  EXPECT_TRUE(eventsOfType("p", "ON_ERROR").empty());
  EXPECT_EQ(eventsOfType("p", "ON_PROGRESS").size(), 16u);
  advanceBy(2s);
  auto all = events("p");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back()["eventType"], "ON_ERROR");
  EXPECT_EQ(all.back()["errorCode"], foundation::NSURLErrorNetworkConnectionLost);
  EXPECT_EQ(eventsOfType("p", "ON_ERROR").size(), 1u);
  EXPECT_EQ(server.requestsFor("/cut.wav").size(), 1u);  // no range to ask for
  EXPECT_TRUE(asset("p")->cacheFilePath().empty());
  // Nothing follows the failure.
  size_t count = eventCount("p");
  advanceBy(10s);
  EXPECT_EQ(eventCount("p"), count);
}

TEST_F(PlayerStreamingTest, ABodyCutShortResumesWithARangeAndPlaysPastTheCut) {
  using Download = avfoundation::AVURLAssetDownload;
  const std::string body = wav(60);
  const size_t cut = kHeader + 5 * kBytesPerSecond;
  auto feeds = serveFed("/cut.wav", body, true);
  startPlaying("p", "/cut.wav");
  feedUpTo("p", *feeds, body, cut);
  feedOfRequest(*feeds, 1).feed->finish();
  runUntilSettled();
  EXPECT_EQ(feeds->count(), 1u);  // the resume waits its back-off
  advanceBy(Download::kResumeBackoff);
  auto& resumed = feedOfRequest(*feeds, 2);
  EXPECT_EQ(server.requestsFor("/cut.wav").at(1).header("Range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(resumed.from, cut);
  feedUpTo("p", *feeds, body, body.size());
  ASSERT_TRUE(runUntil([&] { return complete("p"); }));
  // The span grew from the first byte: the part before the cut was kept, not fetched again.
  EXPECT_EQ(asset("p")->cachedSpan()->start, 0);
  advanceBy(60s);
  EXPECT_DOUBLE_EQ(now("p"), 60.0);
  EXPECT_TRUE(item("p")->hasReachedEnd());
  EXPECT_TRUE(eventsOfType("p", "ON_ERROR").empty());
}

TEST_F(PlayerStreamingTest, AServerThatNeverSendsTheRestFailsTheItemAtTheEndOfWhatArrived) {
  using Download = avfoundation::AVURLAssetDownload;
  const std::string body = wav(60);
  auto feeds = serveFed("/cut.wav", body, true);
  startPlaying("p", "/cut.wav");
  feedUpTo("p", *feeds, body, kHeader + 5 * kBytesPerSecond);
  feedOfRequest(*feeds, 1).feed->finish();
  runUntilSettled();
  // Each resume is answered with nothing; the waits double.
  auto wait = Download::kResumeBackoff;
  for (int attempt = 1; attempt <= Download::kResumeAttempts; ++attempt) {
    advanceBy(wait);
    feedOfRequest(*feeds, 1 + attempt).feed->finish();
    runUntilSettled();
    wait *= 2;
  }
  advanceBy(10 * Download::kResumeBackoff);
  EXPECT_EQ(feeds->count(), 1u + Download::kResumeAttempts);
  // Playback was short of the end of what arrived until now.
  advanceBy(10s);
  auto errors = eventsOfType("p", "ON_ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["errorCode"], foundation::NSURLErrorNetworkConnectionLost);
  EXPECT_EQ(events("p").back()["eventType"], "ON_ERROR");
  EXPECT_DOUBLE_EQ(now("p"), 5.0);
}

}  // namespace
