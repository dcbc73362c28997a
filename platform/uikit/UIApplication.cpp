/*
 * Keeps the process's application and system hooks behind one global mutex, and each application's
 * delegate, state, windows, scenes and open-URL handler behind its own mutex. UIApplicationMain
 * makes the application and delegate from registered class names, publishes the application, runs
 * both launch callbacks, hands the application to the system and returns the system's main loop
 * result. Windows and the key window are held weakly, scenes and the delegate strongly;
 * resetForNewProcess drops those strong links.
 */
#include "platform/uikit/UIApplication.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIClassRegistry.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {
// Guards gApplication and gSystem only; an application's fields use its own mutex_.
std::mutex gMutex;
std::shared_ptr<UIApplication> gApplication;
std::shared_ptr<UIApplicationSystem> gSystem;
}  // namespace

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gApplication;
}

void UIApplication::setSharedApplication(std::shared_ptr<UIApplication> application) {
  std::lock_guard<std::mutex> lock(gMutex);
  gApplication = std::move(application);
}

void UIApplication::resetForNewProcess() {
  // The application is taken out under gMutex and cleared after that lock is released, so here the
  // two mutexes are never held together.
  std::shared_ptr<UIApplication> old;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    old = std::move(gApplication);
  }
  // The delegate may hold the application's scenes, which hold their delegates: break the cycle.
  if (old) {
    std::lock_guard<std::mutex> lock(old->mutex_);
    old->scenes_.clear();
    old->windows_.clear();
    old->delegate_.reset();
  }
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

UIApplicationState UIApplication::applicationState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void UIApplication::setApplicationState(UIApplicationState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null once the window has been destroyed.
  return keyWindow_.lock();
}

void UIApplication::setKeyWindow(const std::shared_ptr<UIWindow>& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  keyWindow_ = window;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<UIWindow>> out;
  // Expired entries are skipped here but left in place; addWindow prunes them.
  for (auto& weak : windows_)
    if (auto window = weak.lock()) out.push_back(std::move(window));
  return out;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries are pruned first, then an already listed window returns early, so each live
  // window appears once, in the order it was first added.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [](const std::weak_ptr<UIWindow>& w) { return w.expired(); }),
                 windows_.end());
  for (auto& weak : windows_)
    if (weak.lock() == window) return;
  windows_.push_back(window);
}

void UIApplication::openURL(const foundation::NSURL& url, const foundation::Value& options,
                            OpenURLCompletion completion) {
  OpenURLHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler is copied under the lock and called without it, so the handler can call back
    // into the application, e.g. setOpenURLHandler, without deadlocking.
    handler = openURLHandler_;
  }
  bool opened = handler ? handler(url, options) : false;
  // When given, the completion runs later on the main queue even when there is no handler and
  // opened is false.
  if (completion) dispatch::Queue::main()->async([completion, opened] { completion(opened); });
}

void UIApplication::setOpenURLHandler(OpenURLHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  openURLHandler_ = std::move(handler);
}

std::vector<std::shared_ptr<UIScene>> UIApplication::connectedScenes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers iterate without holding the lock.
  return scenes_;
}

void UIApplication::addConnectedScene(const std::shared_ptr<UIScene>& scene) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding an already connected scene does nothing; removing one not connected likewise leaves the
  // list unchanged.
  if (std::find(scenes_.begin(), scenes_.end(), scene) == scenes_.end()) scenes_.push_back(scene);
}

void UIApplication::removeConnectedScene(const std::shared_ptr<UIScene>& scene) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenes_.erase(std::remove(scenes_.begin(), scenes_.end(), scene), scenes_.end());
}

void setApplicationSystem(std::shared_ptr<UIApplicationSystem> system) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSystem = std::move(system);
}

std::shared_ptr<UIApplicationSystem> applicationSystem() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gSystem;
}

int UIApplicationMain(int, char**, const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) {
  std::shared_ptr<UIApplication> application;
  if (principalClassName) {
    // When the named class cannot be made this logs and returns 1 before the shared application is
    // set.
    application = createInstanceOfClass<UIApplication>(*principalClassName);
    if (!application) {
      foundation::NSLog("[UIKit] Unable to instantiate the UIApplication subclass instance. No class named " +
                        *principalClassName + " is loaded.");
      return 1;
    }
  } else {
    application = std::make_shared<UIApplication>();
  }
  std::shared_ptr<UIApplicationDelegate> delegate;
  if (delegateClassName) {
    delegate = createInstanceOfClass<UIApplicationDelegate>(*delegateClassName);
    if (!delegate) {
      foundation::NSLog("[UIKit] Unable to instantiate the application delegate. No delegate class named " +
                        *delegateClassName + " is loaded.");
      return 1;
    }
  }
  // The delegate is null when no class was named, and the launch callbacks are then skipped. The
  // application is published as Inactive before any callback, so sharedApplication answers inside
  // them.
  application->setDelegate(delegate);
  application->setApplicationState(UIApplicationState::Inactive);
  UIApplication::setSharedApplication(application);

  auto system = applicationSystem();
  // Without an installed system a default one is used: empty launch options, nothing done after
  // launch, and a main loop that returns 0.
  if (!system) system = std::make_shared<UIApplicationSystem>();
  auto options = system->launchOptions();
  if (delegate) {
    // Both callbacks get the same options and their results are ignored.
    delegate->applicationWillFinishLaunchingWithOptions(application.get(), options);
    delegate->applicationDidFinishLaunchingWithOptions(application.get(), options);
  }
  // The system connects scenes and activates the application only after both delegate callbacks
  // have run.
  system->applicationDidFinishLaunching(application);
  return system->runMainLoop();
}

}  // namespace uikit
