// "AirplayModule" route reports and the "RNAirView" route menu.
#include <gtest/gtest.h>

#include <thread>

#include "media/AirplayModule.h"
#include "media/RNAirView.h"
#include "media/VideoView.h"
#include "platform/avfoundation/AVAudioSession.h"
#include "platform/mediaplayer/MPVolumeView.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/testing/RuntimeHarness.h"

namespace {

using foundation::Value;
using namespace avfoundation;

// Each test starts from one screen and a reset audio session and volume view, with a fresh harness
// already listening for "deviceConnected". The destructor invalidates the bridge and drains queued
// work before dropping the harness, then resets the same shared state, so nothing one test leaves
// behind reaches the next.
class AirplayTest : public quorvi_testing::TestEnvironment {
 protected:
  AirplayTest() {
    AVAudioSession::sharedInstance().reset();
    uikit::UIScreen::setScreenCount(1);
    mediaplayer::MPVolumeView::reset();
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
    harness->listen("AirplayModule", "deviceConnected");
    runUntilIdle();
  }
  ~AirplayTest() override {
    harness->bridge->invalidate();
    runUntilIdle();
    harness.reset();
    AVAudioSession::sharedInstance().reset();
    uikit::UIScreen::setScreenCount(1);
    mediaplayer::MPVolumeView::reset();
  }

  // The call is made with a callback count of 0, and the queue is drained before returning, so the
  // call's reports and registrations can be checked as soon as it returns.
  void callModule(const std::string& module, const std::string& method, Value args = Value::array()) {
    harness->callWithCallbacks(module, method, args, 0);
    runUntilIdle();
  }
  // The list is rebuilt on every call from the harness's recorded events, so comparing its size
  // before and after a step counts the reports that step added.
  std::vector<Value> reports() {
    std::vector<Value> out;
    for (auto& event : harness->eventsNamed("deviceConnected")) out.push_back(event.body);
    return out;
  }
  // Each pair is (port type, name), and the name is passed for both the second and the third field
  // of an output.
  static AVAudioSessionRouteDescription route(std::vector<std::pair<std::string, std::string>> outputs) {
    AVAudioSessionRouteDescription description;
    for (auto& [type, name] : outputs) description.outputs.push_back({type, name, name});
    return description;
  }
  // The center may hold other route-change observers, so tests compare this count with a baseline
  // taken at their start rather than with zero.
  size_t routeObservers() {
    return foundation::NSNotificationCenter::defaultCenter().observerCount(AVAudioSessionRouteChangeNotification);
  }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
};

// The shape of one entry in a report's "devices" array.
Value device(const char* name, const char* type, bool headphones) {
  return {{"deviceName", name}, {"portType", type}, {"isHeadphones", headphones}};
}

// For each case the route and the screen count are set, and then startScan followed by disconnect
// must add exactly one report. In the table, "connected" is true for AirPlay and A2DP outputs and
// false for the speaker, HFP or no outputs. "mirroring" is true only with an AirPlay output and
// two screens: the AirPlay route with one screen gives false, and with two gives true.
// "isHeadphones" is true only for A2DP.
TEST_F(AirplayTest, TheFirstReportDescribesTheRouteAndTheScreens) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> outputs;
    int screens;
    Value devices;
    bool connected, mirroring;
  } cases[] = {
      {"speaker", {{"Speaker", "Speaker"}}, 1, Value::array({device("Speaker", "Speaker", false)}), false, false},
      {"speaker, two screens", {{"Speaker", "Speaker"}}, 2, Value::array({device("Speaker", "Speaker", false)}), false, false},
      {"AirPlay, one screen", {{"AirPlay", "Living Room"}}, 1, Value::array({device("Living Room", "AirPlay", false)}), true, false},
      {"AirPlay, two screens", {{"AirPlay", "Living Room"}}, 2, Value::array({device("Living Room", "AirPlay", false)}), true, true},
      {"A2DP", {{"BluetoothA2DPOutput", "Buds"}}, 1, Value::array({device("Buds", "BluetoothA2DPOutput", true)}), true, false},
      {"HFP, two screens", {{"BluetoothHFP", "Car Kit"}}, 2, Value::array({device("Car Kit", "BluetoothHFP", false)}), false, false},
      {"no outputs", {}, 2, Value::array(), false, false},
      {"A2DP and AirPlay, two screens",
       {{"BluetoothA2DPOutput", "Buds"}, {"AirPlay", "Living Room"}},
       2,
       Value::array({device("Buds", "BluetoothA2DPOutput", true), device("Living Room", "AirPlay", false)}),
       true,
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    AVAudioSession::sharedInstance().changeRoute(route(c.outputs), AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    uikit::UIScreen::setScreenCount(c.screens);
    size_t before = reports().size();
    callModule("AirplayModule", "startScan");
    // Disconnecting at once means the next case's route change is not reported, which keeps the
    // count at before + 1.
    callModule("AirplayModule", "disconnect");
    auto all = reports();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), (Value{{"devices", c.devices}, {"connected", c.connected}, {"mirroring", c.mirroring}}));
  }
}

// Two scans each report once and register once. A change posted from another thread then adds one
// report per registration, reports 3 and 4. After disconnect both registrations are gone, and a
// further change adds nothing.
TEST_F(AirplayTest, EveryScanAddsARegistrationUntilDisconnectRemovesThemAll) {
  size_t baseline = routeObservers();
  callModule("AirplayModule", "startScan");
  callModule("AirplayModule", "startScan");
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(routeObservers(), baseline + 2);
  // A route change posted from another thread reaches both registrations.
  std::thread poster([] {
    AVAudioSession::sharedInstance().changeRoute(route({{"AirPlay", "Kitchen"}}),
                                                 AVAudioSessionRouteChangeReasonNewDeviceAvailable);
  });
  poster.join();
  // The reports are waited for here rather than assumed to be present once the posting thread has
  // joined.
  ASSERT_TRUE(runUntil([&] { return reports().size() == 4; }));
  EXPECT_EQ(reports()[3]["devices"], Value::array({device("Kitchen", "AirPlay", false)}));
  callModule("AirplayModule", "disconnect");
  EXPECT_EQ(routeObservers(), baseline);
  AVAudioSession::sharedInstance().changeRoute(route({{"Speaker", "Speaker"}}), 0);
  runUntilIdle();
  EXPECT_EQ(reports().size(), 4u);
}

// The old instance is kept across the reload so that its registration count can still be read once
// the bridge has replaced it.
TEST_F(AirplayTest, AReloadLeavesNoRegistrationOfTheOldInstance) {
  size_t baseline = routeObservers();
  auto old = harness->bridge->moduleForClass<media::AirplayModule>();
  callModule("AirplayModule", "startScan");
  ASSERT_EQ(routeObservers(), baseline + 1);
  harness->bridge->reload();
  runUntilIdle();
  EXPECT_NE(harness->bridge->moduleForClass<media::AirplayModule>(), old);
  EXPECT_EQ(old->registrationCount(), 0u);
  EXPECT_EQ(routeObservers(), baseline);
  size_t before = reports().size();
  // The new instance has never scanned, so this change must leave the report count where it was.
  AVAudioSession::sharedInstance().changeRoute(route({{"AirPlay", "Den"}}), 0);
  runUntilIdle();
  EXPECT_EQ(reports().size(), before);
}

// create returns the new view's tag, and openMenu sends the node and the count as the two
// arguments of updateFromManager.
class RNAirViewTest : public AirplayTest {
 protected:
  int create(const std::string& component) { return harness->bridge->createView(component, Value::object(), nullptr); }
  void openMenu(Value node, Value count = 0) { callModule("RNAirViewManager", "updateFromManager", {node, count}); }
};

// Each call adds its own volume view instead of reusing one, so two calls leave two children and
// two picker presentations. Each child sits off screen at (-100, -100) with zero size, with its
// slider and route button hidden.
TEST_F(RNAirViewTest, EachMenuAddsOneHiddenVolumeViewAndPressesItsRouteButton) {
  int tag = create("RNAirView");
  ASSERT_GT(tag, 0);
  auto view = std::static_pointer_cast<media::RNAirView>(harness->bridge->viewForTag(tag));
  openMenu(tag, 0);
  openMenu(tag, 17);  // the count changes nothing
  ASSERT_EQ(view->subviews().size(), 2u);
  for (auto& child : view->subviews()) {
    auto volume = std::dynamic_pointer_cast<mediaplayer::MPVolumeView>(child);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->frame(), (coregraphics::CGRect{{-100, -100}, {0, 0}}));
    EXPECT_FALSE(volume->showsVolumeSlider());
    EXPECT_FALSE(volume->showsRouteButton());
  }
  EXPECT_EQ(mediaplayer::MPVolumeView::routePickerPresentationCount(), 2);
  EXPECT_TRUE(logs->contains("[MPVolumeView] route picker shown"));
}

// The nodes tried here are a VideoView's tag, a tag with no view, zero, a negative number, a
// fraction, a string and null. None of them may add a subview or show a picker.
TEST_F(RNAirViewTest, TagsThatNameNoAirViewChangeNothing) {
  int video = create("VideoView");
  ASSERT_GT(video, 0);
  auto videoView = std::static_pointer_cast<media::VideoView>(harness->bridge->viewForTag(video));
  for (Value node : {Value(video), Value(9999), Value(0), Value(-3), Value(1.5), Value("1"), Value(nullptr)}) {
    SCOPED_TRACE(node.dump());
    openMenu(node);
  }
  EXPECT_TRUE(videoView->subviews().empty());
  EXPECT_EQ(mediaplayer::MPVolumeView::routePickerPresentationCount(), 0);
  // Once the runtime is gone, a call that was already on its way does nothing.
  int air = create("RNAirView");
  auto airView = std::static_pointer_cast<media::RNAirView>(harness->bridge->viewForTag(air));
  auto manager = harness->bridge->moduleForName("RNAirViewManager");
  ASSERT_TRUE(manager);
  harness->bridge->invalidate();
  runUntilIdle();
  // The invalidated bridge no longer dispatches calls, so the method's body is invoked directly,
  // with empty callbacks and a default promise.
  manager->methods().at("updateFromManager").body(Value::array({air, 0}), {}, runtime::Promise());
  runUntilIdle();
  EXPECT_TRUE(airView->subviews().empty());
  EXPECT_EQ(mediaplayer::MPVolumeView::routePickerPresentationCount(), 0);
}

TEST_F(RNAirViewTest, AVolumeViewWithoutARouteButtonShowsNoPicker) {
  // Even when the volume view makes no route button, it is still added, as the subview count of 1
  // shows.
  mediaplayer::MPVolumeView::setMakesRouteButton(false);
  int tag = create("RNAirView");
  auto view = std::static_pointer_cast<media::RNAirView>(harness->bridge->viewForTag(tag));
  openMenu(tag);
  EXPECT_EQ(view->subviews().size(), 1u);
  EXPECT_EQ(mediaplayer::MPVolumeView::routePickerPresentationCount(), 0);
}

}  // namespace
