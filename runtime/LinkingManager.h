#pragma once
// The runtime's linking module: opened URLs and continued web activities become
// "url" events of the "LinkingManager" module. A link that arrives while no module
// observes (a cold start, before the bundle listens) is kept, the newest only, and
// sent to the first listener.
#include <functional>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserActivity.h"
#include "runtime/EventEmitter.h"

namespace uikit {
class UIApplication;
}

namespace runtime {

void linkCoreModules();

inline constexpr const char* kOpenURLNotification = "RCTOpenURLNotification";

class LinkingManager : public EventEmitter {
 public:
  using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<void>>&)>;

  static bool openURL(uikit::UIApplication* application, const foundation::NSURL& url,
                      const foundation::Value& options);
  static bool continueUserActivity(uikit::UIApplication* application, const foundation::NSUserActivity& activity,
                                   RestorationHandler restorationHandler);

  std::vector<std::string> supportedEvents() override { return {"url"}; }
  void startObserving() override;
  void stopObserving() override;
  void invalidate() override { stopObserving(); }

  // Forgets a kept link, as a new process.
  static void resetForNewProcess();

 private:
  foundation::NSNotificationCenter::ObserverToken observer_;
};

}  // namespace runtime
