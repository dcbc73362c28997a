// The bundle restarts itself through "Zerlin".restartApp on real threads and the
// JavaScriptCore engine, while its other calls are still on their queues: each
// restart brings up the next installed update once, every call of an old set-up
// settles once or goes with it, and nothing of the old set-up stays behind.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "runtime/Bridge.h"
#include "runtime/FatalError.h"
#include "runtime/SettlementLedger.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "update/ZerlinModule.h"
#include "update/tests/ZerlinTestSupport.h"

using namespace std::chrono_literals;
using runtime::SettlementLedger;
using runtime::Value;

namespace {

constexpr auto kGuard = 30s;
constexpr int kRestarts = 8;
// More than one hand-off of calls: the first batch is on its queue while the turn goes on.
constexpr int kEchoes = 150;

// What the bundles tell the test, shared by every set-up's probe.
struct Runs {
  struct Run {
    int id;
    bool firstRun;
    Value runningHash;
    int generation;
  };
  std::mutex mutex;
  std::vector<Run> runs;
  std::vector<std::string> wrong;
  std::vector<runtime::Promise> go;
  dispatch::Semaphore ran, goAsked;

  void answerGo() {
    std::vector<runtime::Promise> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(go);
    }
    for (auto& promise : taken) promise.resolve(nullptr);
  }
};

// One per set-up. Calls it keeps are answered when its set-up ends, as a module
// whose work finishes during the reload.
class RestartProbe : public runtime::NativeModule {
 public:
  explicit RestartProbe(Runs* runs) : runs_(runs) {
    ++live;
    setModuleName("RestartProbe");
    exportSyncMethod("ran", [this](const Value& args) {
      auto runtimeBridge = bridge();
      {
        std::lock_guard<std::mutex> lock(runs_->mutex);
        runs_->runs.push_back({runtime::argument(args, 0).get<int>(), runtime::argument(args, 1) == Value(true),
                               runtime::argument(args, 2), runtimeBridge ? runtimeBridge->generation() : -1});
      }
      runs_->ran.signal();
      return Value();
    });
    exportSyncMethod("wrong", [this](const Value& args) {
      {
        std::lock_guard<std::mutex> lock(runs_->mutex);
        runs_->wrong.push_back(runtime::argument(args, 0).dump());
      }
      runs_->ran.signal();
      return Value();
    });
    exportPromiseMethod("go", [this](const Value&, const runtime::Promise& p) {
      {
        std::lock_guard<std::mutex> lock(runs_->mutex);
        runs_->go.push_back(p);
      }
      runs_->goAsked.signal();
    });
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportPromiseMethod("hold", [this](const Value&, const runtime::Promise& p) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(p);
    });
  }
  ~RestartProbe() override { --live; }
  void invalidate() override {
    std::vector<runtime::Promise> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (auto& promise : held) promise.resolve("after the end");
  }
  static inline std::atomic<int> live{0};

 private:
  Runs* runs_;
  std::mutex mutex_;
  std::vector<runtime::Promise> held_;
};

// As the application's delegate: the bundle is whatever the update selection gives.
class LaunchDelegate : public runtime::BridgeDelegate {
 public:
  explicit LaunchDelegate(Runs* runs) : runs_(runs) {}
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override { return Zerlin::initSdk(); }
  std::vector<std::shared_ptr<runtime::NativeModule>> extraModulesForBridge(runtime::Bridge&) override {
    return {std::make_shared<RestartProbe>(runs_)};
  }

 private:
  Runs* runs_;
};

// Bundle `id` confirms its start and reports it; unless it is the last, it installs the
// next update, waits for the test's go, then asks for the restart behind a burst of
// other calls, and asks again (queued, and dropped with the reload).
std::string bundleSource(int id, const std::string& hash, const Value& next, int installMode) {
  std::string source = "const ID = " + std::to_string(id) + ", HASH = '" + hash + "', NEXT = " + next.dump() +
                       ", MODE = " + std::to_string(installMode) + ", ECHOES = " + std::to_string(kEchoes) + ";\n";
  source += R"JS(
    const probe = native.modules.RestartProbe;
    const Z = native.modules.Zerlin;
    (async () => {
      const firstRun = await Z.isFirstRun(HASH);
      await Z.notifyApplicationReady();
      const running = await Z.getUpdateMetadata(Z.ZerlinUpdateStateRunning);
      probe.ran(ID, firstRun, running ? running.packageHash : null);
      if (!NEXT) return;
      await Z.installUpdate(NEXT, MODE, 0);
      const pending = await Z.getUpdateMetadata(Z.ZerlinUpdateStatePending);
      if (!pending || pending.packageHash !== NEXT.packageHash) probe.wrong(ID + ': the install is not pending');
      await probe.go();
      for (let i = 0; i < ECHOES; i++) probe.echo(i);
      probe.hold();
      Z.getLatestRollbackInfo();
      Z.getUpdateMetadata(Z.ZerlinUpdateStateLatest);
      Z.restartApp(true);
      Z.restartApp(false);
      setTimeout(() => probe.echo(-1), 0);
    })().catch((e) => probe.wrong(ID + ': ' + e));
  )JS";
  return source;
}

class ZerlinThreadedRestartTest : public zerlin_testing::ZerlinTest {
 protected:
  void SetUp() override {
    SettlementLedger::reset();
    SettlementLedger::setEnabled(true);
    previousFatal_ = runtime::FatalErrorReport::setHandler([this](const foundation::NSError& e) {
      std::lock_guard<std::mutex> lock(runs_.mutex);
      fatals_.push_back(e.localizedDescription());
    });
    threaded_ = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(threaded_);
    mainLoop_ = std::thread([this] { threaded_->runMainLoop(); });
    runtime::JSCScriptEngine::Options options;
    options.console = [](const std::string&, const std::string&) {};
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
  }

  void TearDown() override {
    if (bridge_) dispatch::Queue::main()->sync([&] { bridge_->invalidate(); });
    EXPECT_TRUE(threaded_->waitUntilSerialIdle(kGuard));
    bridge_.reset();
    runtime::Bridge::setEngineFactory(nullptr);
    threaded_->stop();
    mainLoop_.join();
    threaded_->shutdown(kGuard);
    dispatch::setExecutor(executor);
    runtime::FatalErrorReport::setHandler(previousFatal_);
    SettlementLedger::setEnabled(false);
    SettlementLedger::reset();
  }

  // What went wrong in the bundles, and the log, for a failure's message.
  std::string diagnostics() {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(runs_.mutex);
      for (auto& line : runs_.wrong) text += "bundle: " + line + "\n";
    }
    for (auto& line : logs->lines()) text += line + "\n";
    return text;
  }

  void start() {
    dispatch::Queue::main()->sync([&] { bridge_ = runtime::Bridge::create(&delegate_, Value::object()); });
  }

  Runs runs_;
  LaunchDelegate delegate_{&runs_};
  std::vector<std::string> fatals_;
  runtime::FatalErrorReport::Handler previousFatal_;
  std::shared_ptr<dispatch::ThreadedExecutor> threaded_;
  std::thread mainLoop_;
  std::shared_ptr<runtime::Bridge> bridge_;
};

TEST_F(ZerlinThreadedRestartTest, EachRestartRunsTheNextUpdateOnceAndLeavesNothingOfTheOldSetUp) {
  // The shipped bundle and a chain of updates, each installing the next. Odd ones
  // install for the next resume, and a foreground notification on the main queue
  // races the bundle's own restart request on the module queue.
  std::vector<std::string> hashes{""};
  std::vector<Value> packages{Value()};
  for (int id = 1; id <= kRestarts; ++id) {
    hashes.push_back(zerlin_testing::hashOf("0123456789abcdef"[id]));
    packages.push_back(writePackage(hashes.back(), Value::object(), false));
  }
  auto modeOf = [](int id) { return id % 2 ? 2 : 0; };
  writeShippedBundle(bundleSource(0, "", packages[1], modeOf(0)), 1700000000, 250000000);
  for (int id = 1; id <= kRestarts; ++id)
    quorvi_testing::writeFile(folderOf(hashes[id]) + "/app.jsbundle",
                              bundleSource(id, hashes[id], id < kRestarts ? packages[id + 1] : Value(), modeOf(id)));

  start();
  std::vector<std::weak_ptr<ZerlinModule>> oldModules;
  size_t contextsAtStart = 0;
  for (int id = 0; id <= kRestarts; ++id) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(runs_.ran.wait(kGuard)) << "bundle " << id << " did not run\n" << diagnostics();
    if (id == 0) contextsAtStart = runtime::JSCScriptEngine::liveContextCount();
    if (id == kRestarts) break;
    oldModules.push_back(bridge_->moduleForClass<ZerlinModule>());
    ASSERT_FALSE(oldModules.back().expired());
    ASSERT_TRUE(runs_.goAsked.wait(kGuard)) << "bundle " << id << " did not ask to go on\n" << diagnostics();
    if (modeOf(id) == 2)
      foundation::NSNotificationCenter::defaultCenter().postNotificationName(ZerlinWillEnterForegroundNotification);
    runs_.answerGo();
  }
  ASSERT_TRUE(threaded_->waitUntilSerialIdle(kGuard));

  {
    std::lock_guard<std::mutex> lock(runs_.mutex);
    EXPECT_TRUE(runs_.wrong.empty()) << runs_.wrong.front();
    EXPECT_TRUE(fatals_.empty()) << fatals_.front();
    // Every bundle once, in order, one set-up each, on the update it was restarted onto.
    ASSERT_EQ(runs_.runs.size(), static_cast<size_t>(kRestarts + 1));
    const int first = runs_.runs.front().generation;
    for (int id = 0; id <= kRestarts; ++id) {
      SCOPED_TRACE(id);
      const auto& run = runs_.runs[id];
      EXPECT_EQ(run.id, id);
      EXPECT_EQ(run.generation, first + id);
      EXPECT_EQ(run.firstRun, id > 0);
      EXPECT_EQ(run.runningHash, id > 0 ? Value(hashes[id]) : Value());
    }
    EXPECT_EQ(bridge_->generation(), first + kRestarts);
  }
  EXPECT_EQ(logs->count("[Zerlin] Restarting app."), static_cast<size_t>(kRestarts));
  EXPECT_GE(logs->count("Restart request queued until the current restart is completed."),
            static_cast<size_t>(kRestarts / 2));
  EXPECT_FALSE(Zerlin::isPendingUpdate(std::nullopt));

  // Every call of an ended set-up settled once, or went with its set-up; none reached the next one.
  auto report = SettlementLedger::report();
  ASSERT_EQ(report.size(), static_cast<size_t>(kRestarts + 1)) << SettlementLedger::reportText();
  std::uint64_t gone = 0;
  for (int id = 0; id < kRestarts; ++id) {
    SCOPED_TRACE(id);
    const auto& generation = report[id];
    EXPECT_TRUE(generation.ended);
    EXPECT_FALSE(generation.faulty()) << SettlementLedger::reportText();
    EXPECT_EQ(generation.delivered + generation.goneWithSetUp, generation.calls) << SettlementLedger::reportText();
    // Without the race of a notification, the burst always reaches the queues.
    if (modeOf(id) == 0) EXPECT_GE(generation.calls, static_cast<std::uint64_t>(kEchoes + 5));
    gone += generation.goneWithSetUp;
  }
  // At least the kept call or the go of each, answered only after its set-up ended.
  EXPECT_GE(gone, static_cast<std::uint64_t>(kRestarts));
  EXPECT_FALSE(report.back().faulty()) << SettlementLedger::reportText();

  // The old instances are released, with their observers, and the old contexts collected.
  runtime::JSCScriptEngine::collectGarbage();
  for (size_t i = 0; i < oldModules.size(); ++i) EXPECT_TRUE(oldModules[i].expired()) << "instance " << i;
  EXPECT_EQ(foundation::NSNotificationCenter::defaultCenter().observerCount(ZerlinWillEnterForegroundNotification), 0u);
  EXPECT_EQ(RestartProbe::live.load(), 1);
  // The collector scans thread stacks conservatively, so a stale word may keep one or two.
  EXPECT_LE(runtime::JSCScriptEngine::liveContextCount(), contextsAtStart + 2);
}

}  // namespace
