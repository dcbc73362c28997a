/*
 * Holds one native module per full-screen ad kind. Each module builds its ad object, or two for
 * interstitials, through member initializers when it is constructed, and owns them through
 * shared_ptr. Teardown always goes the same way: invalidate() and the destructor both forward to
 * the ads' own invalidate, so the ad objects are told to stop whether the runtime invalidates the
 * module first or only destroys it.
 */
#pragma once
// The four full-screen ad modules: a load and a show method each, over their
// kind's object (two in the interstitial module: plain and ad-manager units).
#include <memory>

#include "ads/RNGoogleMobileAdsFullScreenKinds.h"
#include "runtime/NativeModule.h"

class RNGoogleMobileAdsAppOpenModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsAppOpenModule();
  ~RNGoogleMobileAdsAppOpenModule() override { ad->invalidate(); }
  void invalidate() override { ad->invalidate(); }
  std::shared_ptr<RNGoogleMobileAdsAppOpenAd> ad = std::make_shared<RNGoogleMobileAdsAppOpenAd>();
};

class RNGoogleMobileAdsInterstitialModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsInterstitialModule();
  // Reuses invalidate(), so destroying the module invalidates both objects, the plain one and the
  // ad-manager one.
  ~RNGoogleMobileAdsInterstitialModule() override { invalidate(); }
  void invalidate() override {
    ad->invalidate();
    gamAd->invalidate();
  }
  std::shared_ptr<RNGoogleMobileAdsInterstitialAd> ad = std::make_shared<RNGoogleMobileAdsInterstitialAd>();
  std::shared_ptr<RNGoogleMobileAdsGAMInterstitialAd> gamAd = std::make_shared<RNGoogleMobileAdsGAMInterstitialAd>();
};

class RNGoogleMobileAdsRewardedModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsRewardedModule();
  ~RNGoogleMobileAdsRewardedModule() override { ad->invalidate(); }
  void invalidate() override { ad->invalidate(); }
  std::shared_ptr<RNGoogleMobileAdsRewardedAd> ad = std::make_shared<RNGoogleMobileAdsRewardedAd>();
};

class RNGoogleMobileAdsRewardedInterstitialModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsRewardedInterstitialModule();
  ~RNGoogleMobileAdsRewardedInterstitialModule() override { ad->invalidate(); }
  void invalidate() override { ad->invalidate(); }
  std::shared_ptr<RNGoogleMobileAdsRewardedInterstitialAd> ad = std::make_shared<RNGoogleMobileAdsRewardedInterstitialAd>();
};
