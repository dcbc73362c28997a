#include "runtime/LinkingManager.h"

#include "runtime/FileSystemModule.h"
#include "runtime/ModuleRegistry.h"

namespace runtime {

QUORVI_EXPORT_MODULE(LinkingManager, "LinkingManager", false);

// Referenced by the runtime so that the linker keeps this registration.
void linkCoreModules() { linkFileSystemModule(); }

bool LinkingManager::openURL(uikit::UIApplication*, const foundation::NSURL& url, const foundation::Value&) {
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(kOpenURLNotification, nullptr,
                                                                         {{"url", url.absoluteString()}});
  return true;
}

bool LinkingManager::continueUserActivity(uikit::UIApplication*, const foundation::NSUserActivity& activity,
                                          RestorationHandler) {
  if (activity.activityType != foundation::NSUserActivityTypeBrowsingWeb || !activity.webpageURL) return false;
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(
      kOpenURLNotification, nullptr, {{"url", activity.webpageURL->absoluteString()}});
  return true;
}

void LinkingManager::startObserving() {
  std::weak_ptr<NativeModule> weak = weak_from_this();
  observer_ = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
      kOpenURLNotification, nullptr, nullptr, [weak](const foundation::NSNotification& note) {
        if (auto self = std::static_pointer_cast<LinkingManager>(weak.lock()))
          self->sendEventWithName("url", note.userInfo);
      });
}

void LinkingManager::stopObserving() {
  foundation::NSNotificationCenter::defaultCenter().removeObserver(observer_);
  observer_.reset();
}

}  // namespace runtime
