#pragma once
// Turns one loaded full-screen ad's presentation callbacks (and an ad-manager
// interstitial's app events) into ad events on the kind's channel.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sdk/FullScreenAds.h"

class RNGoogleMobileAdsFullScreenContentDelegate
    : public sdk::FullScreenContentDelegate,
      public sdk::AppEventDelegate,
      public std::enable_shared_from_this<RNGoogleMobileAdsFullScreenContentDelegate> {
 public:
  RNGoogleMobileAdsFullScreenContentDelegate(std::string adEventName, int64_t requestId, std::string adUnitId)
      : adEventName(std::move(adEventName)), requestId(requestId), adUnitId(std::move(adUnitId)) {}

  void adWillPresentFullScreenContent(sdk::FullScreenPresentingAd&) override;
  void adDidFailToPresentFullScreenContentWithError(sdk::FullScreenPresentingAd&, const sdk::AdError& error) override;
  void adDidDismissFullScreenContent(sdk::FullScreenPresentingAd&) override;
  void adDidRecordClick(sdk::FullScreenPresentingAd&) override;
  void adDidRecordImpression(sdk::FullScreenPresentingAd&) override {}
  void adDidReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) override;

  const std::string adEventName;
  const int64_t requestId;
  const std::string adUnitId;

  // A show keeps the delegate alive until its ad is dismissed or fails to present:
  // the maps may drop it first (a load under the same id, a reload), and the SDK
  // holds delegates weakly. Main thread only, as every callback.
  void holdUntilDismissed();
  bool isHeld() const { return holds_ > 0; }
  // The bundle that showed the ad is gone: nothing more is sent, and the hold ends.
  void detach();

 private:
  void release();
  std::shared_ptr<RNGoogleMobileAdsFullScreenContentDelegate> self_;
  int holds_ = 0;
  bool detached_ = false;

  void send(const std::string& type, const std::optional<foundation::Value>& error = std::nullopt,
            const std::optional<foundation::Value>& data = std::nullopt);
};
