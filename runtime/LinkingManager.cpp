/*
 * Turns opened URLs and web-browsing activities into one notification, which each observing module
 * instance relays as a "url" event. A shared observer count, read under the shared mutex, decides
 * whether a posted link is also kept as the single unobserved one. startObserving registers its
 * observer, raises the count and takes the kept link in one locked step, then sends it;
 * stopObserving removes the observer and lowers the count.
 */
#include "runtime/LinkingManager.h"

#include <mutex>
#include <optional>

#include "platform/foundation/NSLog.h"

#include "runtime/FileSystemModule.h"
#include "runtime/ModuleRegistry.h"

namespace runtime {

QUORVI_EXPORT_MODULE(LinkingManager, "LinkingManager", false);

namespace {

// Links and observers meet under one lock, so that a link is either seen by an
// observer or kept for the next one, never both.
struct Links {
  std::mutex mutex;
  int observing = 0;
  std::optional<std::string> unobserved;
};

Links& links() {
  static Links shared;
  return shared;
}

void post(const std::string& url) {
  auto& l = links();
  std::lock_guard<std::mutex> lock(l.mutex);
  // With no observer, the newest link replaces any kept one; the notification is still posted,
  // though nothing hears it.
  if (l.observing == 0) {
    if (l.unobserved)
      foundation::NSLog("[LinkingManager] A link that nothing observed yet is replaced by a newer one: " +
                        *l.unobserved);
    l.unobserved = url;
  }
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(kOpenURLNotification, nullptr, {{"url", url}});
}

}  // namespace

void LinkingManager::resetForNewProcess() {
  auto& l = links();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.unobserved.reset();
}

// Referenced by the runtime so that the linker keeps this registration.
void linkCoreModules() { linkFileSystemModule(); }

bool LinkingManager::openURL(uikit::UIApplication*, const foundation::NSURL& url, const foundation::Value&) {
  post(url.absoluteString());
  return true;
}

bool LinkingManager::continueUserActivity(uikit::UIApplication*, const foundation::NSUserActivity& activity,
                                          RestorationHandler) {
  // Only web-browsing activities that carry a URL are handled; any other returns false and posts
  // nothing.
  if (activity.activityType != foundation::NSUserActivityTypeBrowsingWeb || !activity.webpageURL) return false;
  post(activity.webpageURL->absoluteString());
  return true;
}

void LinkingManager::startObserving() {
  std::weak_ptr<NativeModule> weak = weak_from_this();
  std::optional<std::string> kept;
  {
    auto& l = links();
    std::lock_guard<std::mutex> lock(l.mutex);
    // A second start on the same instance returns here, so the count rises once per registered
    // observer.
    if (observer_) return;
    observer_ = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
        kOpenURLNotification, nullptr, nullptr, [weak](const foundation::NSNotification& note) {
          if (auto self = std::static_pointer_cast<LinkingManager>(weak.lock()))
            self->sendEventWithName("url", note.userInfo);
        });
    ++l.observing;
    kept.swap(l.unobserved);
  }
  // Sent after the lock is released, so a post from another thread does not wait on it.
  if (kept) sendEventWithName("url", {{"url", *kept}});
}

void LinkingManager::stopObserving() {
  auto& l = links();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (!observer_) return;
  foundation::NSNotificationCenter::defaultCenter().removeObserver(observer_);
  observer_.reset();
  --l.observing;
}

}  // namespace runtime
