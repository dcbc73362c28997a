// Reloads of a runtime on real threads: nothing of an old set-up stays behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/NSLog.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/Bridge.h"
#include "runtime/FatalError.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/testing/RuntimeHarness.h"

using namespace std::chrono_literals;
using runtime::Value;

namespace {

constexpr auto kGuard = 20s;

std::string threadNames() {
  std::string names;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + "; ";
  }
  return names;
}

// Threads that JavaScriptCore starts for itself, by the names it gives them.
size_t engineThreadCount() {
  size_t count = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "JITWorker" || name == "HeapHelper" || name.find("ollector Thread") != std::string::npos) ++count;
  }
  return count;
}

size_t openDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

size_t processThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Answers a promise on its own method queue, and tells the test when the bundle is done.
class ReloadProbe : public runtime::NativeModule {
 public:
  explicit ReloadProbe(dispatch::Semaphore* ready) {
    ++live;
    setModuleName("ReloadProbe");
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportPromiseMethod("fail", [](const Value&, const runtime::Promise& p) { p.reject("E_PROBE", "refused"); });
    exportSyncMethod("ready", [ready](const Value&) {
      ready->signal();
      return Value();
    });
  }
  ~ReloadProbe() override { --live; }
  static inline std::atomic<int> live{0};
};

// Promises, a callback's closure, a timer, a rejection handled late and one never handled.
const char* kBundle = R"JS(
  const probe = native.modules.ReloadProbe;
  (async () => {
    const answers = await Promise.all([probe.echo(1), probe.echo(2), probe.echo(3)]);
    const late = probe.fail();
    await probe.echo(4);
    await late.catch(() => {});
    probe.fail();
    setTimeout(() => {}, 5);
    globalThis.kept = new Array(1000).fill(answers);
    if (answers.join() === '1,2,3') probe.ready();
  })();
)JS";

class ThreadedReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousWriter_ = foundation::LogSink::setWriter([](const std::string&) {});
    previousFatal_ = runtime::FatalErrorReport::setHandler(
        [this](const foundation::NSError& e) { fatals_.push_back(e.localizedDescription()); });
    executor_ = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor_);
    mainLoop_ = std::thread([this] { executor_->runMainLoop(); });
    quorvi_testing::writeFile(home_.file("main.jsbundle"), kBundle);
    delegate_.bundleURL = foundation::NSURL::fileURLWithPath(home_.file("main.jsbundle"));
    delegate_.extraModules = [this] {
      return std::vector<std::shared_ptr<runtime::NativeModule>>{std::make_shared<ReloadProbe>(&ready_)};
    };
    runtime::JSCScriptEngine::Options options;
    options.console = [](const std::string&, const std::string&) {};
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
    dispatch::Queue::main()->sync([&] { bridge_ = runtime::Bridge::create(&delegate_, Value::object()); });
    ASSERT_TRUE(ready_.wait(kGuard));
  }

  void TearDown() override {
    EXPECT_TRUE(fatals_.empty()) << fatals_.front();
    dispatch::Queue::main()->sync([&] { bridge_->invalidate(); });
    EXPECT_TRUE(executor_->waitUntilSerialIdle(kGuard));
    bridge_.reset();
    runtime::Bridge::setEngineFactory(nullptr);
    executor_->stop();
    mainLoop_.join();
    executor_->shutdown(kGuard);
    dispatch::setExecutor(nullptr);
    runtime::FatalErrorReport::setHandler(previousFatal_);
    foundation::LogSink::setWriter(previousWriter_);
  }

  void reloadAndSettle() {
    bridge_->reload();
    ASSERT_TRUE(ready_.wait(kGuard));
    ASSERT_TRUE(executor_->waitUntilSerialIdle(kGuard));
  }

  quorvi_testing::TempDir home_;
  foundation::LogSink::Writer previousWriter_;
  runtime::FatalErrorReport::Handler previousFatal_;
  std::vector<std::string> fatals_;
  std::shared_ptr<dispatch::ThreadedExecutor> executor_;
  std::thread mainLoop_;
  dispatch::Semaphore ready_;
  runtime_testing::TestBridgeDelegate delegate_;
  std::shared_ptr<runtime::Bridge> bridge_;
};

TEST_F(ThreadedReloadTest, ReloadsKeepTheThreadAndDescriptorCountsFlat) {
  reloadAndSettle();
  const size_t oursAfterFirst = processThreadCount() - engineThreadCount();
  const size_t descriptorsAfterFirst = openDescriptorCount();
  // The engine starts its own compiler and collector helpers once, as its heap grows.
  for (int i = 0; i < 20; ++i) reloadAndSettle();
  const size_t allAfterWarmUp = processThreadCount();
  for (int i = 0; i < 180; ++i) reloadAndSettle();
  const size_t oursAfterAll = processThreadCount() - engineThreadCount();

  EXPECT_LE(oursAfterAll, oursAfterFirst + 2) << "after the first reload: " << oursAfterFirst << "; now " << threadNames();
  EXPECT_LE(processThreadCount(), allAfterWarmUp + 2) << threadNames();
  // Each engine set-up on a thread new to it would leave that thread's run loop (an eventfd) behind.
  EXPECT_LE(openDescriptorCount(), descriptorsAfterFirst + 2);
}

// Memory per reload is the old contexts and module instances, if anything keeps them.
TEST_F(ThreadedReloadTest, ReloadsLeaveOneContextAndOneModuleInstance) {
  const size_t contextsBefore = runtime::JSCScriptEngine::liveContextCount();
  for (int i = 0; i < 40; ++i) reloadAndSettle();
  runtime::JSCScriptEngine::collectGarbage();
  // The collector scans thread stacks conservatively, so a stale word may keep one or two.
  EXPECT_LE(runtime::JSCScriptEngine::liveContextCount(), contextsBefore + 2);
  EXPECT_GE(runtime::JSCScriptEngine::liveContextCount(), 1u);
  EXPECT_EQ(ReloadProbe::live.load(), 1);
}

}  // namespace
