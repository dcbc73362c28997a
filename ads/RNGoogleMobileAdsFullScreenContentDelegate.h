#pragma once
// Turns one loaded full-screen ad's presentation callbacks (and an ad-manager
// interstitial's app events) into ad events on the kind's channel.
#include <cstdint>
#include <string>

#include "platform/sdk/FullScreenAds.h"

class RNGoogleMobileAdsFullScreenContentDelegate : public sdk::FullScreenContentDelegate, public sdk::AppEventDelegate {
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

 private:
  void send(const std::string& type, const std::optional<foundation::Value>& error = std::nullopt,
            const std::optional<foundation::Value>& data = std::nullopt);
};
