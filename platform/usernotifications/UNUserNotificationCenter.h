#pragma once
// The notification centre: its delegate decides how a notification that arrives
// while the application is in the foreground is presented.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

namespace usernotifications {

// Option bits, as the system numbers them.
enum UNNotificationPresentationOptions : unsigned long {
  UNNotificationPresentationOptionNone = 0,
  UNNotificationPresentationOptionBadge = 1 << 0,
  UNNotificationPresentationOptionSound = 1 << 1,
  UNNotificationPresentationOptionAlert = 1 << 2,
  UNNotificationPresentationOptionList = 1 << 3,
  UNNotificationPresentationOptionBanner = 1 << 4,
};

struct UNNotificationContent {
  std::string title;
  std::string body;
  foundation::Value userInfo = foundation::Value::object();
};

struct UNNotificationRequest {
  std::string identifier;
  UNNotificationContent content;
};

struct UNNotification {
  UNNotificationRequest request;
  double date = 0;  // seconds since 1970
};

class UNUserNotificationCenter;

class UNUserNotificationCenterDelegate {
 public:
  using PresentationHandler = std::function<void(unsigned long options)>;
  virtual ~UNUserNotificationCenterDelegate() = default;
  // Without an answer the notification is not presented.
  virtual void userNotificationCenterWillPresentNotificationWithCompletionHandler(UNUserNotificationCenter&,
                                                                               const UNNotification&,
                                                                               PresentationHandler completionHandler) {
    if (completionHandler) completionHandler(UNNotificationPresentationOptionNone);
  }
};

class UNUserNotificationCenter {
 public:
  static UNUserNotificationCenter& currentNotificationCenter();

  // Held weakly, as the system does.
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<UNUserNotificationCenterDelegate>& delegate);

  static void resetForNewProcess();

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
};

}  // namespace usernotifications
