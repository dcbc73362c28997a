// CarPlay lists on the host's threaded executor, built as the bundle builds them (on
// the main queue) with a car connected:
//  - 200 artists, each with its own URL of a cover served over loopback (the
//    3000 x 3000 progressive JPEG fixture, or a 1000 x 1000 one drawn here): the
//    time until every row shows its own round cover, the worst lateness of a 1 ms
//    heartbeat on the main queue meanwhile, the resident memory then, and the time
//    to draw the car screen with the list as PNG;
//  - a burst of 100 section updates of 20 covers each: the time until the last one
//    shows with every picture, and the threads of the global pool at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
constexpr size_t kUpdates = 100, kUpdateRows = 20;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A line of /proc/self/status in megabytes: "VmHWM:" the peak resident memory so
// far, "VmRSS:" the resident memory now.
double statusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key)) / 1024.0;
  return 0;
}
double peakResidentMB() { return statusMB("VmHWM:"); }

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
    coverBytes = fileBytes(CARPLAY_FIXTURES_DIR "/cover-3000.jpg").size();
    server.serveFile("/cover.jpg", CARPLAY_FIXTURES_DIR "/cover-3000.jpg", "image/jpeg");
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
  size_t jpegBytes = 0, coverBytes = 0;
  std::shared_ptr<carplay::CPInterfaceController> controller;
  std::shared_ptr<carplay::CPWindow> window;
};

Host& host() {
  static Host* instance = new Host;
  return *instance;
}

Value listConfig(int run, const std::string& path) {
  Value items = Value::array();
  for (int i = 0; i < kItems; ++i)
    items.push_back(Value{{"text", "Artist " + std::to_string(i)}, {"isArtist", true},
                          {"imgUrl", host().server.url(path + "?" + std::to_string(run) + "-" + std::to_string(i))}});
  return Value{{"type", "list"}, {"title", "Artists"}, {"sections", Value::array({Value{{"items", items}}})}};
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
  double storedMs = 0, artworkMs = 0, worstLateMs = 0, pngMs = 0, pngBytes = 0, residentMB = 0;
  int run = 0;
  for (auto _ : state) {
    // One id: each run's list replaces the one before in the store and on the car.
    const std::string id = "songs";
    const Value config = listConfig(run++, state.range(0) ? "/cover.jpg" : "/art.jpg");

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
    residentMB = std::max(residentMB, statusMB("VmRSS:"));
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
  state.counters["jpeg_bytes"] = double(state.range(0) ? h.coverBytes : h.jpegBytes);
  state.counters["cover_side"] = state.range(0) ? 3000 : kSide;
  state.counters["resident_mb"] = residentMB;
  state.counters["peak_rss_mb"] = peakResidentMB();
}
// The 3000 x 3000 covers first: the peak is the process's so far.
BENCHMARK(BM_ArtworkList)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Main queue only: the list shows the burst's last update, every row with its cover.
bool showsLast(const std::string& id, const std::string& first) {
  auto list = std::dynamic_pointer_cast<carplay::CPListTemplate>(media::RNCPStore::sharedManager().findTemplateById(id));
  if (!list || list->sections().empty()) return false;
  const auto& items = list->sections()[0]->items();
  if (items.size() != kUpdateRows || items[0]->text() != first) return false;
  for (auto& item : items) {
    auto plain = std::dynamic_pointer_cast<carplay::CPListItem>(item);
    if (!plain || !plain->image() || plain->image()->size().width != carplay::CPListItem::maximumImageSize().width) return false;
  }
  return true;
}

void BM_UpdateBurst(benchmark::State& state) {
  Host& h = host();
  auto module = media::RNCarPlay::sharedInstance();
  double lastMs = 0, threadsAtEnd = 0, threadsBefore = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string id = "burst";
    Host::onMain([&] { module->createTemplate(id, Value{{"type", "list"}, {"sections", Value::array()}}); });
    threadsBefore = double(h.executor->globalThreadCount());
    std::vector<Value> updates;
    for (size_t u = 0; u < kUpdates; ++u) {
      Value items = Value::array();
      for (size_t i = 0; i < kUpdateRows; ++i)
        items.push_back(Value{{"text", "u" + std::to_string(u) + " r" + std::to_string(i)}, {"isArtist", i % 2 == 0},
                              {"imgUrl", h.server.url("/cover.jpg?b" + std::to_string(run) + "-" + std::to_string(u) + "-" +
                                                      std::to_string(i))}});
      updates.push_back(Value::array({Value{{"items", items}}}));
    }
    const std::string first = "u" + std::to_string(kUpdates - 1) + " r0";
    ++run;
    auto start = Clock::now();
    Host::onMain([&] {
      for (auto& sections : updates) module->updateListTemplateSections(id, sections);
    });
    // Asked again after every turn of the main queue until it holds.
    std::promise<Clock::time_point> shown;
    auto ask = std::make_shared<std::function<void()>>();
    *ask = [&, ask] {
      if (showsLast(id, first)) shown.set_value(Clock::now());
      else dispatch::Queue::main()->async(*ask);
    };
    dispatch::Queue::main()->async(*ask);
    auto future = shown.get_future();
    if (future.wait_for(120s) != std::future_status::ready) {
      state.SkipWithError("the last update did not show");
      break;
    }
    auto at = future.get();
    Host::onMain([ask] { *ask = nullptr; });
    lastMs += ms(at - start);
    state.SetIterationTime(std::chrono::duration<double>(at - start).count());
    // The pool after the burst, once its short tasks are done.
    std::this_thread::sleep_for(500ms);
    threadsAtEnd = std::max(threadsAtEnd, double(h.executor->globalThreadCount()));
  }
  using benchmark::Counter;
  state.counters["last_shown_ms"] = Counter(lastMs, Counter::kAvgIterations);
  state.counters["global_threads_before"] = threadsBefore;
  state.counters["global_threads_at_end"] = threadsAtEnd;
}
BENCHMARK(BM_UpdateBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
