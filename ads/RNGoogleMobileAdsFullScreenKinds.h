/*
 * Binds each full-screen kind to its event channel and to the SDK's static load call for its ad
 * type. Everything else, from request building to the maps, shows and events, comes from the
 * RNGoogleMobileAdsFullScreenAd base. The completion passed in is the base's, which moves the
 * result onto the main queue and drops it after an invalidation. These overrides are required,
 * because the base versions log and abort.
 */
#pragma once
// The five full-screen kinds: a channel name and the SDK's load call each.
#include "ads/RNGoogleMobileAdsFullScreenAd.h"

class RNGoogleMobileAdsAppOpenAd : public RNGoogleMobileAdsFullScreenAd<sdk::AppOpenAd> {
 public:
  std::string getAdEventName() override { return "google_mobile_ads_app_open_event"; }
  void loadAd(const std::string& adUnitId, const std::shared_ptr<sdk::AdManagerRequest>& request,
              LoadCompletion completion) override {
    // The request is dereferenced here, so it must not be null.
    sdk::AppOpenAd::loadWithAdUnitIDRequestCompletionHandler(adUnitId, *request, std::move(completion));
  }
};

class RNGoogleMobileAdsInterstitialAd : public RNGoogleMobileAdsFullScreenAd<sdk::InterstitialAd> {
 public:
  std::string getAdEventName() override { return "google_mobile_ads_interstitial_event"; }
  void loadAd(const std::string& adUnitId, const std::shared_ptr<sdk::AdManagerRequest>& request,
              LoadCompletion completion) override {
    sdk::InterstitialAd::loadWithAdUnitIDRequestCompletionHandler(adUnitId, *request, std::move(completion));
  }
};

class RNGoogleMobileAdsGAMInterstitialAd : public RNGoogleMobileAdsFullScreenAd<sdk::AdManagerInterstitialAd> {
 public:
  // This kind shares its channel with the plain interstitial. The bundle tells the two apart only
  // by request id, and the module routes ad-manager units to this object.
  std::string getAdEventName() override { return "google_mobile_ads_interstitial_event"; }
  void loadAd(const std::string& adUnitId, const std::shared_ptr<sdk::AdManagerRequest>& request,
              LoadCompletion completion) override {
    // Uses the ad-manager load call, unlike the plain interstitial.
    sdk::AdManagerInterstitialAd::loadWithAdManagerAdUnitIDRequestCompletionHandler(adUnitId, *request,
                                                                                  std::move(completion));
  }
};

class RNGoogleMobileAdsRewardedAd : public RNGoogleMobileAdsFullScreenAd<sdk::RewardedAd> {
 public:
  std::string getAdEventName() override { return "google_mobile_ads_rewarded_event"; }
  void loadAd(const std::string& adUnitId, const std::shared_ptr<sdk::AdManagerRequest>& request,
              LoadCompletion completion) override {
    sdk::RewardedAd::loadWithAdUnitIDRequestCompletionHandler(adUnitId, *request, std::move(completion));
  }
};

class RNGoogleMobileAdsRewardedInterstitialAd : public RNGoogleMobileAdsFullScreenAd<sdk::RewardedInterstitialAd> {
 public:
  std::string getAdEventName() override { return "google_mobile_ads_rewarded_interstitial_event"; }
  void loadAd(const std::string& adUnitId, const std::shared_ptr<sdk::AdManagerRequest>& request,
              LoadCompletion completion) override {
    sdk::RewardedInterstitialAd::loadWithAdUnitIDRequestCompletionHandler(adUnitId, *request, std::move(completion));
  }
};
