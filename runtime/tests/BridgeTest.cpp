/*
 * Tests the Bridge through RuntimeHarness on the test environment's queues, which runUntilIdle and
 * advanceBy drive. Every module here is registered by QUORVI_EXPORT_MODULE. An empty name
 * registers it under its class name. A true last argument asks for set-up on the main queue, as
 * the set-up test checks. The counters and set-up records are process-wide and shared by all
 * tests. Tests therefore compare before and after values, or reset them before use. Each test gets
 * a new harness, and so a new bridge, in its own home folder.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dispatch/Semaphore.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/EventEmitter.h"
#include "runtime/FatalError.h"
#include "runtime/FrameUpdateObserver.h"
#include "runtime/LinkingManager.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/NavigationHost.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/ViewManager.h"
#include "runtime/testing/RuntimeHarness.h"

using namespace std::chrono_literals;
using runtime::Value;

namespace {

// Never reset, so the reload test compares against the value it read before reloading.
std::atomic<int> gInvalidated{0};
std::atomic<int> gCreated{0};

class SampleModule : public runtime::EventEmitter {
 public:
  SampleModule() {
    ++gCreated;
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) {
      p.resolve(runtime::argument(args, 0));
      p.resolve("twice");  // ignored: a promise settles once
    });
    exportPromiseMethod("fail", [](const Value&, const runtime::Promise& p) {
      // The rejection carries a code, a message and an underlying error. The test reads the
      // error's code, 7, back from the settlement.
      p.reject("E_SAMPLE", "it failed", foundation::NSError::make("SampleDomain", 7, "inner"));
    });
    // The test expects a thrown exception to become a rejection with code E_NATIVE_EXCEPTION.
    exportPromiseMethod("throws", [](const Value&, const runtime::Promise&) { throw std::runtime_error("boom"); });
    exportMethod("twoCallbacks", [](const Value&, const std::vector<runtime::Callback>& cbs) {
      // Only the second callback is invoked, so the recorded call shows index 1. at() throws when
      // fewer than two callbacks are passed.
      cbs.at(1)(Value::array({"second"}));
    });
    exportSyncMethod("add", [](const Value& args) { return args[0].get<int>() + args[1].get<int>(); });
    exportMethod("ping", [this](const Value&, const std::vector<runtime::Callback>&) {
      // The test expects this event to reach the engine only while at least one listener is
      // registered.
      sendEventWithName("pong", {{"n", 1}});
    });
  }
  std::vector<std::string> supportedEvents() override { return {"pong"}; }
  // The test expects one start after two listens and one stop once the count falls to zero, so
  // these follow the count's edges.
  void startObserving() override { ++observing; }
  void stopObserving() override { --observing; }
  void invalidate() override { ++gInvalidated; }
  Value constantsToExport() override { return {{"ANSWER", 42}}; }
  int observing = 0;
};
QUORVI_EXPORT_MODULE(SampleModule, "", false);

// Starts paused, so no frame reaches it until the test clears paused.
class FrameModule : public runtime::NativeModule, public runtime::FrameUpdateObserver {
 public:
  void didUpdateFrame(const runtime::FrameUpdate&) override { ++frames; }
  bool isPaused() const override { return paused; }
  std::atomic<int> frames{0};
  std::atomic<bool> paused{true};
};
QUORVI_EXPORT_MODULE(FrameModule, "FrameModule", false);

// Where each module was made and initialized, for the set-up test below.
struct SetUpPlaces {
  // Both start false and are reset before the set-up test, so a true value can only come from that
  // test's bridge.
  bool madeOnMain = false, initializedOnMain = false;
};
SetUpPlaces gMainSetUp, gAnySetUp;

class MainSetUpModule : public runtime::NativeModule {
 public:
  // Records whether the constructor ran on the main queue. initialize records the same for its own
  // call.
  MainSetUpModule() { gMainSetUp.madeOnMain = dispatch::Queue::main()->isCurrent(); }
  void initialize() override { gMainSetUp.initializedOnMain = dispatch::Queue::main()->isCurrent(); }
};
QUORVI_EXPORT_MODULE(MainSetUpModule, "MainSetUpModule", true);

class AnySetUpModule : public runtime::NativeModule {
 public:
  AnySetUpModule() { gAnySetUp.madeOnMain = dispatch::Queue::main()->isCurrent(); }
  void initialize() override { gAnySetUp.initializedOnMain = dispatch::Queue::main()->isCurrent(); }
};
QUORVI_EXPORT_MODULE(AnySetUpModule, "AnySetUpModule", false);

class BoxViewManager : public runtime::ViewManager {
 public:
  BoxViewManager() {
    // Only color is exported. frame and hidden are applied by the bridge itself, as the view test
    // shows.
    exportViewProperty<uikit::UIView>("color", [](uikit::UIView&, const Value&) {});
  }
  std::string viewName() override { return "SampleBox"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink) override { return std::make_shared<uikit::UIView>(); }
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override {
    return std::static_pointer_cast<uikit::UIView>(view);
  }
};
QUORVI_EXPORT_MODULE(BoxViewManager, "", true);

class BridgeTest : public quorvi_testing::TestEnvironment {
 protected:
  runtime_testing::RuntimeHarness harness{home.path()};
};

}  // namespace

// Bootstrapping gives the window a root view controller, and created views are added to its view.
TEST_F(BridgeTest, ViewsArePlacedInTheWindowsRootViewWithTheirFrameAndHidden) {
  auto window = std::make_shared<uikit::UIWindow>();
  runtime::NavigationHost::bootstrapWithBridge(harness.bridge, window);
  ASSERT_TRUE(window->rootViewController());
  auto root = window->rootViewController()->view();
  int tag = harness.bridge->createView("SampleBox", Value{{"frame", {1, 2, 30, 40}}, {"hidden", true}, {"color", "red"}},
                                       nullptr);
  ASSERT_GT(tag, 0);
  auto view = std::static_pointer_cast<uikit::UIView>(harness.bridge->viewForTag(tag));
  EXPECT_EQ(view->superview(), root);
  EXPECT_EQ(view->frame(), (coregraphics::CGRect{{1, 2}, {30, 40}}));
  EXPECT_TRUE(view->isHidden());
  // A frame that does not fit is left to the manager, which has no such property.
  harness.bridge->updateView(tag, Value{{"frame", {{"x", 0}, {"y", 0}, {"width", -5}, {"height", 1}}}, {"hidden", false}});
  EXPECT_EQ(view->frame(), (coregraphics::CGRect{{1, 2}, {30, 40}}));
  EXPECT_FALSE(view->isHidden());
  EXPECT_TRUE(logs->contains("SampleBox has no property frame"));
  harness.bridge->destroyView(tag);
  EXPECT_EQ(view->superview(), nullptr);
  int other = harness.bridge->createView("SampleBox", Value::object(), nullptr);
  auto second = std::static_pointer_cast<uikit::UIView>(harness.bridge->viewForTag(other));
  // After the reload, the second view's superview is expected to be null.
  harness.bridge->reload();
  runUntilIdle();
  EXPECT_EQ(second->superview(), nullptr);  // a reload takes the old bundle's views away
  // The navigation host is reset so that the next test starts with no bootstrapped window.
  runtime::NavigationHost::reset();
  runUntilIdle();
}

TEST_F(BridgeTest, RegisteredUnderClassNameWhenNameIsEmptyAndLoadsTheBundle) {
  ASSERT_TRUE(harness.bridge->moduleForName("SampleModule"));
  ASSERT_TRUE(harness.bridge->moduleForName("LinkingManager"));
  EXPECT_EQ(harness.bridge->moduleForName("SampleModule")->constantsToExport()["ANSWER"], 42);
  runUntilIdle();
  ASSERT_EQ(harness.engine().loadedURLs.size(), 1u);
  EXPECT_EQ(harness.engine().loadedURLs[0], harness.delegate.bundleURL->absoluteString());
}

TEST_F(BridgeTest, PromisesSettleOnceWithValuesOrRejections) {
  auto echo = harness.call("SampleModule", "echo", Value::array({Value{{"a", nullptr}}}));
  auto fail = harness.call("SampleModule", "fail");
  auto thrown = harness.call("SampleModule", "throws");
  EXPECT_FALSE(echo->has_value());  // runs on the module's queue, not inline
  runUntilIdle();
  ASSERT_TRUE(echo->has_value() && (*echo)->fulfilled);
  EXPECT_EQ((*echo)->value, (Value{{"a", nullptr}}));
  ASSERT_TRUE(fail->has_value());
  EXPECT_FALSE((*fail)->fulfilled);
  EXPECT_EQ((*fail)->rejection.code, "E_SAMPLE");
  EXPECT_EQ((*fail)->rejection.error->code, 7);
  ASSERT_TRUE(thrown->has_value());
  EXPECT_EQ((*thrown)->rejection.code, "E_NATIVE_EXCEPTION");
  // A sync method returns its value inline, with no run of the queues.
  EXPECT_EQ(harness.callSync("SampleModule", "add", Value::array({2, 3})), 5);
  auto calls = harness.callWithCallbacks("SampleModule", "twoCallbacks", Value::array(), 2);
  runUntilIdle();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0]["callback"], 1);
  Value ignored;
  // Unknown names are reported as results, not thrown.
  EXPECT_EQ(harness.bridge->callSyncMethod("Nope", "x", Value::array(), ignored),
            runtime::Bridge::CallResult::UnknownModule);
  EXPECT_EQ(harness.bridge->callSyncMethod("SampleModule", "nope", Value::array(), ignored),
            runtime::Bridge::CallResult::UnknownMethod);
}

TEST_F(BridgeTest, EventsFlowOnlyWhileListenedAndObservationFollowsTheCount) {
  auto module = harness.bridge->moduleForClass<SampleModule>();
  // No listener is registered yet, so the event is dropped and a warning is logged.
  harness.callWithCallbacks("SampleModule", "ping", Value::array(), 0);
  runUntilIdle();
  EXPECT_TRUE(harness.eventsNamed("pong").empty());
  EXPECT_TRUE(logs->contains("Sending `pong` with no listeners registered."));
  harness.listen("SampleModule", "pong");
  // The second listen raises the count to two, but observing stays at 1.
  harness.listen("SampleModule", "pong");
  harness.callWithCallbacks("SampleModule", "ping", Value::array(), 0);
  runUntilIdle();
  EXPECT_EQ(module->observing, 1);
  ASSERT_EQ(harness.eventsNamed("pong").size(), 1u);
  EXPECT_EQ(harness.eventsNamed("pong")[0].moduleName, "SampleModule");
  // Counts that are not whole numbers remove nothing, and say so.
  for (double count : {1e30, 1.5, -1.0, std::nan("")}) {
    harness.callWithCallbacks("SampleModule", "removeListeners", Value::array({count}), 0);
    runUntilIdle();
    EXPECT_EQ(module->observing, 1) << count;
  }
  EXPECT_TRUE(logs->contains("removeListeners for SampleModule: the count 1e+30 is not a valid integer"));
  // Removing both listeners brings the count to zero, which stops observation.
  harness.callWithCallbacks("SampleModule", "removeListeners", Value::array({2}), 0);
  runUntilIdle();
  EXPECT_EQ(module->observing, 0);
}

TEST_F(BridgeTest, ReloadInvalidatesOldModulesAsksForTheURLAgainAndKeepsASetURL) {
  runUntilIdle();
  auto old = harness.bridge->moduleForClass<SampleModule>();
  harness.listen("SampleModule", "pong");
  runUntilIdle();
  int invalidatedBefore = gInvalidated;
  int requestsBefore = harness.delegate.urlRequests;
  auto other = foundation::NSURL::fileURLWithPath(home.file("other.jsbundle"));
  quorvi_testing::writeFile(home.file("other.jsbundle"), "2;");
  // The URL is set before the reload, and the test expects it to be the one loaded, because the
  // delegate's answer did not change.
  harness.bridge->setBundleURL(other);
  harness.bridge->reload();
  runUntilIdle();
  EXPECT_EQ(gInvalidated, invalidatedBefore + 1);
  EXPECT_TRUE(old->isInvalidated());
  EXPECT_NE(harness.bridge->moduleForClass<SampleModule>(), old);
  // The delegate is asked for the URL once per reload.
  EXPECT_EQ(harness.delegate.urlRequests, requestsBefore + 1);
  // The delegate's answer did not change, so the URL set before the reload is loaded.
  EXPECT_EQ(harness.engine().loadedURLs.back(), other.absoluteString());
  // An invalidated module sends nothing.
  old->sendEventWithName("pong", Value::object());
  runUntilIdle();
  EXPECT_TRUE(harness.eventsNamed("pong").empty());
}

TEST_F(BridgeTest, CallsOfAnEngineWhoseSetUpEndedReachNoModuleOfTheNextOne) {
  runUntilIdle();
  const int old = harness.bridge->generation();
  harness.bridge->reload();
  runUntilIdle();
  const int current = harness.bridge->generation();
  ASSERT_NE(old, current);
  using Result = runtime::Bridge::CallResult;
  struct Case {
    int callerGeneration;
    Result expected;
  } cases[] = {{old, Result::SetUpEnded}, {current, Result::Dispatched}, {0, Result::Dispatched}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callerGeneration);
    Value sum;
    EXPECT_EQ(harness.bridge->callSyncMethod("SampleModule", "add", Value::array({2, 3}), sum, c.callerGeneration),
              c.expected);
    // A refused sync call leaves sum as an empty Value.
    EXPECT_EQ(sum, c.expected == Result::Dispatched ? Value(5) : Value());
    int settled = 0;
    EXPECT_EQ(harness.bridge->callMethod("SampleModule", "echo", Value::array({1}), {},
                                         runtime::Promise([&settled](runtime::Settlement) { ++settled; }),
                                         c.callerGeneration),
              c.expected);
    runUntilIdle();
    // A refused async call never settles its promise.
    EXPECT_EQ(settled, c.expected == Result::Dispatched ? 1 : 0);
  }
}

TEST_F(BridgeTest, MissingBundleIsAFatalErrorReport) {
  std::vector<std::string> reports;
  auto previous = runtime::FatalErrorReport::setHandler(
      [&](const foundation::NSError& e) { reports.push_back(e.localizedDescription()); });
  // Both the set URL and the delegate point at the missing file, so no source of the URL finds a
  // bundle.
  harness.bridge->setBundleURL(foundation::NSURL::fileURLWithPath(home.file("missing.jsbundle")));
  harness.delegate.bundleURL = foundation::NSURL::fileURLWithPath(home.file("missing.jsbundle"));
  harness.bridge->reload();
  runUntilIdle();
  // The previous handler is restored before the assertions, so a failing assertion cannot leave
  // the handler writing into this local vector.
  runtime::FatalErrorReport::setHandler(previous);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("missing.jsbundle"), std::string::npos);
}

TEST_F(BridgeTest, FrameUpdatesReachOnlyUnpausedObservers) {
  auto frames = harness.bridge->moduleForClass<FrameModule>();
  // While paused, 100ms passes with no frames delivered.
  advanceBy(100ms);
  EXPECT_EQ(frames->frames, 0);
  frames->paused = false;
  advanceBy(1s);
  // Over one second the test expects 59 to 61 frames, about 60 per second.
  EXPECT_GE(frames->frames, 59);
  EXPECT_LE(frames->frames, 61);
}

TEST_F(BridgeTest, OpenedURLsBecomeLinkingEvents) {
  harness.listen("LinkingManager", "url");
  runUntilIdle();
  EXPECT_TRUE(runtime::LinkingManager::openURL(nullptr, *foundation::NSURL::URLWithString("quorvimusic://app/x"),
                                               Value::object()));
  foundation::NSUserActivity web;
  web.webpageURL = foundation::NSURL::URLWithString("https://quorvi.example/a");
  EXPECT_TRUE(runtime::LinkingManager::continueUserActivity(nullptr, web, nullptr));
  // This activity has no webpage URL, so it is refused and makes no event. Only two events are
  // expected.
  foundation::NSUserActivity other{"com.example.other", std::nullopt};
  EXPECT_FALSE(runtime::LinkingManager::continueUserActivity(nullptr, other, nullptr));
  runUntilIdle();
  auto events = harness.eventsNamed("url");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].body["url"], "quorvimusic://app/x");
  EXPECT_EQ(events[1].body["url"], "https://quorvi.example/a");
}

// A runtime set up off the main queue still makes and initializes the modules that
// asked for main-queue set-up on the main queue, and only those.
TEST_F(BridgeTest, ModulesThatAskForMainQueueSetUpAreSetUpThere) {
  runtime_testing::TestBridgeDelegate delegate;
  delegate.bundleURL = harness.delegate.bundleURL;
  std::shared_ptr<runtime::Bridge> other;
  gMainSetUp = gAnySetUp = {};
  auto queue = dispatch::Queue::serial("setting up");
  // The bridge is created on a serial queue that is not main. runUntilIdle then runs both that
  // queue and main.
  queue->async([&] { other = runtime::Bridge::create(&delegate, Value::object()); });
  runUntilIdle();
  ASSERT_TRUE(other);
  EXPECT_TRUE(gMainSetUp.madeOnMain);
  EXPECT_TRUE(gMainSetUp.initializedOnMain);
  EXPECT_FALSE(gAnySetUp.madeOnMain);
  EXPECT_FALSE(gAnySetUp.initializedOnMain);
  // The second bridge is invalidated and its queues drained so that it ends within this test.
  other->invalidate();
  runUntilIdle();
}
