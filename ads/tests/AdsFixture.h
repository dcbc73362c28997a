#pragma once
// A fresh process for the ads bridge: an application folder with the given
// Info.plist entries, the ads SDK stand-ins without automatic outcomes, a phone
// window with a root controller, and the runtime driven as the bundle does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ads/IronsourceBanner.h"
#include "ads/RNJSON.h"
#include "ads/RNPreferences.h"
#include "ads/RNRCTEventEmitter.h"
#include "platform/foundation/NSBundle.h"
#include "platform/sdk/CallLog.h"
#include "platform/sdk/Consent.h"
#include "platform/sdk/MobileAds.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/testing/RuntimeHarness.h"

namespace ads_testing {

using foundation::Value;

// A property list of strings, Booleans, integers and nested values.
inline std::string plistValue(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? "<true/>" : "<false/>";
  if (value.is_number_integer()) return "<integer>" + std::to_string(value.get<long long>()) + "</integer>";
  if (value.is_number()) return "<real>" + value.dump() + "</real>";
  if (value.is_array()) {
    std::string out = "<array>";
    for (auto& v : value) out += plistValue(v);
    return out + "</array>";
  }
  if (value.is_object()) {
    std::string out = "<dict>";
    for (auto& [k, v] : value.items()) out += "<key>" + k + "</key>" + plistValue(v);
    return out + "</dict>";
  }
  return "<string>" + value.get<std::string>() + "</string>";
}

// The application delegate keeps the phone window, as the app's does.
class TestAppDelegate : public uikit::UIApplicationDelegate {
 public:
  std::shared_ptr<uikit::UIWindow> window;
  std::shared_ptr<uikit::UIWindow> applicationWindow() const override { return window; }
};

class AdsFixture : public quorvi_testing::TestEnvironment {
 protected:
  AdsFixture() { startProcess(Value::object()); }
  ~AdsFixture() override { endProcess(); }

  // Info.plist with the bundle identifier plus `info`, then a new runtime.
  void startProcess(const Value& info) {
    Value all = info;
    all["CFBundleIdentifier"] = "com.mordozerlin.quorvi";
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" +
                        plistValue(all) + "\n</plist>\n";
    quorvi_testing::writeFile(home.file("Quorvi.app/Info.plist"), plist);
    foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
    RNRCTEventEmitter::shared().resetForNewProcess();
    RNJSON::shared().resetForNewProcess();
    RNPreferences::shared().resetForNewProcess();
    IronsourceBanner::resetForNewProcess();
    seenDeviceEvents_ = 0;
    sdk::resetAllForNewProcess();
    sdk::CallLog::shared().setRecording(true);
    sdk::AdLoads::setAutomatic(false);
    sdk::ConsentInformation::setAutomatic(false);
    uikit::UIScreen::mainScreen().setBounds({{0, 0}, {390, 844}});
    application = std::make_shared<uikit::UIApplication>();
    uikit::UIApplication::setSharedApplication(application);
    window = std::make_shared<uikit::UIWindow>();
    window->setRootViewController(std::make_shared<uikit::UIViewController>());
    window->makeKeyAndVisible();
    appDelegate = std::make_shared<TestAppDelegate>();
    appDelegate->window = window;
    application->setDelegate(appDelegate);
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    // Views the bundle makes are placed in the phone window, as the navigation host does.
    harness->bridge->setRootView(window->rootViewController()->view());
    runUntilIdle();
  }

  void endProcess() {
    if (harness) {
      harness->bridge->invalidate();
      runUntilIdle();
      harness.reset();
    }
    window.reset();
    appDelegate.reset();
    application.reset();
    sdk::resetAllForNewProcess();
    IronsourceBanner::resetForNewProcess();
    uikit::UIApplication::resetForNewProcess();
    RNRCTEventEmitter::shared().resetForNewProcess();
    foundation::NSBundle::setMainBundlePath(".");
  }

  void newProcess(const Value& info) {
    endProcess();
    simulateNewProcess();
    startProcess(info);
  }

  runtime::Settlement call(const std::string& module, const std::string& method, Value args = Value::array()) {
    auto pending = harness->call(module, method, args);
    runUntilIdle();
    EXPECT_TRUE(pending->has_value()) << module << "." << method;
    return pending->value_or(runtime::Settlement{});
  }
  Value resolved(const std::string& module, const std::string& method, Value args = Value::array()) {
    auto s = call(module, method, std::move(args));
    EXPECT_TRUE(s.fulfilled) << method << ": " << s.rejection.code << " " << s.rejection.message;
    return s.value;
  }
  // An async method without result.
  void send(const std::string& module, const std::string& method, Value args = Value::array()) {
    harness->callWithCallbacks(module, method, args, 0);
    runUntilIdle();
  }
  // The controller on top of the phone window's root.
  std::shared_ptr<uikit::UIViewController> topController() const {
    auto c = window->rootViewController();
    while (c && c->presentedViewController()) c = c->presentedViewController();
    return c;
  }
  Value app(const std::string& method, Value args = Value::array()) { return resolved("RNAppModule", method, args); }
  void appSend(const std::string& method, Value args = Value::array()) { send("RNAppModule", method, args); }

  // The device events that reached the bundle since the last call.
  std::vector<Value> takeDeviceEvents() {
    runUntilIdle();
    auto all = harness->deviceEvents();
    std::vector<Value> fresh(all.begin() + static_cast<long>(seenDeviceEvents_), all.end());
    seenDeviceEvents_ = all.size();
    return fresh;
  }

  std::shared_ptr<uikit::UIApplication> application;
  std::shared_ptr<uikit::UIWindow> window;
  std::shared_ptr<TestAppDelegate> appDelegate;
  std::unique_ptr<runtime_testing::RuntimeHarness> harness;

 private:
  size_t seenDeviceEvents_ = 0;
};

}  // namespace ads_testing
