// The car reaches the CarPlay bridge through the hand-off hooks that quorviMain
// fills: with a template scene from 13 on, through the application delegate before.
#include <gtest/gtest.h>

#include "app/tests/AppTestFixture.h"
#include "media/RNCPStore.h"

namespace {

using app_testing::AppTest;
using foundation::Value;

// Each test starts and ends with a cleared shared RNCPStore, so a connection left by one test
// never shows in the next.
class CarPlayConnectionTest : public AppTest {
 protected:
  CarPlayConnectionTest() { media::RNCPStore::sharedManager().reset(); }
  ~CarPlayConnectionTest() override { media::RNCPStore::sharedManager().reset(); }

  // Registers a listener for the named RNCarPlay event through the bridge. It then drains the loop
  // so the registration is in place before the car connects, because events sent earlier would not
  // be recorded.
  void listen(const char* event) {
    bridge()->callMethod("RNCarPlay", "addListener", Value::array({event}), {}, runtime::Promise());
    runUntilIdle();
  }
  // Collects, in the order they were sent, the bodies of every RNCarPlay event with this name
  // across all engines.
  std::vector<Value> events(const std::string& name) const {
    std::vector<Value> out;
    for (auto& engine : engines)
      for (auto& event : engine->events)
        if (event.moduleName == "RNCarPlay" && event.eventName == name) out.push_back(event.body);
    return out;
  }
};

// Runs each test once for every system version given as the parameter.
class CarPlayConnectionOnSystem : public CarPlayConnectionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CarPlayConnectionOnSystem, TheDeviceHandsTheCarToTheBridge) {
  {
    const char* version = GetParam();
    carplay::CPWindow::setNextCar({1280, 720, 3});
    ASSERT_EQ(launch(version), 0);
    runUntilIdle();
    listen("didConnect");
    listen("didDisconnect");
    device.connectCarPlay();
    runUntilIdle();
    auto& store = media::RNCPStore::sharedManager();
    EXPECT_TRUE(store.isConnected());
    ASSERT_TRUE(store.window());
    EXPECT_TRUE(store.interfaceController());
    // The device names the car it connected, with scenes or without.
    EXPECT_EQ(device.carInterface().first, store.interfaceController());
    EXPECT_EQ(device.carInterface().second, store.window());
    // When the device reports a CarPlay scene, the store must also hold that scene's own window
    // and interface controller.
    if (auto scene = device.carPlayScene()) {
      EXPECT_EQ(store.window(), scene->carWindow());
      EXPECT_EQ(store.interfaceController(), scene->interfaceController());
    }
    // The connect event carries the car set by setNextCar as doubles: 1280 wide, 720 high, scale
    // 3. It is sent exactly once.
    EXPECT_EQ(events("didConnect"), (std::vector<Value>{Value{{"width", 1280.0}, {"height", 720.0}, {"scale", 3.0}}}));
    device.disconnectCarPlay();
    runUntilIdle();
    EXPECT_FALSE(store.isConnected());
    EXPECT_EQ(device.carInterface().first, nullptr);
    // Exactly one disconnect event is sent, with an empty object as its body.
    EXPECT_EQ(events("didDisconnect"), (std::vector<Value>{Value::object()}));
  }
}

// The instances are named WithScenes for 17.0 and BeforeScenes for 12.4.
INSTANTIATE_TEST_SUITE_P(Systems, CarPlayConnectionOnSystem, ::testing::Values("17.0", "12.4"),
                         [](const auto& info) { return std::string(info.param) == "17.0" ? "WithScenes" : "BeforeScenes"; });

}  // namespace
