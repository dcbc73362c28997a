#pragma once
// The application object, its delegate's requests, and UIApplicationMain. The
// system side (launch options, scene connection, the main loop) is supplied by
// whoever plays the device: the simulator in tests and in the host.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserActivity.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScene.h"

namespace carplay {
class CPInterfaceController;
class CPWindow;
}  // namespace carplay
namespace intents {
class INIntent;
class INIntentHandler;
}  // namespace intents

namespace uikit {

class UIWindow;

inline constexpr const char* UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* UIApplicationLaunchOptionsSourceApplicationKey =
    "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char* UIApplicationLaunchOptionsUserActivityTypeKey =
    "UIApplicationLaunchOptionsUserActivityTypeKey";
inline constexpr const char* UIApplicationOpenURLOptionsSourceApplicationKey =
    "UIApplicationOpenURLOptionsSourceApplicationKey";

enum class UIApplicationState { Active, Inactive, Background };

class UIApplicationDelegate;

class UIApplication : public UIResponder {
 public:
  using OpenURLCompletion = std::function<void(bool success)>;
  using OpenURLHandler = std::function<bool(const foundation::NSURL&, const foundation::Value& options)>;

  // The process's application, or null before UIApplicationMain created it.
  static std::shared_ptr<UIApplication> sharedApplication();
  static void setSharedApplication(std::shared_ptr<UIApplication> application);
  // Forgets the application (a new process in tests).
  static void resetForNewProcess();

  // Held strongly: the application keeps the delegate that UIApplicationMain created.
  std::shared_ptr<UIApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate);

  UIApplicationState applicationState() const;
  void setApplicationState(UIApplicationState state);

  std::shared_ptr<UIWindow> keyWindow() const;
  void setKeyWindow(const std::shared_ptr<UIWindow>& window);

  // Asks the system to open a URL in another application; the completion gets
  // whether it was opened, on the main queue.
  void openURL(const foundation::NSURL& url, const foundation::Value& options = foundation::Value::object(),
               OpenURLCompletion completion = nullptr);
  // The system's side of openURL; without one nothing can be opened.
  void setOpenURLHandler(OpenURLHandler handler);

  // The application's windows in the order they were added (a window is listed
  // once, and only while something else keeps it).
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  void addWindow(const std::shared_ptr<UIWindow>& window);

  std::vector<std::shared_ptr<UIScene>> connectedScenes() const;
  void addConnectedScene(const std::shared_ptr<UIScene>& scene);
  void removeConnectedScene(const std::shared_ptr<UIScene>& scene);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  UIApplicationState state_ = UIApplicationState::Inactive;
  std::weak_ptr<UIWindow> keyWindow_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
  OpenURLHandler openURLHandler_;
  std::vector<std::shared_ptr<UIScene>> scenes_;
};

// The application delegate's requests. Each has a default that does what the
// system does when a delegate does not answer it.
class UIApplicationDelegate {
 public:
  using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<void>>&)>;
  using CompletionHandler = std::function<void()>;

  virtual ~UIApplicationDelegate() = default;

  // The delegate's `window`: the application's main window, when the delegate keeps one.
  virtual std::shared_ptr<UIWindow> applicationWindow() const { return nullptr; }

  virtual bool applicationWillFinishLaunchingWithOptions(UIApplication*, const foundation::Value&) { return true; }
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication*, const foundation::Value&) { return true; }
  virtual void applicationDidBecomeActive(UIApplication*) {}
  virtual void applicationWillResignActive(UIApplication*) {}
  virtual void applicationDidEnterBackground(UIApplication*) {}
  virtual void applicationWillEnterForeground(UIApplication*) {}

  // Scenes: the configuration the system creates the scene from (no delegate class by default).
  virtual UISceneConfiguration applicationConfigurationForConnectingSceneSessionOptions(
      UIApplication*, const std::shared_ptr<UISceneSession>& session, const UISceneConnectionOptions&) {
    return UISceneConfiguration("Default Configuration", session->role());
  }

  virtual bool applicationOpenURLOptions(UIApplication*, const foundation::NSURL&, const foundation::Value&) {
    return false;
  }
  virtual bool applicationContinueUserActivityRestorationHandler(UIApplication*, const foundation::NSUserActivity&,
                                                                 RestorationHandler) {
    return false;
  }

  // The car interface on systems without scenes.
  virtual void applicationDidConnectCarInterfaceControllerToWindow(
      UIApplication*, const std::shared_ptr<carplay::CPInterfaceController>&, const std::shared_ptr<carplay::CPWindow>&) {}
  virtual void applicationDidDisconnectCarInterfaceControllerFromWindow(
      UIApplication*, const std::shared_ptr<carplay::CPInterfaceController>&, const std::shared_ptr<carplay::CPWindow>&) {}

  // An object that handles the intent, or null.
  virtual std::shared_ptr<intents::INIntentHandler> applicationHandlerForIntent(UIApplication*,
                                                                               const std::shared_ptr<intents::INIntent>&) {
    return nullptr;
  }

  // Without an answer the system calls the handler itself.
  virtual void applicationHandleEventsForBackgroundURLSessionCompletionHandler(UIApplication*, const std::string&,
                                                                             CompletionHandler completionHandler) {
    if (completionHandler) completionHandler();
  }
};

// What UIApplicationMain needs of the system it runs on.
class UIApplicationSystem {
 public:
  virtual ~UIApplicationSystem() = default;
  virtual foundation::Value launchOptions() { return foundation::Value::object(); }
  // After the delegate finished launching: the system connects scenes and activates the application.
  virtual void applicationDidFinishLaunching(const std::shared_ptr<UIApplication>&) {}
  // Runs the main loop; its result is UIApplicationMain's.
  virtual int runMainLoop() { return 0; }
};

void setApplicationSystem(std::shared_ptr<UIApplicationSystem> system);
std::shared_ptr<UIApplicationSystem> applicationSystem();

// Creates the application (the principal class, or UIApplication without a
// name) and its delegate by class name, runs the launch, then the main loop.
// Answers 1 when a named class is not registered.
int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName);

}  // namespace uikit
