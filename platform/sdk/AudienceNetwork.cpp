/*
 * Holds the advertiser-tracking flag in one atomic so any thread can set or read it without a
 * lock; a reset returns it to false.
 */
#include "platform/sdk/AudienceNetwork.h"

#include <atomic>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::atomic<bool> gTracking{false};
}

void AudienceNetwork::setAdvertiserTrackingEnabled(bool enabled) {
  CallLog::shared().record("AudienceNetwork.setAdvertiserTrackingEnabled", {{"enabled", enabled}});
  gTracking = enabled;
}

bool AudienceNetwork::advertiserTrackingEnabled() { return gTracking; }

void AudienceNetwork::resetForNewProcess() { gTracking = false; }

}  // namespace sdk
