/*
 * Tests the native modules reached through the bridge: the tab bar snapshot, safe area insets,
 * scene state events, the storefront and the hardware acceleration view. Each test launches the
 * app at a system version through the AppTest fixture. It then changes the simulated device,
 * window or view hierarchy and checks what the module's promise settles with, or which events the
 * newest engine recorded. The fixture's helpers install a tab bar, subscribe to scene events and
 * build the values the tests compare against.
 */
#include <gtest/gtest.h>

#include "app/tests/AppTestFixture.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

using namespace app_testing;

namespace {

class SystemBridgesTest : public AppTest {
 protected:
  // Puts the main screen's scale back to 3 after every test, because the screen object is shared
  // and the tab bar test sets it to 2.
  ~SystemBridgesTest() override { uikit::UIScreen::mainScreen().setScale(3); }

  // Installs a tab bar controller with one child as the window's root, then forces the bar's
  // frame. A height of 0 gives the empty bar that the snapshot module answers with null.
  std::shared_ptr<uikit::UITabBarController> putTabBar(coregraphics::CGSize size) {
    auto tabs = std::make_shared<uikit::UITabBarController>();
    appDelegate()->window->setRootViewController(tabs);
    tabs->setViewControllersWithTitles({std::make_shared<uikit::UIViewController>()}, {});
    tabs->tabBar()->setFrame({{0, 0}, size});
    return tabs;
  }
  // Reads only the newest engine's events, so after a reload the old instance's events are not
  // counted. Keeps the bodies of SceneState onSceneStateChange events in the order they were sent.
  std::vector<Value> sceneEvents() {
    std::vector<Value> out;
    for (auto& event : engines.back()->events)
      if (event.moduleName == "SceneState" && event.eventName == "onSceneStateChange") out.push_back(event.body);
    return out;
  }
  void listenToScenes() {
    // Subscribes through the module's addListener and drains the queues, so the subscription is in
    // place before the test changes the application state.
    bridge()->callMethod("SceneState", "addListener", Value::array({"onSceneStateChange"}), {}, runtime::Promise());
    runUntilIdle();
  }
  // Builds the body shape of a scene event and of getCurrentState's answer.
  static Value state(const std::string& name, bool carPlay) { return Value{{"state", name}, {"isCarPlay", carPlay}}; }
  static Value insets(double top, double left, double bottom, double right) {
    return Value{{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}};
  }
};

// A 320 × 49 point bar at scale 2 must come back as a 640 × 98 pixel JPEG filled with the parsed
// colour. The bar's own background colour must be the same after every call.
TEST_F(SystemBridgesTest, TheTabBarIsDrawnOnTheColourAtTheScreensScaleAndKeepsItsOwn) {
  ASSERT_EQ(launch("17.0"), 0);
  uikit::UIScreen::mainScreen().setScale(2);
  auto tabs = putTabBar({320, 49});
  const auto own = tabs->tabBar()->backgroundColor();
  struct Case {
    const char* text;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {
      {"#FF0000", {255, 0, 0}},
      {"#12345678", {0x34, 0x56, 0x78}},  // the scanner reads all digits; the low 24 bits make the colour
      {"#zz", {0, 0, 0}},                 // no digits: black
      {"", {0, 0, 0}},
      {"x00ff00", {0, 255, 0}},  // the first character is skipped whatever it is
      {"#0xFF0000", {255, 0, 0}},  // the scanner takes a "0x" or "0X" before the digits
      {"#0X00ff00", {0, 255, 0}},
      {"#0x12345678", {0x34, 0x56, 0x78}},
      {"# 0000FF", {0, 0, 255}},  // and skips white space and newlines before them
      {"#\t\n 0x00FF00", {0, 255, 0}},
      {"#\xC2\xA0" "FF0000", {255, 0, 0}},  // a no-break space is white space too
      {"#0x", {0, 0, 0}},
      {"#0x 00FF00", {0, 0, 0}},  // nothing is skipped after the prefix
      {"#   ", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The promise fulfils with a base64 string holding JPEG data, so each case decodes it twice
    // before it reads a pixel.
    auto settled = callPromise("RNTabBarSnapshot", "makeTabBarSnapshot", Value::array({c.text}));
    ASSERT_TRUE(settled.fulfilled) << c.text;
    ASSERT_TRUE(settled.value.is_string()) << c.text;
    auto jpeg = foundation::base64DecodedData(settled.value.get<std::string>());
    ASSERT_TRUE(jpeg) << c.text;
    auto image = uikit::UIImage::imageWithData(*jpeg);
    ASSERT_TRUE(image) << c.text;
    EXPECT_EQ(image->CGImage()->width(), 640u);
    EXPECT_EQ(image->CGImage()->height(), 98u);
    // Samples the centre pixel, away from the edges, and allows 6 levels per channel for JPEG
    // loss.
    auto pixel = image->CGImage()->rgbaAt(320, 49);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pixel[i], c.rgb[i], 6) << c.text << " component " << i;
    EXPECT_EQ(tabs->tabBar()->backgroundColor(), own) << c.text;
  }
}

// Both a missing tab bar and one of zero height fulfil with null rather than rejecting.
TEST_F(SystemBridgesTest, NoTabBarOrAnEmptyOneGivesNull) {
  ASSERT_EQ(launch("17.0"), 0);
  auto none = callPromise("RNTabBarSnapshot", "makeTabBarSnapshot", Value::array({"#FF0000"}));
  ASSERT_TRUE(none.fulfilled);
  EXPECT_TRUE(none.value.is_null());
  putTabBar({320, 0});
  auto empty = callPromise("RNTabBarSnapshot", "makeTabBarSnapshot", Value::array({"#FF0000"}));
  ASSERT_TRUE(empty.fulfilled);
  EXPECT_TRUE(empty.value.is_null());
}

TEST_F(SystemBridgesTest, InsetsAreThoseOfTheFrontmostControllersView) {
  ASSERT_EQ(launch("17.0"), 0);
  EXPECT_EQ(callPromise("RNSafeAreaInsets", "currentInsets").value, insets(47, 0, 34, 0));

  // A presented controller whose view keeps 20 points off the top and 24 off the bottom.
  auto root = appDelegate()->window->rootViewController();
  auto sheet = std::make_shared<uikit::UIViewController>();
  ASSERT_TRUE(root->presentViewControllerAnimatedCompletion(sheet, true));
  sheet->view()->setFrame({{0, 20}, {390, 800}});
  // The sheet's view starts 20 points down and ends 24 points short of the bottom, so the window's
  // insets shrink: 47 − 20 = 27 and 34 − 24 = 10.
  EXPECT_EQ(callPromise("RNSafeAreaInsets", "currentInsets").value, insets(27, 0, 10, 0));
  appDelegate()->window->setWindowSafeAreaInsets({0, 44, 21, 44});  // landscape
  // With landscape window insets the overlap cannot go below zero: 0 − 20 and 21 − 24 both give 0,
  // while the sides stay at 44.
  EXPECT_EQ(callPromise("RNSafeAreaInsets", "currentInsets").value, insets(0, 44, 0, 44));

  ASSERT_TRUE(sheet->dismissViewControllerAnimatedCompletion(true));
  // Once the sheet is dismissed the root controller is frontmost again, and its full-window view
  // reports the window's insets unchanged.
  EXPECT_EQ(callPromise("RNSafeAreaInsets", "currentInsets").value, insets(0, 44, 21, 44));
}

// On 12.4 the delegate has no window, and the module answers with zeros rather than failing.
TEST_F(SystemBridgesTest, WithoutAWindowTheInsetsAreZero) {
  ASSERT_EQ(launch("12.4"), 0);  // no scenes: the delegate has no window here
  EXPECT_EQ(callPromise("RNSafeAreaInsets", "currentInsets").value, insets(0, 0, 0, 0));
}

// Each notice becomes one event, in order: the CarPlay connection carries isCarPlay true, then
// come background and active. getCurrentState answers active even while the application is in the
// background.
TEST_F(SystemBridgesTest, SceneNoticesBecomeEventsAndTheCurrentStateIsAlwaysActive) {
  ASSERT_EQ(launch("17.0"), 0);
  listenToScenes();
  device.connectCarPlay();
  device.setApplicationState(uikit::UIApplicationState::Background);
  EXPECT_EQ(callPromise("SceneState", "getCurrentState").value, state("active", false));
  device.setApplicationState(uikit::UIApplicationState::Active);
  runUntilIdle();
  EXPECT_EQ(sceneEvents(), (std::vector<Value>{state("connect", true), state("background", false),
                                               state("active", false)}));

  // updateSceneState answers with the same body that it also sends as the newest event.
  auto updated = callPromise("SceneState", "updateSceneState", Value::array({true}));
  EXPECT_EQ(updated.value, state("active", false));
  EXPECT_EQ(sceneEvents().back(), state("active", false));
}

// A reload must drop the old instance's observers, so one background notice gives one event on the
// new engine rather than two.
TEST_F(SystemBridgesTest, AfterAReloadOneNoticeGivesOneEvent) {
  ASSERT_EQ(launch("17.0"), 0);
  listenToScenes();
  bridge()->reload();
  runUntilIdle();
  // The old instance let go of its observers.
  EXPECT_EQ(foundation::NSNotificationCenter::defaultCenter().observerCount(uikit::UISceneDidEnterBackgroundNotification),
            1u);
  listenToScenes();
  device.setApplicationState(uikit::UIApplicationState::Background);
  runUntilIdle();
  EXPECT_EQ(sceneEvents(), std::vector<Value>{state("background", false)});
}

// On 12.4 the storefront is null. From 17.0 on it is the payment queue's country code, and
// clearing that code gives null again.
TEST_F(SystemBridgesTest, TheStorefrontIsTheQueuesFromThirteenOn) {
  ASSERT_EQ(launch("12.4"), 0);
  EXPECT_EQ(callPromise("StoreFront", "getStoreFront").value, nullptr);
  // Clears the first launch so that the app can be launched again at another system version in the
  // same test.
  resetProcess();
  ASSERT_EQ(launch("17.0"), 0);
  EXPECT_EQ(callPromise("StoreFront", "getStoreFront").value, "USA");
  ASSERT_TRUE(storekit::SKPaymentQueue::defaultQueue().setStorefrontCountryCode("FRA"));
  EXPECT_EQ(callPromise("StoreFront", "getStoreFront").value, "FRA");
  // The queue rejects a lower-case two-letter code; the module is not asked again after this.
  EXPECT_FALSE(storekit::SKPaymentQueue::defaultQueue().setStorefrontCountryCode("fr"));
  ASSERT_TRUE(storekit::SKPaymentQueue::defaultQueue().setStorefrontCountryCode(std::nullopt));
  EXPECT_EQ(callPromise("StoreFront", "getStoreFront").value, nullptr);
}

// The view takes the accelerated property without logging an unknown-property message and accepts
// subviews like a plain container.
TEST_F(SystemBridgesTest, TheAccelerationViewIsAContainerThatTakesItsProperty) {
  ASSERT_EQ(launch("17.0"), 0);
  int tag = bridge()->createView("HardwareAccelerationView", Value{{"accelerated", "yes"}}, nullptr);
  ASSERT_NE(tag, 0);
  auto view = bridge()->uiViewForTag(tag);
  ASSERT_TRUE(view);
  view->addSubview(std::make_shared<uikit::UIView>());
  EXPECT_EQ(view->subviews().size(), 1u);
  EXPECT_FALSE(logs->contains("has no property accelerated"));
}

}  // namespace
