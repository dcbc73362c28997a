/*
 * Builds each test on a freshly reset simulated process. The constructor turns on call recording,
 * resets process-wide singletons, chains a log writer that records bundle-loading lines, installs
 * an engine factory that records each runtime creation, and watches open-URL notifications. Tests
 * then write an application folder, launch quorviMain on the simulated device with an OS version
 * and launch request, and reach the running bridge to call promise methods and collect emitted
 * events. The destructor undoes this in reverse and drains pending work, so nothing leaks into the
 * next test.
 */
#pragma once
// A fresh process on a simulated device: an application folder with Info.plist
// and a bundle, recording engines, and the SDK call log with the bundle
// selection's log lines and the runtime's creation written into it in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/ChunkedDlHandler.h"
#include "app/HandOffHooks.h"
#include "app/LaunchSettings.h"
#include "app/QuorviMain.h"
#include "app/SiriHelper.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/sdk/CallLog.h"
#include "platform/system/Device.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/Bridge.h"
#include "runtime/FileSystemModule.h"
#include "runtime/LinkingManager.h"
#include "runtime/NavigationHost.h"
#include "runtime/ScriptEngine.h"
#include "update/Zerlin.h"

namespace app_testing {

using foundation::NSURL;
using foundation::Value;

inline NSURL url(const std::string& text) {
  auto parsed = NSURL::URLWithString(text);
  // Throws rather than returning an empty URL, so a mistyped literal fails the test at once.
  if (!parsed) throw std::invalid_argument("bad test URL " + text);
  return *parsed;
}

// With no arguments beyond the URL, the activity and source application stay unset, as in a plain
// URL open.
inline simulator::LaunchRequest opened(std::optional<NSURL> url,
                                      std::optional<foundation::NSUserActivity> activity = std::nullopt,
                                      std::optional<std::string> sourceApplication = std::nullopt) {
  simulator::LaunchRequest request;
  request.url = std::move(url);
  request.userActivity = std::move(activity);
  request.sourceApplication = std::move(sourceApplication);
  return request;
}

class AppTest : public quorvi_testing::TestEnvironment {
 protected:
  AppTest() {
    // Recording starts before resetProcess, so the reset calls themselves are recorded too.
    sdk::CallLog::shared().setRecording(true);
    resetProcess();
    // The previous writer is kept and still called, so normal log output continues while
    // bundle-loading lines are also recorded.
    previousWriter_ = foundation::LogSink::setWriter([this](const std::string& line) {
      if (previousWriter_) previousWriter_(line);
      if (line.find("Loading JS bundle from") != std::string::npos)
        sdk::CallLog::shared().record("Log.LoadingJSBundle", {{"line", line}});
    });
    // Each bridge creation records Runtime.create and adds a new recording engine, so a relaunch
    // or reload appears as an extra entry in engines.
    runtime::Bridge::setEngineFactory([this](runtime::Bridge&) {
      sdk::CallLog::shared().record("Runtime.create");
      auto engine = std::make_shared<runtime::RecordingScriptEngine>();
      engines.push_back(engine);
      return std::make_unique<Forwarding>(engine);
    });
    openURLObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
        runtime::kOpenURLNotification, nullptr, nullptr, [this](const foundation::NSNotification& note) {
          // A notification without a url entry adds an empty string, so the count still matches
          // the number of notifications.
          linkedURLs.push_back(note.userInfo.value("url", std::string()));
        });
    // Every test starts with a folder holding only the base Info.plist keys; a test that needs
    // more keys calls writeApplicationFolder again.
    writeApplicationFolder(Value::object());
  }

  ~AppTest() override {
    foundation::NSNotificationCenter::defaultCenter().removeObserver(openURLObserver_);
    runtime::NavigationHost::reset();
    // Queued work is drained after the navigation host is reset and before the process singletons
    // are cleared.
    runUntilIdle();
    resetProcess();
    runtime::Bridge::setEngineFactory(nullptr);
    foundation::LogSink::setWriter(previousWriter_);
  }

  // Static, because the constructor needs it before any member work and the destructor needs it
  // again.
  static void resetProcess() {
    simulator::Device::resetPlatformForNewProcess();
    Zerlin::resetForNewProcess();
    HandOffHooks::reset();
    SiriHelper::resetForNewProcess();
    ChunkedDlHandler::resetForNewProcess();
    foundation::NSURLSession::resetBackgroundSessionsForNewProcess();
    runtime::FileSystemModule::resetForNewProcess();
    runtime::LinkingManager::resetForNewProcess();
  }

  // Info.plist with the bundle identifier and versions plus `extra` string keys.
  void writeApplicationFolder(const Value& extra) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>CFBundleIdentifier</key><string>com.mordozerlin.quorvi</string>\n"
        "<key>CFBundleShortVersionString</key><string>1.0.0</string>\n"
        "<key>CFBundleVersion</key><string>1</string>\n";
    // Each extra entry becomes a string key, so extra must be an object whose values are strings,
    // for example {"SomeKey":"on"}.
    for (auto& [key, value] : extra.items())
      plist += "<key>" + key + "</key><string>" + value.get<std::string>() + "</string>\n";
    plist += "</dict>\n</plist>\n";
    quorvi_testing::writeFile(appFolder() + "/Info.plist", plist);
    quorvi_testing::writeFile(appFolder() + "/main.jsbundle", "// shipped bundle\n");
    // The main bundle is pointed at this folder, so launches read this Info.plist and
    // main.jsbundle.
    foundation::NSBundle::setMainBundlePath(appFolder());
  }
  std::string appFolder() const { return home.file("Quorvi.app"); }
  NSURL shippedBundleURL() const { return NSURL::fileURLWithPath(appFolder() + "/main.jsbundle"); }

  int launch(const std::string& osVersion, simulator::LaunchRequest request = {}) {
    // A version the device refuses fails the expectation, but the process still starts on the
    // previous version.
    EXPECT_TRUE(device.setOSVersion(osVersion));
    return device.startProcess(quorviMain, std::move(request));
  }

  // Null before launch or when the delegate is not an AppDelegate.
  std::shared_ptr<AppDelegate> appDelegate() const {
    auto application = uikit::UIApplication::sharedApplication();
    return std::dynamic_pointer_cast<AppDelegate>(application ? application->delegate() : nullptr);
  }
  std::shared_ptr<runtime::Bridge> bridge() const { return runtime::NavigationHost::getBridge(); }

  // Calls a promise method as the bundle does and runs the queues until it settles.
  runtime::Settlement callPromise(const std::string& module, const std::string& method,
                                  const Value& args = Value::array()) {
    // Held in a shared pointer so the promise callback can store the settlement after callMethod
    // has returned.
    auto result = std::make_shared<std::optional<runtime::Settlement>>();
    auto dispatched = bridge()->callMethod(module, method, args, {},
                                           runtime::Promise([result](runtime::Settlement s) { *result = s; }));
    EXPECT_EQ(dispatched, runtime::Bridge::CallResult::Dispatched);
    runUntilIdle();
    // A promise still pending after the queues are idle is reported as a failure and answered with
    // a default Settlement.
    if (!result->has_value()) {
      ADD_FAILURE() << module << "." << method << " did not settle";
      return {};
    }
    return **result;
  }
  Value bundleInitialURL() {
    auto settlement = callPromise("LinkingHelper", "getInitialURL");
    EXPECT_TRUE(settlement.fulfilled);
    return settlement.value;
  }
  // The bundle starts listening to the linking module's "url" events.
  void listenForLinks() {
    // Passes a promise nobody reads, as the bundle does when it subscribes.
    bridge()->callMethod("LinkingManager", "addListener", Value::array({"url"}), {}, runtime::Promise());
    runUntilIdle();
  }
  std::vector<std::string> urlEvents() const {
    std::vector<std::string> out;
    // Events are gathered across all engines in creation order, so URLs delivered before and after
    // a reload both appear.
    for (auto& engine : engines)
      for (auto& event : engine->events)
        if (event.moduleName == "LinkingManager" && event.eventName == "url")
          out.push_back(event.body.value("url", std::string()));
    return out;
  }

  simulator::Device device;
  std::vector<std::shared_ptr<runtime::RecordingScriptEngine>> engines;
  // Filled by the open-URL observer, whether or not the bundle listens.
  std::vector<std::string> linkedURLs;  // every URL the linking module was given

 private:
  // The bridge owns this wrapper and may destroy it, while the fixture's engines vector shares the
  // recording engine inside it, so recorded events stay readable after the runtime is gone.
  class Forwarding : public runtime::ScriptEngine {
   public:
    explicit Forwarding(std::shared_ptr<runtime::RecordingScriptEngine> inner) : inner_(std::move(inner)) {}
    void loadBundle(const NSURL& u, const std::string& source) override { inner_->loadBundle(u, source); }
    void emitEvent(const std::string& m, const std::string& e, const Value& b) override { inner_->emitEvent(m, e, b); }
    void invalidate() override { inner_->invalidate(); }

   private:
    std::shared_ptr<runtime::RecordingScriptEngine> inner_;
  };

  // Restored by the destructor, so tests do not stack writers.
  foundation::LogSink::Writer previousWriter_;
  foundation::NSNotificationCenter::ObserverToken openURLObserver_;
};

}  // namespace app_testing
