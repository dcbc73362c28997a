// Replays of the ads event channel: queued events emitted at the ready
// notification and at a new listener, for 10,000 and 100,000 events.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ads/RNRCTEventEmitter.h"
#include "platform/dispatch/VirtualExecutor.h"
#include "runtime/Bridge.h"

namespace {

// Counts what reaches the bundle and lets it go.
class CountingEngine : public runtime::ScriptEngine {
 public:
  void loadBundle(const foundation::NSURL&, const std::string&) override {}
  void emitEvent(const std::string&, const std::string&, const foundation::Value&) override {}
  void emitDeviceEvent(const foundation::Value&) override { ++*count; }
  void invalidate() override {}
  std::shared_ptr<long long> count = std::make_shared<long long>(0);
};

struct Delegate : runtime::BridgeDelegate {
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override { return url; }
  std::optional<foundation::NSURL> url;
};

struct Runtime {
  Runtime() {
    dispatch::setExecutor(executor);
    std::string path = (std::filesystem::temp_directory_path() / "quorvi-ads-bench.jsbundle").string();
    std::ofstream(path) << "// bench\n";
    delegate.url = foundation::NSURL::fileURLWithPath(path);
    runtime::Bridge::setEngineFactory([this](runtime::Bridge&) {
      auto engine = std::make_unique<CountingEngine>();
      count = engine->count;
      return engine;
    });
    bridge = runtime::Bridge::create(&delegate, foundation::Value::object());
    executor->runUntilIdle();
  }
  ~Runtime() {
    bridge->invalidate();
    executor->runUntilIdle();
    runtime::Bridge::setEngineFactory(nullptr);
    dispatch::setExecutor(nullptr);
  }
  std::shared_ptr<dispatch::VirtualExecutor> executor = std::make_shared<dispatch::VirtualExecutor>();
  Delegate delegate;
  std::shared_ptr<runtime::Bridge> bridge;
  std::shared_ptr<long long> count;
};

void queue(RNRCTEventEmitter& channel, long n) {
  for (long i = 0; i < n; ++i)
    channel.sendEventWithNameBody("ad_event", foundation::Value{{"eventName", "loaded"}, {"requestId", i}});
}

void BM_ReplayAtReady(benchmark::State& state) {
  Runtime rt;
  auto& channel = RNRCTEventEmitter::shared();
  for (auto _ : state) {
    state.PauseTiming();
    channel.invalidate();
    channel.setBridge(rt.bridge);
    channel.addListener("ad_event");
    queue(channel, state.range(0));
    state.ResumeTiming();
    channel.notifyJsReady(true);
    state.PauseTiming();
    rt.executor->runUntilIdle();
    if (*rt.count != state.range(0)) state.SkipWithError("not every event was emitted");
    *rt.count = 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReplayAtListener(benchmark::State& state) {
  Runtime rt;
  auto& channel = RNRCTEventEmitter::shared();
  for (auto _ : state) {
    state.PauseTiming();
    channel.invalidate();
    channel.setBridge(rt.bridge);
    channel.notifyJsReady(true);
    queue(channel, state.range(0));
    channel.sendEventWithNameBody("other", foundation::Value::object());  // stays queued
    state.ResumeTiming();
    channel.addListener("ad_event");
    state.PauseTiming();
    rt.executor->runUntilIdle();
    if (*rt.count != state.range(0)) state.SkipWithError("not every event was emitted");
    *rt.count = 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReplayAtReady)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayAtListener)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
