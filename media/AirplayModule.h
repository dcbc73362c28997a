#pragma once
// "AirplayModule": reports the shared audio session's output route to the bundle
// as "deviceConnected", with whether AirPlay or a Bluetooth A2DP output is in use
// and whether the screen is mirrored. Every startScan adds one route-change
// registration; disconnect and the runtime's teardown remove them all, so a
// reloaded runtime never hears from an old instance. Runs on the main queue.
#include <mutex>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "runtime/EventEmitter.h"

namespace media {

class AirplayModule : public runtime::EventEmitter {
 public:
  AirplayModule();
  ~AirplayModule() override;
  std::vector<std::string> supportedEvents() override { return {"deviceConnected"}; }
  void invalidate() override;

  void startScan();
  void disconnect();
  // The report of the current route (also sent by every route change, on the posting thread).
  void sendInformations();
  static runtime::Value routeReport();
  size_t registrationCount() const;

 private:
  void routeChanged(const foundation::NSNotification& notification);
  void removeRegistrations();

  mutable std::mutex mutex_;
  std::vector<foundation::NSNotificationCenter::ObserverToken> registrations_;
};

}  // namespace media
