#pragma once
// The native navigation host: it creates and owns the runtime and attaches windows to it.
#include <memory>
#include <vector>

#include "platform/uikit/UIWindow.h"
#include "runtime/Bridge.h"
#include "runtime/EventEmitter.h"

namespace runtime {

class NavigationHost {
 public:
  // Creates the runtime; it asks the delegate for its bundle URL and extra modules.
  static void bootstrapWithDelegate(BridgeDelegate* delegate, const foundation::Value& launchOptions);
  static std::shared_ptr<Bridge> getBridge();
  // Attaches the host's root to an existing runtime (each phone-scene connection).
  static void bootstrapWithBridge(const std::shared_ptr<Bridge>& bridge);
  // As above, and gives the window a root view controller (when it has none) whose view holds the bundle's views.
  static void bootstrapWithBridge(const std::shared_ptr<Bridge>& bridge, const std::shared_ptr<uikit::UIWindow>& window);
  static std::vector<std::shared_ptr<NativeModule>> extraModulesForBridge(Bridge& bridge);
  static int bootstrapCount();
  // Forgets the runtime (a new process in tests).
  static void reset();
};

// The host's event module; the bundle hears "AppLaunched" when the application has launched.
class NavigationEventEmitter : public EventEmitter {
 public:
  NavigationEventEmitter() { setModuleName("NavigationEventEmitter"); }
  std::vector<std::string> supportedEvents() override { return {"AppLaunched"}; }
  void sendOnAppLaunched();
  int launchEventsSent() const { return launched_; }

 private:
  std::atomic<int> launched_{0};
};

}  // namespace runtime
