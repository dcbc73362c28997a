#pragma once
// The runtime's linking module: opened URLs and continued web activities become
// "url" events of the "LinkingManager" module.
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

 private:
  foundation::NSNotificationCenter::ObserverToken observer_;
};

}  // namespace runtime
