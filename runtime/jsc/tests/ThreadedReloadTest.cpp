// Reloads of a runtime on real threads: nothing of an old set-up stays behind.
#include <gtest/gtest.h>

#include <filesystem>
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

size_t processThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Answers a promise on its own method queue, and tells the test when the bundle is done.
class ReloadProbe : public runtime::NativeModule {
 public:
  explicit ReloadProbe(dispatch::Semaphore* ready) {
    setModuleName("ReloadProbe");
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportSyncMethod("ready", [ready](const Value&) {
      ready->signal();
      return Value();
    });
  }
};

const char* kBundle = R"JS(
  const probe = native.modules.ReloadProbe;
  (async () => {
    const answers = await Promise.all([probe.echo(1), probe.echo(2), probe.echo(3)]);
    setTimeout(() => {}, 5);
    if (answers.join() === '1,2,3') probe.ready();
  })();
)JS";

TEST(ThreadedReloadTest, ReloadsKeepTheThreadCountFlat) {
  quorvi_testing::TempDir home;
  auto previousWriter = foundation::LogSink::setWriter([](const std::string&) {});
  std::vector<std::string> fatals;
  auto previousFatal = runtime::FatalErrorReport::setHandler(
      [&](const foundation::NSError& e) { fatals.push_back(e.localizedDescription()); });
  auto executor = std::make_shared<dispatch::ThreadedExecutor>();
  dispatch::setExecutor(executor);
  std::thread mainLoop([&] { executor->runMainLoop(); });

  dispatch::Semaphore ready;
  runtime_testing::TestBridgeDelegate delegate;
  quorvi_testing::writeFile(home.file("main.jsbundle"), kBundle);
  delegate.bundleURL = foundation::NSURL::fileURLWithPath(home.file("main.jsbundle"));
  delegate.extraModules = [&] { return std::vector<std::shared_ptr<runtime::NativeModule>>{std::make_shared<ReloadProbe>(&ready)}; };
  runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory());
  std::shared_ptr<runtime::Bridge> bridge;
  dispatch::Queue::main()->sync([&] { bridge = runtime::Bridge::create(&delegate, Value::object()); });
  ASSERT_TRUE(ready.wait(kGuard));

  auto reloadAndSettle = [&] {
    bridge->reload();
    ASSERT_TRUE(ready.wait(kGuard));
    ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  };
  reloadAndSettle();
  const size_t oursAfterFirst = processThreadCount() - engineThreadCount();
  // The engine starts its own compiler and collector helpers once, as its heap grows.
  for (int i = 0; i < 20; ++i) reloadAndSettle();
  const size_t allAfterWarmUp = processThreadCount();
  for (int i = 0; i < 180; ++i) reloadAndSettle();
  const size_t oursAfterAll = processThreadCount() - engineThreadCount();

  EXPECT_LE(oursAfterAll, oursAfterFirst + 2) << "after the first reload: " << oursAfterFirst << "; now " << threadNames();
  EXPECT_LE(processThreadCount(), allAfterWarmUp + 2) << threadNames();
  EXPECT_TRUE(fatals.empty()) << fatals.front();

  dispatch::Queue::main()->sync([&] { bridge->invalidate(); });
  EXPECT_TRUE(executor->waitUntilSerialIdle(kGuard));
  bridge.reset();
  runtime::Bridge::setEngineFactory(nullptr);
  executor->stop();
  mainLoop.join();
  executor->shutdown(kGuard);
  dispatch::setExecutor(nullptr);
  runtime::FatalErrorReport::setHandler(previousFatal);
  foundation::LogSink::setWriter(previousWriter);
}

}  // namespace
