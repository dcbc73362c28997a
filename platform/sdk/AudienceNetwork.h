#pragma once
// The audience-network ads SDK: only its advertiser-tracking flag.
namespace sdk {

class AudienceNetwork {
 public:
  static void setAdvertiserTrackingEnabled(bool enabled);
  static bool advertiserTrackingEnabled();
  static void resetForNewProcess();
};

}  // namespace sdk
