// A CarPlay list of 200 items, each with a 1000 × 1000 JPEG served over loopback,
// built on the host's threaded executor as the bundle builds it (on the main queue):
// the time until the template is stored, the time until every item shows its own
// artwork, the worst lateness of a 1 ms heartbeat on the main queue meanwhile, and
// the time to draw the car screen with the list as PNG.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/RNCPStore.h"
#include "media/RNCarPlay.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CarScreen.h"
#include "platform/coregraphics/CGContext.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/uikit/UIImage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using foundation::Value;

constexpr int kItems = 200;
constexpr int kSide = 1000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's peak resident memory so far, in megabytes.
double peakResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
  return 0;
}

// A photograph-like picture: smooth colour bands, so the JPEG has a realistic size.
std::string artworkJPEG() {
  auto context = coregraphics::CGContext::createBitmap(kSide, kSide, 1, true);
  for (int band = 0; band < 50; ++band) {
    context->setFillColor({band / 50.0, 0.4 + (band % 7) / 20.0, 1 - band / 50.0, 1});
    context->fillRect({{0, band * 20.0}, {double(kSide), 20}});
    context->setFillColor({1 - band / 50.0, band / 60.0, 0.5, 1});
    context->fillRect({{band * 20.0, band * 20.0}, {20, double(kSide) - band * 20.0}});
  }
  auto jpeg = uikit::UIImageJPEGRepresentation(uikit::UIImage::imageWithCGImage(context->makeImage()), 0.85);
  return std::string(jpeg->begin(), jpeg->end());
}

// The host's executor with its main loop on a thread of its own, the application
// folder with the drawn assets, a car and the loopback server.
struct Host {
  Host() {
    char folder[] = "/tmp/quorvi-carplay-bench-XXXXXX";
    home = ::mkdtemp(folder);
    foundation::DeviceHome::set(home);
    foundation::NSBundle::setMainBundlePath(QUORVI_APP_DIR);
    executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    mainLoop = std::thread([this] { executor->runMainLoop(); });
    jpegBytes = artworkJPEG().size();
    server.serve("/art.jpg", artworkJPEG(), "image/jpeg");
    controller = std::make_shared<carplay::CPInterfaceController>();
    window = std::make_shared<carplay::CPWindow>();
    onMain([this] { media::RNCarPlay::connectWithInterfaceControllerWindow(controller, window); });
  }
  static void onMain(const std::function<void()>& work) {
    std::promise<void> done;
    dispatch::Queue::main()->async([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::string home;
  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  std::thread mainLoop;
  quorvi_testing::LoopbackServer server;
  size_t jpegBytes = 0;
  std::shared_ptr<carplay::CPInterfaceController> controller;
  std::shared_ptr<carplay::CPWindow> window;
};

Host& host() {
  static Host* instance = new Host;
  return *instance;
}

Value listConfig(int run) {
  Value items = Value::array();
  for (int i = 0; i < kItems; ++i)
    items.push_back(Value{{"text", "Song " + std::to_string(i)}, {"detailText", "Artist"},
                          {"imgUrl", host().server.url("/art.jpg?" + std::to_string(run) + "-" + std::to_string(i))}});
  return Value{{"type", "list"}, {"title", "Songs"}, {"sections", Value::array({Value{{"items", items}}})}};
}

// Main queue only: how many items show something other than what they were stored with.
int itemsWithArtwork(const std::shared_ptr<carplay::CPListTemplate>& list,
                     const std::vector<std::shared_ptr<uikit::UIImage>>& initial) {
  int count = 0;
  const auto& items = list->sections().at(0)->items();
  for (size_t i = 0; i < items.size(); ++i) {
    auto item = std::dynamic_pointer_cast<carplay::CPListItem>(items[i]);
    if (item && item->image() && item->image() != initial[i]) ++count;
  }
  return count;
}

void BM_ArtworkList(benchmark::State& state) {
  Host& h = host();
  auto module = media::RNCarPlay::sharedInstance();
  double storedMs = 0, artworkMs = 0, worstLateMs = 0, pngMs = 0, pngBytes = 0;
  int run = 0;
  for (auto _ : state) {
    // One id: each run's list replaces the one before in the store and on the car.
    const std::string id = "songs";
    const Value config = listConfig(run++);

    // The heartbeat: each beat notes how late it is against the one before, and checks
    // whether the list has all its artwork.
    struct Beat {
      std::mutex mutex;
      Clock::time_point last{};
      double worstLateMs = 0;
      std::shared_ptr<carplay::CPListTemplate> list;
      std::vector<std::shared_ptr<uikit::UIImage>> initial;
      Clock::time_point start{};
      std::promise<Clock::time_point> complete;
      bool completed = false;
    };
    auto beat = std::make_shared<Beat>();
    auto heartbeat = dispatch::Timer::schedule(1ms, true, [beat](dispatch::Timer&) {
      auto now = Clock::now();
      if (beat->last != Clock::time_point{})
        beat->worstLateMs = std::max(beat->worstLateMs, ms(now - beat->last) - 1.0);
      beat->last = now;
      if (beat->list && !beat->completed && itemsWithArtwork(beat->list, beat->initial) == kItems) {
        beat->completed = true;
        beat->complete.set_value(now);
      }
    });
    std::this_thread::sleep_for(20ms);  // the heartbeat settles before the list comes

    auto start = Clock::now();
    Clock::time_point stored;
    Host::onMain([&] {
      module->createTemplate(id, config);
      stored = Clock::now();
      beat->list = std::dynamic_pointer_cast<carplay::CPListTemplate>(media::RNCPStore::sharedManager().findTemplateById(id));
      for (auto& item : beat->list->sections().at(0)->items())
        beat->initial.push_back(std::dynamic_pointer_cast<carplay::CPListItem>(item)->image());
    });
    auto future = beat->complete.get_future();
    if (future.wait_for(120s) != std::future_status::ready) {
      heartbeat->invalidate();
      state.SkipWithError("the artwork did not land");
      break;
    }
    auto landed = future.get();
    heartbeat->invalidate();
    Host::onMain([] {});  // the last beat has run

    storedMs += ms(stored - start);
    artworkMs += ms(landed - start);
    worstLateMs = std::max(worstLateMs, beat->worstLateMs);
    state.SetIterationTime(std::chrono::duration<double>(landed - start).count());

    // The list on the car screen, drawn as the driver sees it.
    std::atomic<bool> shown{false};
    Host::onMain([&] {
      h.controller->setRootTemplateAnimatedCompletion(beat->list, false,
                                                      [&](bool, std::optional<foundation::NSError>) { shown = true; });
    });
    while (!shown) std::this_thread::sleep_for(1ms);
    Host::onMain([&] {
      auto drawStart = Clock::now();
      auto image = carplay::drawCarScreen(*h.controller, *h.window);
      pngMs += ms(Clock::now() - drawStart);
      pngBytes = double(image.png.size());
      // CARPLAY_BENCH_PNG names a file for the last screen drawn.
      if (const char* path = std::getenv("CARPLAY_BENCH_PNG"))
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.png.data()),
                                                    static_cast<std::streamsize>(image.png.size()));
    });
  }
  using benchmark::Counter;
  state.counters["stored_ms"] = Counter(storedMs, Counter::kAvgIterations);
  state.counters["artwork_ms"] = Counter(artworkMs, Counter::kAvgIterations);
  state.counters["worst_heartbeat_late_ms"] = worstLateMs;
  state.counters["png_ms"] = Counter(pngMs, Counter::kAvgIterations);
  state.counters["png_bytes"] = pngBytes;
  state.counters["jpeg_bytes"] = double(h.jpegBytes);
  state.counters["peak_rss_mb"] = peakResidentMB();
}
BENCHMARK(BM_ArtworkList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
