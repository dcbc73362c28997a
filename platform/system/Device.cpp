/*
 * Simulates the host system around one app process. startProcess stores the launch request,
 * installs a System adapter as the UIKit application system and runs the entry point under a
 * main-queue scope; UIApplicationMain then calls back into launchOptions, didFinishLaunching and
 * runMainLoop. After launch, each outside event (URLs, user activities, notifications, CarPlay,
 * background sessions, play-media intents, state changes) runs through onMain. It goes to the
 * scene delegate when supportsScenes holds and to the application delegate otherwise. mutex_
 * guards the stored application, scenes, launch request and flags, and is taken around reads and
 * swaps of them rather than around delegate calls.
 */
#include "platform/system/Device.h"

#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/NSUUID.h"
#include "platform/mediaplayer/MPVolumeView.h"
#include "platform/mediaplayer/MPPlayableContentManager.h"
#include "platform/sdk/CallLog.h"
#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageDownloader.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/uikit/UIClassRegistry.h"
#include "platform/uikit/UIScreen.h"

namespace simulator {

// The face the device shows to UIApplicationMain.
class Device::System : public uikit::UIApplicationSystem {
 public:
  // Holds a raw pointer, so the Device must outlive its use as the application system; the Device
  // destructor uninstalls it when it is still the installed system.
  explicit System(Device* device) : device_(device) {}
  foundation::Value launchOptions() override { return device_->launchOptions(); }
  void applicationDidFinishLaunching(const std::shared_ptr<uikit::UIApplication>& application) override {
    device_->didFinishLaunching(application);
  }
  int runMainLoop() override { return device_->runMainLoop(); }

 private:
  Device* device_;
};

Device::Device() = default;

Device::~Device() {
  // Checks only the type, so an application system of another kind is left installed.
  if (auto system = uikit::applicationSystem(); system && dynamic_cast<System*>(system.get()))
    uikit::setApplicationSystem(nullptr);
}

bool Device::setOSVersion(const std::string& version) {
  // Returns whether NSProcessInfo accepted the string; the stored version then decides
  // supportsScenes and the 14.0.0 check in requestPlayMedia.
  return foundation::NSProcessInfo::setOperatingSystemVersion(version);
}

std::string Device::osVersion() const {
  auto v = foundation::NSProcessInfo::operatingSystemVersion();
  // Joins the three parts with dots, so version 13.0.0 comes back as "13.0.0".
  return std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) + "." + std::to_string(v.patchVersion);
}

bool Device::supportsScenes() const {
  // This one check chooses between the scene path and the application-delegate path in every
  // method below.
  return foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({13, 0, 0});
}

void Device::useThreadedExecutor(std::shared_ptr<dispatch::ThreadedExecutor> executor) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an executor, runMainLoop returns 0 at once and onMain runs its work inline on the
  // caller's thread.
  threaded_ = std::move(executor);
}

void Device::stop() {
  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    // The executor is copied out so that stop() is called after mutex_ is released.
    executor = threaded_;
  }
  if (executor) executor->stop();
}

int Device::startProcess(ProcessEntry entry, LaunchRequest request, std::vector<std::string> arguments) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the System is installed, so the launchOptions and didFinishLaunching callbacks
    // made from inside entry see this request.
    launch_ = std::move(request);
  }
  uikit::setApplicationSystem(std::make_shared<System>(this));
  std::vector<char*> argv;
  // argv points into the strings of arguments, which lives until entry returns; the trailing
  // nullptr follows the C convention and is not counted in argc.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The process starts on the main thread.
  dispatch::CurrentQueueScope scope(dispatch::Queue::main().get());
  return entry(static_cast<int>(arguments.size()), argv.data());
}

foundation::Value Device::launchOptions() const {
  // The lock is held while the options are built, since they read launch_.
  std::lock_guard<std::mutex> lock(mutex_);
  auto options = foundation::Value::object();
  // With scenes the launch URL and activity go to the scene, not the launch options.
  if (supportsScenes()) return options;
  // The URL is passed as its absoluteString text.
  if (launch_.url) options[uikit::UIApplicationLaunchOptionsURLKey] = launch_.url->absoluteString();
  if (launch_.sourceApplication) options[uikit::UIApplicationLaunchOptionsSourceApplicationKey] = *launch_.sourceApplication;
  if (launch_.userActivity)
    options[uikit::UIApplicationLaunchOptionsUserActivityTypeKey] = launch_.userActivity->activityType;
  return options;
}

void Device::didFinishLaunching(const std::shared_ptr<uikit::UIApplication>& application) {
  LaunchRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    application_ = application;
    // The request is copied under the lock so the delegate calls below work on a snapshot.
    request = launch_;
  }
  // Records every URL the app asks to open and reports each as opened; externallyOpenedURLs
  // returns them.
  application->setOpenURLHandler([this](const foundation::NSURL& url, const foundation::Value&) {
    std::lock_guard<std::mutex> lock(mutex_);
    externallyOpened_.push_back(url);
    return true;
  });
  if (supportsScenes()) {
    // Calls the OnMain variant directly, so connectPhoneScene's checks for an existing scene are
    // skipped at launch.
    connectPhoneSceneOnMain(request);
    application->setApplicationState(uikit::UIApplicationState::Active);
    return;
  }
  // Without scenes the delegate gets the launch URL and activity after launching.
  auto delegate = application->delegate();
  // Order without scenes: open the URL, continue the activity, become Active, then tell the
  // delegate it became active.
  if (delegate && request.url) {
    auto options = foundation::Value::object();
    if (request.sourceApplication) options[uikit::UIApplicationOpenURLOptionsSourceApplicationKey] = *request.sourceApplication;
    delegate->applicationOpenURLOptions(application.get(), *request.url, options);
  }
  if (delegate && request.userActivity)
    delegate->applicationContinueUserActivityRestorationHandler(application.get(), *request.userActivity,
                                                                [](const std::vector<std::shared_ptr<void>>&) {});
  application->setApplicationState(uikit::UIApplicationState::Active);
  if (delegate) delegate->applicationDidBecomeActive(application.get());
}

int Device::runMainLoop() {
  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    executor = threaded_;
    // No executor means no loop: returns 0 without setting loopRunning_.
    if (!executor) return 0;
    // While this is true, onMain sends work to the executor's loop and waits.
    loopRunning_ = true;
  }
  // The loop runs its own tasks as main-queue tasks; the launch scope is left behind.
  {
    dispatch::CurrentQueueScope outside(nullptr);
    executor->runMainLoop();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  loopRunning_ = false;
  return 0;
}

// With the loop running, or already on the main queue, work goes through runOnMainAndWait.
// Otherwise nothing serves the main queue, so work runs inline under a main-queue scope. In both
// paths onMain returns only after work has run, which lets callers capture locals by reference.
void Device::onMain(const std::function<void()>& work) {
  auto main = dispatch::Queue::main();
  bool running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = loopRunning_;
  }
  if (running || main->isCurrent()) {
    dispatch::runOnMainAndWait(work);
  } else {
    dispatch::CurrentQueueScope scope(main.get());
    work();
  }
}

std::shared_ptr<uikit::UISceneDelegate> Device::sceneDelegateFor(const std::shared_ptr<uikit::UISceneSession>& session,
                                                                  const uikit::UISceneConnectionOptions& options) {
  // Without an application or its delegate, a configuration named "Default Configuration" with the
  // session's role is used.
  auto application = this->application();
  auto delegate = application ? application->delegate() : nullptr;
  auto configuration = delegate ? delegate->applicationConfigurationForConnectingSceneSessionOptions(
                                      application.get(), session, options)
                                : uikit::UISceneConfiguration("Default Configuration", session->role());
  // The configuration is stored on the session before the delegate is made.
  session->setConfiguration(configuration);
  // No delegate class name means the scene has no delegate, with nothing logged.
  if (!configuration.delegateClassName()) return nullptr;
  auto sceneDelegate = uikit::createInstanceOfClass<uikit::UISceneDelegate>(*configuration.delegateClassName());
  // A class name that createInstanceOfClass cannot build is logged and null is returned.
  if (!sceneDelegate)
    foundation::NSLog("[UIKit] The scene delegate class " + *configuration.delegateClassName() +
                      " is not loaded; the scene has no delegate.");
  return sceneDelegate;
}

void Device::connectPhoneScene(const LaunchRequest& request) {
  // The request is captured by reference, which holds because onMain waits for the work.
  onMain([&] {
    // A no-op without an application, without scene support, or when a phone scene is already
    // connected.
    if (!application() || !supportsScenes() || phoneScene()) return;
    connectPhoneSceneOnMain(request);
  });
}

void Device::connectPhoneSceneOnMain(const LaunchRequest& request) {
  // Carries the launch URL, with its sourceApplication, and the user activity into the scene's
  // connection options, matching what launchOptions leaves out.
  uikit::UISceneConnectionOptions options;
  if (request.url) {
    auto contextOptions = foundation::Value::object();
    if (request.sourceApplication) contextOptions["sourceApplication"] = *request.sourceApplication;
    options.URLContexts.push_back(uikit::UIOpenURLContext{*request.url, contextOptions});
  }
  if (request.userActivity) options.userActivities.push_back(*request.userActivity);
  options.sourceApplication = request.sourceApplication;

  // Each connection gets a fresh session identified by a new UUID string.
  auto session = std::make_shared<uikit::UISceneSession>(uikit::UIWindowSceneSessionRoleApplication,
                                                         foundation::NSUUID::UUIDString());
  auto sceneDelegate = sceneDelegateFor(session, options);
  auto scene = std::make_shared<uikit::UIWindowScene>(session);
  scene->setDelegate(sceneDelegate);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the delegate callbacks, so phoneScene() already returns this scene while they
    // run.
    phoneScene_ = scene;
  }
  if (auto application = this->application()) application->addConnectedScene(scene);
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  // The notification is posted before the delegate hears of the connection, and the activation
  // state steps ForegroundInactive then ForegroundActive with a callback at each step.
  center.postNotificationName(uikit::UISceneWillConnectNotification, static_cast<const uikit::UIScene*>(scene.get()));
  if (sceneDelegate) sceneDelegate->sceneWillConnectToSessionOptions(scene, session, options);
  scene->setActivationState(uikit::UISceneActivationState::ForegroundInactive);
  center.postNotificationName(uikit::UISceneWillEnterForegroundNotification, static_cast<const uikit::UIScene*>(scene.get()));
  if (sceneDelegate) sceneDelegate->sceneWillEnterForeground(scene);
  scene->setActivationState(uikit::UISceneActivationState::ForegroundActive);
  if (sceneDelegate) sceneDelegate->sceneDidBecomeActive(scene);
}

void Device::disconnectPhoneScene() {
  onMain([this] {
    std::shared_ptr<uikit::UIWindowScene> scene;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The swap empties phoneScene_ under the lock, so a second disconnect finds nothing and
      // returns.
      scene.swap(phoneScene_);
    }
    if (!scene) return;
    // The scene is marked Unattached before its delegate hears of the disconnect and before it
    // leaves the application's connected scenes.
    scene->setActivationState(uikit::UISceneActivationState::Unattached);
    if (auto delegate = scene->delegate()) delegate->sceneDidDisconnect(scene);
    if (auto application = this->application()) application->removeConnectedScene(scene);
  });
}

std::shared_ptr<uikit::UIApplication> Device::application() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return application_;
}

std::shared_ptr<uikit::UIWindowScene> Device::phoneScene() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phoneScene_;
}

std::shared_ptr<carplay::CPTemplateApplicationScene> Device::carPlayScene() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return carPlayScene_;
}

bool Device::openURL(const foundation::NSURL& url, const std::optional<std::string>& sourceApplication) {
  // Stays false without an application, or on the scene path without a phone scene or scene
  // delegate.
  bool taken = false;
  onMain([&] {
    auto application = this->application();
    if (!application) return;
    if (supportsScenes()) {
      auto scene = phoneScene();
      auto delegate = scene ? scene->delegate() : nullptr;
      if (!delegate) return;
      auto contextOptions = foundation::Value::object();
      if (sourceApplication) contextOptions["sourceApplication"] = *sourceApplication;
      delegate->sceneOpenURLContexts(scene, {uikit::UIOpenURLContext{url, contextOptions}});
      // The scene delegate's callback returns nothing, so any call to it counts as taken.
      taken = true;
      return;
    }
    auto delegate = application->delegate();
    if (!delegate) return;
    auto options = foundation::Value::object();
    if (sourceApplication) options[uikit::UIApplicationOpenURLOptionsSourceApplicationKey] = *sourceApplication;
    // On the legacy path the application delegate's own answer is returned.
    taken = delegate->applicationOpenURLOptions(application.get(), url, options);
  });
  return taken;
}

bool Device::continueUserActivity(const foundation::NSUserActivity& activity) {
  // Same rules as openURL: false without an application or a delegate to receive the activity.
  bool taken = false;
  onMain([&] {
    auto application = this->application();
    if (!application) return;
    if (supportsScenes()) {
      auto scene = phoneScene();
      auto delegate = scene ? scene->delegate() : nullptr;
      if (!delegate) return;
      delegate->sceneContinueUserActivity(scene, activity);
      // As in openURL, any call to the scene delegate counts as taken.
      taken = true;
      return;
    }
    // The restoration handler given to the delegate ignores whatever it is passed.
    if (auto delegate = application->delegate())
      taken = delegate->applicationContinueUserActivityRestorationHandler(
          application.get(), activity, [](const std::vector<std::shared_ptr<void>>&) {});
  });
  return taken;
}

std::optional<unsigned long> Device::deliverForegroundNotification(
    const usernotifications::UNNotification& notification) {
  // Shared so the completion can outlive this call; only the first options passed are kept.
  auto answer = std::make_shared<std::optional<unsigned long>>();
  onMain([&] {
    auto& center = usernotifications::UNUserNotificationCenter::currentNotificationCenter();
    if (auto delegate = center.delegate())
      delegate->userNotificationCenterWillPresentNotificationWithCompletionHandler(
          center, notification, [answer](unsigned long options) {
            if (!answer->has_value()) *answer = options;
          });
  });
  // Empty when there is no delegate or the completion had not been called by the time onMain
  // returned.
  return *answer;
}

void Device::connectCarPlay() {
  onMain([this] {
    auto application = this->application();
    // A no-op without an application or when either kind of CarPlay connection already exists.
    if (!application || isCarPlayConnected()) return;
    auto controller = std::make_shared<carplay::CPInterfaceController>();
    auto window = std::make_shared<carplay::CPWindow>();
    // Without scenes, the controller and window are kept in the legacy fields and handed to the
    // application delegate.
    if (!supportsScenes()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        legacyCarController_ = controller;
        legacyCarWindow_ = window;
      }
      if (auto delegate = application->delegate())
        delegate->applicationDidConnectCarInterfaceControllerToWindow(application.get(), controller, window);
      return;
    }
    auto session = std::make_shared<uikit::UISceneSession>(carplay::CPTemplateApplicationSceneSessionRoleApplication,
                                                           foundation::NSUUID::UUIDString());
    uikit::UISceneConnectionOptions options;
    // The CarPlay session connects with empty options: no URL contexts or activities.
    auto sceneDelegate = sceneDelegateFor(session, options);
    auto scene = std::make_shared<carplay::CPTemplateApplicationScene>(session, controller, window);
    scene->setDelegate(sceneDelegate);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      carPlayScene_ = scene;
    }
    application->addConnectedScene(scene);
    foundation::NSNotificationCenter::defaultCenter().postNotificationName(
        uikit::UISceneWillConnectNotification, static_cast<const uikit::UIScene*>(scene.get()));
    if (sceneDelegate) sceneDelegate->sceneWillConnectToSessionOptions(scene, session, options);
    // Only a delegate that is also a CPTemplateApplicationSceneDelegate is given the interface
    // controller.
    if (auto templateDelegate = std::dynamic_pointer_cast<carplay::CPTemplateApplicationSceneDelegate>(sceneDelegate))
      templateDelegate->templateApplicationSceneDidConnectInterfaceController(scene, controller);
    scene->setActivationState(uikit::UISceneActivationState::ForegroundActive);
  });
}

void Device::disconnectCarPlay() {
  onMain([this] {
    auto application = this->application();
    std::shared_ptr<carplay::CPTemplateApplicationScene> scene;
    std::shared_ptr<carplay::CPInterfaceController> controller;
    std::shared_ptr<carplay::CPWindow> window;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // All three fields are swapped out, so a single call tears down whichever path connected
      // CarPlay.
      scene.swap(carPlayScene_);
      controller.swap(legacyCarController_);
      window.swap(legacyCarWindow_);
    }
    // The legacy window may be null here; it is passed as it was stored.
    if (controller && application) {
      if (auto delegate = application->delegate())
        delegate->applicationDidDisconnectCarInterfaceControllerFromWindow(application.get(), controller, window);
    }
    if (!scene) return;
    auto sceneDelegate = scene->delegate();
    if (auto templateDelegate = std::dynamic_pointer_cast<carplay::CPTemplateApplicationSceneDelegate>(sceneDelegate))
      templateDelegate->templateApplicationSceneDidDisconnectInterfaceController(scene, scene->interfaceController());
    scene->setActivationState(uikit::UISceneActivationState::Unattached);
    if (sceneDelegate) sceneDelegate->sceneDidDisconnect(scene);
    if (application) application->removeConnectedScene(scene);
  });
}

std::pair<std::shared_ptr<carplay::CPInterfaceController>, std::shared_ptr<carplay::CPWindow>> Device::carInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connected scene takes precedence; otherwise the legacy pair is returned, both null when
  // CarPlay is not connected.
  if (carPlayScene_) return {carPlayScene_->interfaceController(), carPlayScene_->carWindow()};
  return {legacyCarController_, legacyCarWindow_};
}

bool Device::isCarPlayConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // True when either path has connected.
  return carPlayScene_ || legacyCarController_;
}

void Device::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                 std::function<void()> completionHandler) {
  onMain([&] {
    auto application = this->application();
    auto delegate = application ? application->delegate() : nullptr;
    // Without a delegate the completion handler runs at once, so it is never left pending.
    if (delegate)
      delegate->applicationHandleEventsForBackgroundURLSessionCompletionHandler(application.get(), identifier,
                                                                               completionHandler);
    else if (completionHandler)
      completionHandler();
  });
  // After the delegate has the handler: the session's delegate hears that its events are all delivered.
  foundation::NSURLSession::handleEventsForBackgroundURLSession(identifier);
}

void Device::requestPlayMedia(const std::shared_ptr<intents::INPlayMediaIntent>& intent,
                              std::function<void(PlayMediaOutcome)> completion) {
  // The completion always runs on the main queue: directly when already there, or posted
  // asynchronously from elsewhere.
  auto finish = [completion](PlayMediaOutcome outcome) {
    if (!completion) return;
    auto main = dispatch::Queue::main();
    if (main->isCurrent()) {
      completion(std::move(outcome));
    } else {
      main->async([completion, outcome = std::move(outcome)] { completion(outcome); });
    }
  };
  std::shared_ptr<intents::INPlayMediaIntentHandling> handler;
  onMain([&] {
    auto application = this->application();
    auto delegate = application ? application->delegate() : nullptr;
    // A handler is looked up only when the OS is at least 14.0.0 and the application has a
    // delegate.
    if (!delegate || !foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({14, 0, 0})) return;
    handler = std::dynamic_pointer_cast<intents::INPlayMediaIntentHandling>(
        delegate->applicationHandlerForIntent(application.get(), intent));
  });
  // No handler gives a default PlayMediaOutcome, still passed through finish.
  if (!handler) {
    finish(PlayMediaOutcome{});
    return;
  }
  handler->resolveMediaItemsForPlayMediaWithCompletion(
      intent, [handler, intent, finish](std::vector<intents::INPlayMediaMediaItemResolutionResult> results) {
        // Shared between the two nested callbacks, which fill it in turn: items first, then the
        // response code.
        auto outcome = std::make_shared<PlayMediaOutcome>();
        outcome->handler = true;
        // Only results of kind Success with a resolved value become items; the others are dropped.
        for (const auto& result : results)
          if (result.kind() == intents::INPlayMediaMediaItemResolutionKind::Success && result.resolvedValue())
            outcome->items.push_back(result.resolvedValue());
        // Siri handles the intent on the main queue once the items are resolved.
        dispatch::Queue::main()->async([handler, intent, finish, outcome] {
          handler->handlePlayMediaCompletion(
              intent, [finish, outcome](std::shared_ptr<intents::INPlayMediaIntentResponse> response) {
                // A null response leaves the outcome's code as it was default-initialised.
                if (response) outcome->code = response->code();
                finish(*outcome);
              });
        });
      });
}

// Steps one state at a time until the target is reached: Active goes to Inactive, Inactive goes to
// Background or Active depending on the target, and Background goes to Inactive. For example,
// Background to Active passes through Inactive with the foreground callbacks, then the
// become-active ones. The scene delegate, when there is one, is called instead of the application
// delegate.
uikit::UIApplicationState Device::setApplicationState(uikit::UIApplicationState target, bool* moved) {
  using State = uikit::UIApplicationState;
  using SceneState = uikit::UISceneActivationState;
  // Returned unchanged, and moved set false, when there is no application.
  State reached = State::Inactive;
  bool running = false;
  onMain([&] {
    auto application = this->application();
    if (!application) return;
    running = true;
    auto delegate = application->delegate();
    // On the legacy path scene stays null, so only the application state changes and only the
    // application delegate is called.
    auto scene = supportsScenes() ? phoneScene() : nullptr;
    auto sceneDelegate = scene ? scene->delegate() : nullptr;
    auto& center = foundation::NSNotificationCenter::defaultCenter();
    while (application->applicationState() != target) {
      State now = application->applicationState();
      if (now == State::Active) {
        if (sceneDelegate) sceneDelegate->sceneWillResignActive(scene);
        else if (delegate) delegate->applicationWillResignActive(application.get());
        if (scene) scene->setActivationState(SceneState::ForegroundInactive);
        application->setApplicationState(State::Inactive);
        center.postNotificationName("UIApplicationWillResignActiveNotification", application.get());
      } else if (now == State::Inactive && target == State::Background) {
        if (scene) scene->setActivationState(SceneState::Background);
        application->setApplicationState(State::Background);
        if (sceneDelegate) sceneDelegate->sceneDidEnterBackground(scene);
        else if (delegate) delegate->applicationDidEnterBackground(application.get());
        if (scene) center.postNotificationName(uikit::UISceneDidEnterBackgroundNotification, static_cast<const uikit::UIScene*>(scene.get()));
        center.postNotificationName("UIApplicationDidEnterBackgroundNotification", application.get());
      } else if (now == State::Inactive) {
        if (scene) scene->setActivationState(SceneState::ForegroundActive);
        application->setApplicationState(State::Active);
        if (sceneDelegate) sceneDelegate->sceneDidBecomeActive(scene);
        else if (delegate) delegate->applicationDidBecomeActive(application.get());
        center.postNotificationName("UIApplicationDidBecomeActiveNotification", application.get());
      } else {  // background, going to the foreground
        if (scene) center.postNotificationName(uikit::UISceneWillEnterForegroundNotification, static_cast<const uikit::UIScene*>(scene.get()));
        if (sceneDelegate) sceneDelegate->sceneWillEnterForeground(scene);
        else if (delegate) delegate->applicationWillEnterForeground(application.get());
        center.postNotificationName("UIApplicationWillEnterForegroundNotification", application.get());
        if (scene) scene->setActivationState(SceneState::ForegroundInactive);
        application->setApplicationState(State::Inactive);
      }
    }
    // Read back from the application after the loop has reached the target.
    reached = application->applicationState();
  });
  if (moved) *moved = running;
  return reached;
}

std::vector<foundation::NSURL> Device::externallyOpenedURLs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy of the recorded URLs, so the caller holds no reference into guarded state.
  return externallyOpened_;
}

// Clears the process-wide state of each framework shared singleton and sets the screen count back
// to one before the next startProcess.
void Device::resetPlatformForNewProcess() {
  uikit::UIApplication::resetForNewProcess();
  usernotifications::UNUserNotificationCenter::resetForNewProcess();
  mediaplayer::MPPlayableContentManager::resetForNewProcess();
  mediaplayer::MPVolumeView::reset();
  uikit::UIScreen::setScreenCount(1);
  sdk::resetAllForNewProcess();
  storekit::SKPaymentQueue::defaultQueue().resetForNewProcess();
  carplay::CPNowPlayingTemplate::resetSharedTemplate();
  carplay::CPListTemplate::resetMaximumCounts();
  carplay::CPWindow::resetNextCar();
  imageloading::ImageDownloader::shared().resetForNewProcess();
  imageloading::ImageCache::shared().resetForNewProcess();
}

}  // namespace simulator
