#pragma once
// The ad-mediation SDK for the bundle, in six modules: "IronsourceAdvanced" (the
// start, consent, user ids, advertiser id, impression data),
// "IronsourceInterstitial", "IronsourceRewarded" and "IronsourceOfferwall" (the
// full-screen formats), "IronsourceSegment" (the targeting segment) and
// "IronsourceAdQuality" (the ad-quality companion). Each SDK callback becomes one
// event of its module; the SDK calls back on its own queue.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AdQuality.h"
#include "runtime/EventEmitter.h"

namespace ironsource {

// The body of a "failed" event: {"errorCode"} and, when the error has user info,
// its description as "message"; {} without an error.
foundation::Value errorBody(const std::optional<foundation::NSError>& error);
// Only the members that the record has; {} without a record.
foundation::Value impressionBody(const std::optional<sdk::MediationImpressionData>& data);

}  // namespace ironsource

class IronsourceAdvanced : public runtime::EventEmitter,
                           public sdk::MediationInitializationDelegate,
                           public sdk::MediationImpressionDataDelegate {
 public:
  IronsourceAdvanced();
  std::vector<std::string> supportedEvents() override { return {"INIT_COMPLETED", "IMPRESSION_DATA_SUCCEED"}; }
  void initializationDidComplete() override;
  void impressionDataDidSucceed(const std::optional<sdk::MediationImpressionData>& data) override;
};

class IronsourceInterstitial : public runtime::EventEmitter, public sdk::MediationInterstitialDelegate {
 public:
  IronsourceInterstitial();
  std::vector<std::string> supportedEvents() override;
  void interstitialDidLoad() override { sendEventWithName("INTERSTITIAL_LOADED", nullptr); }
  void interstitialDidFailToLoadWithError(const foundation::NSError& e) override;
  void interstitialDidOpen() override { sendEventWithName("INTERSTITIAL_OPENED", nullptr); }
  void interstitialDidShow() override { sendEventWithName("INTERSTITIAL_SHOWN", nullptr); }
  void interstitialDidFailToShowWithError(const foundation::NSError& e) override;
  void didClickInterstitial() override { sendEventWithName("INTERSTITIAL_CLICKED", nullptr); }
  void interstitialDidClose() override { sendEventWithName("INTERSTITIAL_CLOSED", nullptr); }
};

class IronsourceRewarded : public runtime::EventEmitter, public sdk::MediationRewardedVideoDelegate {
 public:
  IronsourceRewarded();
  std::vector<std::string> supportedEvents() override;
  void rewardedVideoHasChangedAvailability(bool available) override;
  void didReceiveRewardForPlacement(const sdk::MediationPlacementInfo& info) override;
  void rewardedVideoDidFailToShowWithError(const foundation::NSError& e) override;
  void rewardedVideoDidOpen() override { sendEventWithName("REWARDED_OPENED", nullptr); }
  void didClickRewardedVideo() override { sendEventWithName("REWARDED_CLICKED", nullptr); }
  void rewardedVideoDidClose() override { sendEventWithName("REWARDED_CLOSED", nullptr); }
};

class IronsourceOfferwall : public runtime::EventEmitter, public sdk::MediationOfferwallDelegate {
 public:
  IronsourceOfferwall();
  std::vector<std::string> supportedEvents() override;
  void offerwallHasChangedAvailability(bool available) override;
  void offerwallDidShow() override { sendEventWithName("OFFERWALL_SHOWN", nullptr); }
  void offerwallDidFailToShowWithError(const foundation::NSError& e) override;
  void offerwallDidClose() override { sendEventWithName("OFFERWALL_CLOSED", nullptr); }
  // Taken only when the event reached a listening bundle; otherwise the SDK offers them again.
  bool didReceiveOfferwallCredits(const foundation::Value& credits) override;
  void didFailToReceiveOfferwallCreditsWithError(const foundation::NSError& e) override;
};

class IronsourceSegment : public runtime::NativeModule {
 public:
  IronsourceSegment();
  std::optional<sdk::MediationSegment> segment() const;

 private:
  mutable std::mutex mutex_;
  std::optional<sdk::MediationSegment> segment_;
};

class IronsourceAdQuality : public runtime::EventEmitter, public sdk::AdQualityInitDelegate {
 public:
  IronsourceAdQuality();
  std::vector<std::string> supportedEvents() override { return {"INIT_COMPLETED", "INIT_FAILED"}; }
  void adQualitySdkInitSuccess() override { sendEventWithName("INIT_COMPLETED", nullptr); }
  void adQualitySdkInitFailed(long long code, const std::string& message) override;
};
