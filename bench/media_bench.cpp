// Remote tracks over loopback on the host's threaded executor: time until an item
// is ready (the moment "ON_LOAD" is sent) for tracks of different sizes and for
// encoded tracks (an MPEG-4 index last or first, an MP3 behind a large cover), the
// resident memory while one plays and its body streams in, while a large cover is
// published as Now Playing artwork, and players created and disposed in a loop
// with the thread count and memory before and after.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "media/Player.h"
#include "media/RNTrackPlayer.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/uikit/UIImage.h"
#include "platform/avfoundation/AVAudioTone.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMB = 1 << 20;

long statusField(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return 0;
}
double residentMB() { return statusField("VmRSS:") / 1024.0; }
long threadCount() { return statusField("Threads:"); }

// A WAV track of `bytes` served with its Content-Length and written into the feed as
// the client takes it (at most a few megabytes ahead): the server holds no copy of it.
class TrackServer {
 public:
  TrackServer() {
    server_.handle("/track.wav", [this](const quorvi_testing::RecordedRequest& request) {
      size_t bytes = std::stoull(request.query.empty() ? "1048576" : request.query);
      quorvi_testing::LoopbackResponse response;
      response.contentType = "audio/wav";
      response.feed = std::make_shared<quorvi_testing::LoopbackFeed>();
      response.feedLength = bytes;
      auto feed = response.feed;
      std::lock_guard<std::mutex> lock(mutex_);
      // Writers that are done are joined here, so that their stacks do not pile up.
      for (auto it = writers_.begin(); it != writers_.end();) {
        if (it->done->load()) {
          it->thread.join();
          it = writers_.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      writers_.push_back({std::thread([this, feed, bytes, done] {
                            generate(*feed, bytes);
                            done->store(true);
                          }),
                          done});
      return response;
    });
  }
  ~TrackServer() {
    stopping_ = true;
    for (auto& writer : writers_) writer.thread.join();
  }
  std::string url(size_t bytes) const { return server_.url("/track.wav?" + std::to_string(bytes)); }

 private:
  void generate(quorvi_testing::LoopbackFeed& feed, size_t bytes) {
    std::string header = avfoundation::toneWAVBytes(0);
    std::uint32_t data = static_cast<std::uint32_t>(bytes - header.size());
    for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<char>((data >> (8 * i)) & 0xFF);
    feed.write(header);
    const std::string chunk(kMB, '\0');
    size_t written = header.size();
    while (written < bytes) {
      while (!feed.waitForBytesSent(written > 4 * kMB ? written - 4 * kMB : 0, 100ms))
        if (feed.clientClosed() || stopping_) return;
      size_t n = std::min(chunk.size(), bytes - written);
      feed.write(chunk.substr(0, n));
      written += n;
    }
    feed.finish();
  }

  quorvi_testing::LoopbackServer server_;
  std::mutex mutex_;
  struct Writer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Writer> writers_;
  std::atomic<bool> stopping_{false};
};

// The host's executor with its main loop on a thread of its own, and a device home.
struct Host {
  Host() {
    char folder[] = "/tmp/quorvi-media-bench-XXXXXX";
    home = ::mkdtemp(folder);
    foundation::DeviceHome::set(home);
    executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    mainLoop = std::thread([this] { executor->runMainLoop(); });
  }
  std::string home;
  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  std::thread mainLoop;
};

// Made once and kept to the end of the process, as the host's are.
Host& host() {
  static Host* instance = new Host;
  return *instance;
}
TrackServer& tracks() {
  static TrackServer* instance = new TrackServer;
  return *instance;
}

// Runs `work` on the main queue and waits for it.
void onMain(const std::function<void()>& work) {
  std::promise<void> done;
  dispatch::Queue::main()->async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = 60s) {
  auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

avfoundation::AVPlayerItemPtr startTrack(const avfoundation::AVPlayerPtr& player, size_t bytes) {
  auto url = foundation::NSURL::URLWithString(tracks().url(bytes));
  auto item = avfoundation::AVPlayerItem::playerItemWithAsset(avfoundation::AVURLAsset::URLAssetWithURLOptions(*url));
  onMain([&] {
    player->replaceCurrentItemWithPlayerItem(item);
    player->play();
  });
  return item;
}

// Time from the source to the item's ready status, which is when "ON_LOAD" goes out.
void BM_TimeToLoad(benchmark::State& state) {
  host();
  const size_t bytes = static_cast<size_t>(state.range(0)) * kMB;
  auto player = avfoundation::AVPlayer::player();
  for (auto _ : state) {
    auto start = Clock::now();
    auto item = startTrack(player, bytes);
    if (!waitFor([&] { return item->status() != avfoundation::AVPlayerItemStatus::Unknown; })) {
      state.SkipWithError("the item never became ready");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (item->status() != avfoundation::AVPlayerItemStatus::ReadyToPlay) {
      state.SkipWithError("the item failed");
      break;
    }
    onMain([&] { player->replaceCurrentItemWithPlayerItem(nullptr); });  // cancels the rest
  }
}
BENCHMARK(BM_TimeToLoad)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Peak resident memory above the start while a track plays and its whole body streams in.
void BM_MemoryWhilePlaying(benchmark::State& state) {
  host();
  const size_t bytes = static_cast<size_t>(state.range(0)) * kMB;
  auto player = avfoundation::AVPlayer::player();
  double peak = 0, before = 0;
  for (auto _ : state) {
    before = residentMB();
    peak = before;
    auto item = startTrack(player, bytes);
    auto asset = std::dynamic_pointer_cast<avfoundation::AVURLAsset>(item->asset());
    bool done = waitFor([&] {
      peak = std::max(peak, residentMB());
      auto loaded = asset->loadedState();
      return item->status() == avfoundation::AVPlayerItemStatus::Failed || (loaded && loaded->complete);
    });
    if (!done || item->status() != avfoundation::AVPlayerItemStatus::ReadyToPlay) {
      state.SkipWithError("the track did not stream in");
      break;
    }
    onMain([&] { player->replaceCurrentItemWithPlayerItem(nullptr); });
  }
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_growth_MB"] = peak - before;
}
BENCHMARK(BM_MemoryWhilePlaying)->Arg(10)->Arg(100)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

// An encoded fixture served whole, answering "Range: bytes=A-" and "bytes=A-B" with 206.
class FixtureServer {
 public:
  explicit FixtureServer(const std::string& name) {
    auto bytes = foundation::NSFileManager::contentsAtPath(std::string(QUORVI_STREAM_FIXTURES) + "/" + name);
    body_ = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    server_.handle("/" + name, [this](const quorvi_testing::RecordedRequest& request) {
      quorvi_testing::LoopbackResponse response;
      response.headers.emplace_back("Accept-Ranges", "bytes");
      size_t from = 0, to = body_.size();
      if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
        std::string bounds = range->substr(6);
        size_t dash = bounds.find('-');
        from = std::min(body_.size(), static_cast<size_t>(std::stoull(bounds.substr(0, dash))));
        if (dash + 1 < bounds.size()) to = std::min(body_.size(), static_cast<size_t>(std::stoull(bounds.substr(dash + 1))) + 1);
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                                                           "/" + std::to_string(body_.size()));
      }
      response.body = body_.substr(from, to - from);
      return response;
    });
    url_ = server_.url("/" + name);
  }
  bool ok() const { return !body_.empty(); }
  const std::string& url() const { return url_; }

 private:
  std::string body_;
  std::string url_;
  quorvi_testing::LoopbackServer server_;
};

const char* const kEncodedTracks[] = {"index-first.m4a", "index-last.m4a", "large-cover.mp3"};

// Time to ready of encoded tracks over loopback: the index-last M4A fetches its index
// apart, the MP3 skips its 1.4 MB cover; beside them the index-first M4A.
void BM_TimeToLoadEncoded(benchmark::State& state) {
  host();
  const char* name = kEncodedTracks[state.range(0)];
  state.SetLabel(name);
  FixtureServer server(name);
  if (!server.ok()) {
    state.SkipWithError("no fixture");
    return;
  }
  auto player = avfoundation::AVPlayer::player();
  for (auto _ : state) {
    auto start = Clock::now();
    auto url = foundation::NSURL::URLWithString(server.url());
    auto item = avfoundation::AVPlayerItem::playerItemWithAsset(avfoundation::AVURLAsset::URLAssetWithURLOptions(*url));
    onMain([&] { player->replaceCurrentItemWithPlayerItem(item); });
    if (!waitFor([&] { return item->status() != avfoundation::AVPlayerItemStatus::Unknown; })) {
      state.SkipWithError("the item never became ready");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (item->status() != avfoundation::AVPlayerItemStatus::ReadyToPlay) {
      state.SkipWithError("the item failed");
      break;
    }
    onMain([&] { player->replaceCurrentItemWithPlayerItem(nullptr); });
  }
}
BENCHMARK(BM_TimeToLoadEncoded)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Resident growth while a 4000 x 3000 cover is published as Now Playing artwork, decoded
// as the Now Playing module decodes it (Arg 1: at most kArtworkMaxPixelSide a side) or
// whole (Arg 0, for comparison).
void BM_LargeArtworkPublished(benchmark::State& state) {
  auto bytes =
      foundation::NSFileManager::contentsAtPath(std::string(QUORVI_STREAM_FIXTURES) + "/artwork-4000x3000.jpg");
  if (!bytes) {
    state.SkipWithError("no fixture");
    return;
  }
  const bool reduced = state.range(0) == 1;
  state.SetLabel(reduced ? "reduced" : "whole");
  double before = 0, growth = 0;
  for (auto _ : state) {
    before = residentMB();
    std::shared_ptr<uikit::UIImage> image;
    if (reduced) {
      uikit::UIImageThumbnailOptions options;
      options.size.fitSide = media::RNTrackPlayer::kArtworkMaxPixelSide;
      options.size.maxSide = media::RNTrackPlayer::kArtworkMaxPixelSide;
      image = uikit::UIImage::thumbnailWithData(*bytes, options);
    } else {
      image = uikit::UIImage::imageWithData(*bytes);
    }
    if (!image) {
      state.SkipWithError("the cover did not decode");
      break;
    }
    auto artwork = std::make_shared<mediaplayer::MPMediaItemArtwork>(image->size(), [image](coregraphics::CGSize) {
      return image;
    });
    mediaplayer::MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(
        mediaplayer::MPNowPlayingInfo{{mediaplayer::MPMediaItemPropertyArtwork, artwork}});
    image.reset();
    growth = residentMB() - before;
    mediaplayer::MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
  }
  state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_LargeArtworkPublished)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ten players created, playing a remote track and disposed, over and over for the
// given seconds; the thread count and memory are read before and after.
void BM_CreateAndDisposeTenPlayers(benchmark::State& state) {
  host();
  const auto duration = std::chrono::seconds(state.range(0));
  long threadsBefore = 0, threadsAfter = 0, cycles = 0;
  double rssBefore = 0, rssHalf = 0, rssAfter = 0;
  // MEDIA_BENCH_TRACK_URL names a 10 MB track on a server of its own process (bench/range_server),
  // so that the resident memory read is the players' alone, without the loopback server's writers.
  const char* external = std::getenv("MEDIA_BENCH_TRACK_URL");
  const std::string url = external ? external : tracks().url(10 * kMB);
  auto cycle = [&url] {
    std::vector<media::PlayerPtr> players;
    for (int i = 0; i < 10; ++i) {
      auto player = media::Player::create("p" + std::to_string(i), {});
      player->setSource({{"url", url}, {"autoplay", true}});
      players.push_back(player);
    }
    for (auto& player : players)
      waitFor([&] {
        auto av = player->player();
        auto item = av ? av->currentItem() : nullptr;
        return item && item->status() != avfoundation::AVPlayerItemStatus::Unknown;
      });
    for (auto& player : players) player->dispose();
    for (auto& player : players) waitFor([&] { return player->disposed(); });
  };
  for (auto _ : state) {
    cycle();  // the first cycle starts the pools
    waitFor([] { return false; }, 1000ms);
    threadsBefore = threadCount();
    rssBefore = residentMB();
    auto end = Clock::now() + duration, half = Clock::now() + duration / 2;
    while (Clock::now() < end) {
      cycle();
      ++cycles;
      if (rssHalf == 0 && Clock::now() >= half) rssHalf = residentMB();
    }
    waitFor([] { return false; }, 1000ms);  // the last transfers wind down
    threadsAfter = threadCount();
    rssAfter = residentMB();
  }
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["threads_before"] = static_cast<double>(threadsBefore);
  state.counters["threads_after"] = static_cast<double>(threadsAfter);
  state.counters["rss_before_MB"] = rssBefore;
  state.counters["rss_half_MB"] = rssHalf;
  state.counters["rss_after_MB"] = rssAfter;
}
BENCHMARK(BM_CreateAndDisposeTenPlayers)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
