// Replays of the ads event channel: queued events emitted at the ready
// notification and at a new listener, for 10,000 and 100,000 events.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ads/RNRCTEventEmitter.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/dispatch/VirtualExecutor.h"
#include "runtime/Bridge.h"

namespace {

// Counts what reaches the bundle and lets it go.
class CountingEngine : public runtime::ScriptEngine {
 public:
  void loadBundle(const foundation::NSURL&, const std::string&) override {}
  void emitEvent(const std::string&, const std::string&, const foundation::Value&) override {}
  // Only device events are counted, and the benchmarks compare this count with the number queued.
  void emitDeviceEvent(const foundation::Value&) override { ++*count; }
  void invalidate() override {}
  // Held by shared pointer so Runtime keeps reading the count after the engine is handed off as a
  // unique_ptr.
  std::shared_ptr<std::atomic<long long>> count = std::make_shared<std::atomic<long long>>(0);
};

struct Delegate : runtime::BridgeDelegate {
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override { return url; }
  std::optional<foundation::NSURL> url;
};

// On the virtual executor the replay is measured alone; on the threaded one (the
// product's) the JavaScript queue's thread takes the events while they are sent.
struct Runtime {
  // The chosen executor is installed globally before the bridge is created, so the bridge's work
  // runs on it.
  explicit Runtime(bool threaded) {
    if (threaded) {
      threadedExecutor = std::make_shared<dispatch::ThreadedExecutor>();
      dispatch::setExecutor(threadedExecutor);
    } else {
      dispatch::setExecutor(executor);
    }
    // The delegate must supply a bundle URL, and a one-line file in the temp directory serves as
    // the bundle.
    std::string path = (std::filesystem::temp_directory_path() / "quorvi-ads-bench.jsbundle").string();
    std::ofstream(path) << "// bench\n";
    delegate.url = foundation::NSURL::fileURLWithPath(path);
    // The factory captures this to pick up the new engine's count, so it must be cleared while the
    // Runtime is alive, as the destructor does.
    runtime::Bridge::setEngineFactory([this](runtime::Bridge&) {
      auto engine = std::make_unique<CountingEngine>();
      count = engine->count;
      return engine;
    });
    bridge = runtime::Bridge::create(&delegate, foundation::Value::object());
    // Draining here lets bridge startup finish before any timed work.
    drain();
  }
  // Teardown runs in this order: invalidate the bridge, drain its remaining work, then clear the
  // global factory and executor before stopping the worker threads.
  ~Runtime() {
    bridge->invalidate();
    drain();
    runtime::Bridge::setEngineFactory(nullptr);
    dispatch::setExecutor(nullptr);
    if (threadedExecutor) threadedExecutor->shutdown(std::chrono::seconds(5));
  }
  // Threaded runs wait up to 60 seconds for the serial queue to go idle. Virtual runs execute
  // queued work inline until none is left.
  void drain() {
    if (threadedExecutor)
      threadedExecutor->waitUntilSerialIdle(std::chrono::seconds(60));
    else
      executor->runUntilIdle();
  }
  std::shared_ptr<dispatch::ThreadedExecutor> threadedExecutor;
  std::shared_ptr<dispatch::VirtualExecutor> executor = std::make_shared<dispatch::VirtualExecutor>();
  Delegate delegate;
  std::shared_ptr<runtime::Bridge> bridge;
  std::shared_ptr<std::atomic<long long>> count;
};

// Each event carries its index as requestId, so no two bodies are the same.
void queue(RNRCTEventEmitter& channel, long n) {
  for (long i = 0; i < n; ++i)
    channel.sendEventWithNameBody("ad_event", foundation::Value{{"eventName", "loaded"}, {"requestId", i}});
}

void BM_ReplayAtReady(benchmark::State& state) {
  Runtime rt(state.range(1) != 0);
  auto& channel = RNRCTEventEmitter::shared();
  for (auto _ : state) {
    // Setup is untimed: reset the shared emitter, attach the bridge, subscribe, and queue n events
    // before JS is ready.
    state.PauseTiming();
    channel.invalidate();
    channel.setBridge(rt.bridge);
    channel.addListener("ad_event");
    queue(channel, state.range(0));
    state.ResumeTiming();
    // Only the ready notification, which releases the queued events, is timed. Draining and the
    // count check run untimed.
    channel.notifyJsReady(true);
    state.PauseTiming();
    rt.drain();
    // A short count marks the run as an error instead of reporting a misleading time. The count is
    // then reset for the next iteration.
    if (*rt.count != state.range(0)) state.SkipWithError("not every event was emitted");
    *rt.count = 0;
    state.ResumeTiming();
  }
  // Items are events, so the report gives events per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReplayAtListener(benchmark::State& state) {
  Runtime rt(state.range(1) != 0);
  auto& channel = RNRCTEventEmitter::shared();
  for (auto _ : state) {
    state.PauseTiming();
    channel.invalidate();
    channel.setBridge(rt.bridge);
    // Here JS is ready first but no ad_event listener exists yet, so the queued events are held
    // until addListener runs.
    channel.notifyJsReady(true);
    queue(channel, state.range(0));
    channel.sendEventWithNameBody("other", foundation::Value::object());  // stays queued
    state.ResumeTiming();
    // The count must still equal n, so adding the ad_event listener must not release the event
    // queued under the other name.
    channel.addListener("ad_event");
    state.PauseTiming();
    rt.drain();
    if (*rt.count != state.range(0)) state.SkipWithError("not every event was emitted");
    *rt.count = 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arguments: events queued, threaded executor (0 = virtual, 1 = threaded).
BENCHMARK(BM_ReplayAtReady)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayAtListener)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
