/*
 * Keeps one notification centre for the whole process, with its delegate held as a weak_ptr under
 * a mutex. setDelegate logs the call and stores the delegate, and delegate() locks it back to a
 * shared_ptr, which is null once its owner lets go. resetForNewProcess clears the delegate.
 */
#include "platform/usernotifications/UNUserNotificationCenter.h"

#include "platform/sdk/CallLog.h"

namespace usernotifications {

UNUserNotificationCenter& UNUserNotificationCenter::currentNotificationCenter() {
  static UNUserNotificationCenter center;
  return center;
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(const std::shared_ptr<UNUserNotificationCenterDelegate>& delegate) {
  // A null delegate is logged with hasDelegate false.
  sdk::CallLog::shared().record("UNUserNotificationCenter.setDelegate", {{"hasDelegate", delegate != nullptr}});
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}

void UNUserNotificationCenter::resetForNewProcess() {
  auto& center = currentNotificationCenter();
  std::lock_guard<std::mutex> lock(center.mutex_);
  center.delegate_.reset();
}

}  // namespace usernotifications
