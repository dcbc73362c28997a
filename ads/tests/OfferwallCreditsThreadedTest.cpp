// Offerwall credits on real threads: the bundle's listeners are counted on the
// module's queue, the SDK asks whether the credits were taken on its own queue.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSLog.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/CallLog.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/Bridge.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/testing/RuntimeHarness.h"

using namespace std::chrono_literals;
using runtime::Value;

namespace {

constexpr auto kGuard = 20s;

// Tells the test when the bundle's listeners are in place.
class CreditsProbe : public runtime::NativeModule {
 public:
  CreditsProbe(dispatch::Semaphore* ready, std::string plan) : plan_(std::move(plan)) {
    setModuleName("CreditsProbe");
    exportSyncMethod("ready", [ready](const Value&) {
      ready->signal();
      return Value();
    });
  }
  Value constantsToExport() override { return {{"plan", plan_}}; }

 private:
  std::string plan_;
};

// Adds a listener per name, removes those asked (as a bundle's remove() does),
// shows the offerwall and says ready once the module has taken all of it: its
// calls run in order on the module's queue.
const char* kBundle = R"JS(
  const [adding, removing] = JSON.parse(native.modules.CreditsProbe.plan);
  const offerwall = native.modules.IronsourceOfferwall;
  const subscriptions = adding.map((name) => native.addListener('IronsourceOfferwall', name, () => {}));
  for (const index of removing) subscriptions[index].remove();
  offerwall.showOfferwall('Store');
  offerwall.isOfferwallAvailable().then(() => native.modules.CreditsProbe.ready());
)JS";

class OfferwallCreditsThreadedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousWriter_ = foundation::LogSink::setWriter([](const std::string&) {});
    executor_ = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor_);
    mainLoop_ = std::thread([this] { executor_->runMainLoop(); });
    foundation::DeviceHome::set(home_.path());
    sdk::resetAllForNewProcess();
    quorvi_testing::writeFile(home_.file("main.jsbundle"), kBundle);
    delegate_.bundleURL = foundation::NSURL::fileURLWithPath(home_.file("main.jsbundle"));
    runtime::JSCScriptEngine::Options options;
    options.console = [](const std::string&, const std::string&) {};
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
  }

  void TearDown() override {
    executor_->stop();
    mainLoop_.join();
    executor_->shutdown(kGuard);
    runtime::Bridge::setEngineFactory(nullptr);
    sdk::resetAllForNewProcess();
    dispatch::setExecutor(nullptr);
    foundation::LogSink::setWriter(previousWriter_);
  }

  // Whether the SDK was told the credits were taken, with the bundle's listeners
  // `adding`, of which the indexes `removing` are removed again.
  bool creditsTaken(const Value& adding, const Value& removing) {
    dispatch::Semaphore ready;
    const std::string plan = Value::array({adding, removing}).dump();
    delegate_.extraModules = [&ready, plan] {
      return std::vector<std::shared_ptr<runtime::NativeModule>>{std::make_shared<CreditsProbe>(&ready, plan)};
    };
    sdk::AdMediation::setAvailable(sdk::MediationFormat::Offerwall, true);
    std::shared_ptr<runtime::Bridge> bridge;
    dispatch::Queue::main()->sync([&] { bridge = runtime::Bridge::create(&delegate_, Value::object()); });
    EXPECT_TRUE(ready.wait(kGuard));
    dispatch::Semaphore answered;
    std::mutex mutex;
    bool taken = false;
    sdk::AdMediation::userCredits({{"credits", 4}}, [&](bool answer) {
      std::lock_guard<std::mutex> lock(mutex);
      taken = answer;
      answered.signal();
    });
    EXPECT_TRUE(answered.wait(kGuard));
    dispatch::Queue::main()->sync([&] { bridge->invalidate(); });
    EXPECT_TRUE(executor_->waitUntilSerialIdle(kGuard));
    dispatch::Queue::main()->sync([&] { bridge.reset(); });
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
  }

  quorvi_testing::TempDir home_;
  foundation::LogSink::Writer previousWriter_;
  std::shared_ptr<dispatch::ThreadedExecutor> executor_;
  std::thread mainLoop_;
  runtime_testing::TestBridgeDelegate delegate_;
};

TEST_F(OfferwallCreditsThreadedTest, OnlyAListenerOfTheCreditsEventTakesThem) {
  const std::string credits = "OFFERWALL_RECEIVED_CREDITS";
  struct Case {
    const char* title;
    Value adding;
    Value removing;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"no listener", Value::array(), Value::array(), false},
      {"shown only", {"OFFERWALL_SHOWN"}, Value::array(), false},
      {"closed only", {"OFFERWALL_CLOSED"}, Value::array(), false},
      {"the credits", {credits}, Value::array(), true},
      {"the credits added, then removed", {"OFFERWALL_SHOWN", credits}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(creditsTaken(c.adding, c.removing), c.taken);
  }
}

}  // namespace
