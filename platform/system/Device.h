#pragma once
// The device simulator: plays the system's side of the application's life. It
// starts the process (entry -> UIApplicationMain -> the delegate's launch),
// connects the phone scene on systems with scenes (13 and later) or uses the
// application delegate's own handlers (12.x), and delivers opened URLs, user
// activities, foreground notifications, CarPlay connections and background
// URL-session wake-ups. Every delivery runs on the main queue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserActivity.h"
#include "platform/intents/INPlayMediaIntent.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScene.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace simulator {

// How the process is opened.
// What Siri got for a play-media request.
struct PlayMediaOutcome {
  bool handler = false;  // the application offered a play-media handler
  std::vector<std::shared_ptr<intents::INMediaItem>> items;  // the successfully resolved items
  std::optional<intents::INPlayMediaIntentResponseCode> code;  // the handling step's answer
};

struct LaunchRequest {
  std::optional<foundation::NSURL> url;                    // a URL of the application's scheme
  std::optional<foundation::NSUserActivity> userActivity;  // a universal link
  std::optional<std::string> sourceApplication;
};

class Device {
 public:
  using ProcessEntry = std::function<int(int argc, char** argv)>;

  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // "12.4", "13", "17.2", ...; false (unchanged) for a malformed version.
  bool setOSVersion(const std::string& version);
  std::string osVersion() const;
  bool supportsScenes() const;

  // The host: the main loop is the threaded executor's, until stop().
  void useThreadedExecutor(std::shared_ptr<dispatch::ThreadedExecutor> executor);
  // Ends the main loop (safe from any thread); startProcess then returns.
  void stop();

  // Runs the process entry with the arguments. Without a threaded executor the
  // main loop returns at once, and the test drives the queues itself.
  int startProcess(ProcessEntry entry, LaunchRequest request = {},
                   std::vector<std::string> arguments = {"Quorvi"});

  std::shared_ptr<uikit::UIApplication> application() const;
  std::shared_ptr<uikit::UIWindowScene> phoneScene() const;
  std::shared_ptr<carplay::CPTemplateApplicationScene> carPlayScene() const;

  // A URL opened from another application; answers whether the application took it.
  bool openURL(const foundation::NSURL& url, const std::optional<std::string>& sourceApplication = std::nullopt);
  // A universal link or handed-off activity; answers whether the application took it.
  bool continueUserActivity(const foundation::NSUserActivity& activity);
  // The presentation options the delegate answered with, or nullopt when it did not answer.
  std::optional<unsigned long> deliverForegroundNotification(const usernotifications::UNNotification& notification);
  // The car: a template scene with 13 and later, the delegate's car-interface requests before.
  void connectCarPlay();
  void disconnectCarPlay();
  bool isCarPlayConnected() const;
  // The connected car's interface controller and window; both null without a car.
  std::pair<std::shared_ptr<carplay::CPInterfaceController>, std::shared_ptr<carplay::CPWindow>> carInterface() const;
  // The system woke the app for a background URL session: the delegate gets the
  // handler, then the session (when it lives) delivers its events.
  void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completionHandler);
  // Siri asks the app to play (14 and later): the delegate is asked for a handler,
  // which resolves the media items and then handles the intent. The completion runs
  // once, on the main queue; without a handler (or before 14) at once.
  void requestPlayMedia(const std::shared_ptr<intents::INPlayMediaIntent>& intent,
                        std::function<void(PlayMediaOutcome)> completion);
  // The phone scene again, after disconnectPhoneScene (systems with scenes).
  void connectPhoneScene(const LaunchRequest& request = {});
  void disconnectPhoneScene();

  // Moves the application to the foreground or the background one step at a time, as
  // the system does: the scene's or the application delegate's callbacks, the scene
  // notices and the application's notifications. Answers the state reached; false in
  // `moved` when the application is not running.
  uikit::UIApplicationState setApplicationState(uikit::UIApplicationState target, bool* moved = nullptr);

  // URLs that the application asked the system to open elsewhere.
  std::vector<foundation::NSURL> externallyOpenedURLs() const;

  // Forgets the application and the platform stand-ins' state, as a new process.
  static void resetPlatformForNewProcess();

 private:
  class System;
  friend class System;

  foundation::Value launchOptions() const;
  void didFinishLaunching(const std::shared_ptr<uikit::UIApplication>& application);
  int runMainLoop();
  void connectPhoneSceneOnMain(const LaunchRequest& request);
  std::shared_ptr<uikit::UISceneDelegate> sceneDelegateFor(const std::shared_ptr<uikit::UISceneSession>& session,
                                                           const uikit::UISceneConnectionOptions& options);
  // Runs the work as a main-queue task: inline when already there or before a
  // main loop runs, else synchronously on the running loop.
  void onMain(const std::function<void()>& work);

  mutable std::mutex mutex_;
  LaunchRequest launch_;
  std::shared_ptr<dispatch::ThreadedExecutor> threaded_;
  bool loopRunning_ = false;
  bool stopRequested_ = false;
  std::shared_ptr<uikit::UIApplication> application_;
  std::shared_ptr<uikit::UIWindowScene> phoneScene_;
  std::shared_ptr<carplay::CPTemplateApplicationScene> carPlayScene_;
  std::shared_ptr<carplay::CPInterfaceController> legacyCarController_;
  std::shared_ptr<carplay::CPWindow> legacyCarWindow_;
  std::vector<foundation::NSURL> externallyOpened_;
  int sessions_ = 0;
};

}  // namespace simulator
