/*
 * Runs simulator::Device through launches and deliveries on systems with scenes ("13.0", "17") and
 * without them ("12.4"), and checks the order of the delegate callbacks the application sees. The
 * recording delegates turn each callback into one line in a global event list through note, which
 * also checks that the callback ran on the main queue. Each test compares that list with the
 * sequence it expects. The fixture resets the platform, clears the events and registers both
 * recording classes by name, so that UIApplicationMain and the scene configuration can create
 * them. The threaded test runs without the fixture: its main loop keeps running until a main-queue
 * task calls stop.
 */
#include <gtest/gtest.h>

#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/sdk/CallLog.h"
#include "platform/system/Device.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIClassRegistry.h"
#include "platform/uikit/UIWindow.h"

using foundation::NSURL;
using foundation::Value;

namespace {

// Shared by every recording delegate and cleared between phases of a test, so each expectation
// sees only the deliveries made after the last clear.
std::vector<std::string> gEvents;

// Every recorded callback must arrive on the main queue; a delivery from another thread fails the
// test but is still recorded, so the sequence check stays readable.
void note(const std::string& event) {
  EXPECT_TRUE(dispatch::Queue::main()->isCurrent()) << event << " off the main queue";
  gEvents.push_back(event);
}

// One class serves both the phone window scene and the CarPlay template scene; the session role
// written into the "connect" line tells them apart.
class RecordingSceneDelegate : public uikit::UIResponder,
                               public uikit::UIWindowSceneDelegate,
                               public carplay::CPTemplateApplicationSceneDelegate {
 public:
  void sceneWillConnectToSessionOptions(const std::shared_ptr<uikit::UIScene>& scene,
                                        const std::shared_ptr<uikit::UISceneSession>& session,
                                        const uikit::UISceneConnectionOptions& options) override {
    std::string text = "connect " + session->role();
    for (auto& context : options.URLContexts) text += " url=" + context.URL.absoluteString();
    for (auto& activity : options.userActivities) text += " activity=" + activity.webpageURL->absoluteString();
    note(text);
    // A window is made only when the scene is a UIWindowScene; the first test later checks that it
    // became key and is the scene's only window.
    if (auto windowScene = std::dynamic_pointer_cast<uikit::UIWindowScene>(scene)) {
      window_ = std::make_shared<uikit::UIWindow>(windowScene);
      window_->makeKeyAndVisible();
    }
  }
  void sceneDidBecomeActive(const std::shared_ptr<uikit::UIScene>&) override { note("scene active"); }
  void sceneDidDisconnect(const std::shared_ptr<uikit::UIScene>&) override { note("scene disconnect"); }
  void sceneOpenURLContexts(const std::shared_ptr<uikit::UIScene>&,
                            const std::vector<uikit::UIOpenURLContext>& contexts) override {
    // Records the first context's URL and its options as JSON, e.g.
    // {"sourceApplication":"com.apple.mobilesafari"}, which shows that the source application
    // passed through.
    note("scene open " + contexts.at(0).URL.absoluteString() + " " + contexts.at(0).options.dump());
  }
  void sceneContinueUserActivity(const std::shared_ptr<uikit::UIScene>&, const foundation::NSUserActivity& a) override {
    note("scene activity " + a.webpageURL->absoluteString());
  }
  void templateApplicationSceneDidConnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>& scene,
      const std::shared_ptr<carplay::CPInterfaceController>& controller) override {
    // " ok" is added only when the scene already has its car window and the controller handed in
    // is the scene's own interface controller, so "car connect ok" checks both before the
    // callback.
    note(std::string("car connect") + (scene->carWindow() && controller == scene->interfaceController() ? " ok" : ""));
  }
  void templateApplicationSceneDidDisconnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>&,
      const std::shared_ptr<carplay::CPInterfaceController>&) override {
    note("car disconnect");
  }
  std::shared_ptr<uikit::UIWindow> window() const override { return window_; }

 private:
  std::shared_ptr<uikit::UIWindow> window_;
};

// Also the notification center's delegate, but only after it registers itself at launch.
class RecordingAppDelegate : public uikit::UIResponder,
                             public uikit::UIApplicationDelegate,
                             public usernotifications::UNUserNotificationCenterDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(uikit::UIApplication*, const Value& options) override {
    note("launch " + options.dump());
    // Registering here means a test that never launches has no notification delegate, so
    // deliverForegroundNotification answers nullopt.
    usernotifications::UNUserNotificationCenter::currentNotificationCenter().setDelegate(
        std::dynamic_pointer_cast<RecordingAppDelegate>(shared_from_this()));
    // A hook for the threaded test, which uses it to schedule main-queue work from inside the
    // launch.
    if (onLaunch) onLaunch();
    return true;
  }
  uikit::UISceneConfiguration applicationConfigurationForConnectingSceneSessionOptions(
      uikit::UIApplication*, const std::shared_ptr<uikit::UISceneSession>& session,
      const uikit::UISceneConnectionOptions&) override {
    note("configure " + session->role());
    // The name "Test" is what the first test reads back from the scene session's configuration.
    uikit::UISceneConfiguration configuration("Test", session->role());
    // Taken from the static field, so UnknownClassNamesAreReported can name a class that was never
    // registered.
    configuration.setDelegateClassName(sceneDelegateClass);
    return configuration;
  }
  bool applicationOpenURLOptions(uikit::UIApplication*, const NSURL& url, const Value& options) override {
    note("app open " + url.absoluteString() + " " + options.dump());
    return true;
  }
  bool applicationContinueUserActivityRestorationHandler(uikit::UIApplication*, const foundation::NSUserActivity& a,
                                                         RestorationHandler) override {
    note("app activity " + a.webpageURL->absoluteString());
    return true;
  }
  void applicationDidConnectCarInterfaceControllerToWindow(uikit::UIApplication*,
                                                           const std::shared_ptr<carplay::CPInterfaceController>& c,
                                                           const std::shared_ptr<carplay::CPWindow>& w) override {
    note(std::string("app car connect") + (c && w ? " ok" : ""));
  }
  void applicationDidDisconnectCarInterfaceControllerFromWindow(uikit::UIApplication*,
                                                                const std::shared_ptr<carplay::CPInterfaceController>&,
                                                                const std::shared_ptr<carplay::CPWindow>&) override {
    note("app car disconnect");
  }
  void userNotificationCenterWillPresentNotificationWithCompletionHandler(
      usernotifications::UNUserNotificationCenter&, const usernotifications::UNNotification& n,
      PresentationHandler handler) override {
    note("present " + n.request.identifier);
    // The first test expects Banner back from deliverForegroundNotification, so only this first
    // call to the handler may count.
    handler(usernotifications::UNNotificationPresentationOptionBanner);
    handler(usernotifications::UNNotificationPresentationOptionNone);  // a second answer is ignored
  }
  // Inline statics outlive each test, which is why the fixture resets both of them before every
  // test.
  static inline std::string sceneDelegateClass = "RecordingSceneDelegate";
  static inline std::function<void()> onLaunch;
};

// The entry point the device runs: no principal class and the recording delegate's registered
// name, which UIApplicationMain looks up in the class registry.
int entry(int argc, char** argv) {
  return uikit::UIApplicationMain(argc, argv, std::nullopt, std::string("RecordingAppDelegate"));
}

class DeviceTest : public quorvi_testing::TestEnvironment {
 protected:
  DeviceTest() {
    simulator::Device::resetPlatformForNewProcess();
    gEvents.clear();
    uikit::UIClassRegistry::registerClass<RecordingAppDelegate>("RecordingAppDelegate");
    uikit::UIClassRegistry::registerClass<RecordingSceneDelegate>("RecordingSceneDelegate");
    RecordingAppDelegate::sceneDelegateClass = "RecordingSceneDelegate";
    RecordingAppDelegate::onLaunch = nullptr;
  }
  // Resetting again on teardown keeps application and platform state from leaking into the next
  // test.
  ~DeviceTest() override { simulator::Device::resetPlatformForNewProcess(); }

  // A launch request carrying a scheme URL, a browsing-web activity with a universal link, and a
  // source application.
  static simulator::LaunchRequest opened(const std::string& url, const std::string& link) {
    simulator::LaunchRequest request;
    request.url = NSURL::URLWithString(url);
    request.userActivity = foundation::NSUserActivity{foundation::NSUserActivityTypeBrowsingWeb,
                                                      NSURL::URLWithString(link)};
    request.sourceApplication = "com.example.source";
    return request;
  }
  simulator::Device device;
};

// On 13.0 the launch options are empty ("{}"): the URL and the activity reach the scene's
// connection options instead of the application delegate.
TEST_F(DeviceTest, WithScenesTheLaunchConnectsThePhoneSceneWithTheURLAndActivity) {
  ASSERT_TRUE(device.setOSVersion("13.0"));
  ASSERT_EQ(device.startProcess(entry, opened("quorvimusic://a", "https://l.ink/b")), 0);
  const std::vector<std::string> expected = {
      "launch {}",
      "configure UIWindowSceneSessionRoleApplication",
      "connect UIWindowSceneSessionRoleApplication url=quorvimusic://a activity=https://l.ink/b",
      "scene active",
  };
  EXPECT_EQ(gEvents, expected);
  auto application = device.application();
  ASSERT_TRUE(application);
  EXPECT_EQ(application, uikit::UIApplication::sharedApplication());
  EXPECT_EQ(application->applicationState(), uikit::UIApplicationState::Active);
  auto scene = device.phoneScene();
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->session()->configuration()->name(), "Test");
  EXPECT_EQ(scene->activationState(), uikit::UISceneActivationState::ForegroundActive);
  EXPECT_EQ(application->connectedScenes().size(), 1u);
  auto window = std::dynamic_pointer_cast<uikit::UIWindowSceneDelegate>(scene->delegate())->window();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(scene->windows(), std::vector<std::shared_ptr<uikit::UIWindow>>{window});

  gEvents.clear();
  // After launch the opened URL goes to the scene delegate, and the source application shows up in
  // the context's options.
  EXPECT_TRUE(device.openURL(*NSURL::URLWithString("quorvimusic://later"), "com.apple.mobilesafari"));
  EXPECT_TRUE(device.continueUserActivity({foundation::NSUserActivityTypeBrowsingWeb, NSURL::URLWithString("https://l.ink/c")}));
  usernotifications::UNNotification notification{{"n1", {}}, 0};
  EXPECT_EQ(device.deliverForegroundNotification(notification),
            static_cast<unsigned long>(usernotifications::UNNotificationPresentationOptionBanner));
  // The second connect adds no events, so the expected list has exactly one configure/connect pair
  // for the CarPlay role.
  device.connectCarPlay();
  device.connectCarPlay();  // already connected: nothing
  device.disconnectCarPlay();
  // Disconnecting the car produces both the car's interface disconnect and the template scene's
  // own disconnect, in that order.
  EXPECT_EQ(gEvents, (std::vector<std::string>{
                         "scene open quorvimusic://later {\"sourceApplication\":\"com.apple.mobilesafari\"}",
                         "scene activity https://l.ink/c",
                         "present n1",
                         "configure CPTemplateApplicationSceneSessionRoleApplication",
                         "connect CPTemplateApplicationSceneSessionRoleApplication",
                         "car connect ok",
                         "car disconnect",
                         "scene disconnect",
                     }));
  EXPECT_FALSE(device.isCarPlayConnected());
}

// On 12.4 there are no scenes: the launch options hold the URL, the source application and the
// activity type, then the delegate's own open and continue handlers are called.
TEST_F(DeviceTest, WithoutScenesTheApplicationDelegateGetsTheLaunchURLAndActivity) {
  ASSERT_TRUE(device.setOSVersion("12.4"));
  ASSERT_EQ(device.startProcess(entry, opened("quorvimusic://a", "https://l.ink/b")), 0);
  EXPECT_EQ(gEvents, (std::vector<std::string>{
                         "launch {\"UIApplicationLaunchOptionsSourceApplicationKey\":\"com.example.source\","
                         "\"UIApplicationLaunchOptionsURLKey\":\"quorvimusic://a\","
                         "\"UIApplicationLaunchOptionsUserActivityTypeKey\":\"NSUserActivityTypeBrowsingWeb\"}",
                         "app open quorvimusic://a {\"UIApplicationOpenURLOptionsSourceApplicationKey\":\"com.example.source\"}",
                         "app activity https://l.ink/b",
                     }));
  EXPECT_EQ(device.phoneScene(), nullptr);
  gEvents.clear();
  // With no source application the URL options are an empty object.
  EXPECT_TRUE(device.openURL(*NSURL::URLWithString("quorvimusic://later")));
  device.connectCarPlay();
  // Before 13 the car is still reported as connected, but through the application delegate's
  // car-interface handlers, with no template scene.
  EXPECT_EQ(device.carPlayScene(), nullptr);
  EXPECT_TRUE(device.isCarPlayConnected());
  device.disconnectCarPlay();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"app open quorvimusic://later {}", "app car connect ok",
                                                "app car disconnect"}));
}

TEST_F(DeviceTest, UnknownClassNamesAreReported) {
  // An unknown principal class or delegate class makes UIApplicationMain return 1 and log the
  // name.
  EXPECT_EQ(uikit::UIApplicationMain(0, nullptr, std::string("NoSuchApplication"), std::nullopt), 1);
  EXPECT_TRUE(logs->contains("No class named NoSuchApplication is loaded."));
  EXPECT_EQ(uikit::UIApplicationMain(0, nullptr, std::nullopt, std::string("NoSuchDelegate")), 1);
  EXPECT_TRUE(logs->contains("No delegate class named NoSuchDelegate is loaded."));

  RecordingAppDelegate::sceneDelegateClass = "NoSuchSceneDelegate";
  // "17" is a valid version with no minor part.
  ASSERT_TRUE(device.setOSVersion("17"));
  ASSERT_EQ(device.startProcess(entry), 0);
  ASSERT_TRUE(device.phoneScene());
  // The scene still connects, but with no delegate, and the missing class is logged.
  EXPECT_EQ(device.phoneScene()->delegate(), nullptr);
  EXPECT_TRUE(logs->contains("The scene delegate class NoSuchSceneDelegate is not loaded"));
  // With no scene delegate, nobody takes the URL, so openURL answers false.
  EXPECT_FALSE(device.openURL(*NSURL::URLWithString("quorvimusic://x")));
}

// No process was started, so no notification delegate is set and no presentation options come
// back.
TEST_F(DeviceTest, ANotificationWithoutADelegateIsNotPresented) {
  usernotifications::UNNotification notification{{"n", {}}, 0};
  EXPECT_EQ(device.deliverForegroundNotification(notification), std::nullopt);
}

TEST_F(DeviceTest, OpenedURLsOfTheApplicationReachTheSystem) {
  ASSERT_EQ(device.startProcess(entry), 0);
  std::optional<bool> opened;
  device.application()->openURL(*NSURL::URLWithString("https://example.com/help"), Value::object(),
                                [&](bool success) { opened = success; });
  // Without a threaded executor the main loop returns at once, so the test drains the queues
  // itself before it reads the completion result.
  runUntilIdle();
  EXPECT_EQ(opened, true);
  ASSERT_EQ(device.externallyOpenedURLs().size(), 1u);
  EXPECT_EQ(device.externallyOpenedURLs()[0].absoluteString(), "https://example.com/help");
}

// The host's loop: the process runs until something stops the device.
TEST(DeviceThreadedTest, TheMainLoopRunsMainQueueWorkUntilStopped) {
  // Not a fixture test: it does the resets and registrations by hand, and resets the platform and
  // clears the global executor at the end.
  simulator::Device::resetPlatformForNewProcess();
  gEvents.clear();
  uikit::UIClassRegistry::registerClass<RecordingAppDelegate>("RecordingAppDelegate");
  uikit::UIClassRegistry::registerClass<RecordingSceneDelegate>("RecordingSceneDelegate");
  auto executor = std::make_shared<dispatch::ThreadedExecutor>();
  dispatch::setExecutor(executor);
  simulator::Device device;
  device.useThreadedExecutor(executor);
  bool ranOnMain = false;
  // The launch hook hops to a global queue and back to the main queue, so ranOnMain shows that
  // work posted from another thread runs on the device's main loop. The stop call is what lets
  // startProcess return.
  RecordingAppDelegate::onLaunch = [&] {
    dispatch::Queue::global()->async([&] {
      dispatch::Queue::main()->async([&] {
        ranOnMain = dispatch::Queue::main()->isCurrent();
        device.stop();
      });
    });
  };
  // Blocks until stop ends the loop, which keeps the by-reference captures of locals valid for the
  // whole run.
  EXPECT_EQ(device.startProcess(entry), 0);
  EXPECT_TRUE(ranOnMain);
  RecordingAppDelegate::onLaunch = nullptr;
  simulator::Device::resetPlatformForNewProcess();
  dispatch::setExecutor(nullptr);
}

}  // namespace
