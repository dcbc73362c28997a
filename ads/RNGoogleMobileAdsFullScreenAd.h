#pragma once
// The logic of every full-screen ad kind, written once over the SDK's ad type T:
// loads under the bundle's request ids, the maps of loaded ads and their
// delegates, shows, and the events of each. A kind supplies its channel name
// and the SDK's load call. Main queue only; the SDK's callbacks hop there.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ads/RNGoogleMobileAdsCommon.h"
#include "ads/RNGoogleMobileAdsFullScreenContentDelegate.h"
#include "ads/RNSharedUtils.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/ValueReading.h"
#include "platform/sdk/FullScreenAds.h"
#include "runtime/Promise.h"

// Moves SDK callbacks onto the main queue, where the maps live.
inline void onMainQueue(std::function<void()> work) {
  auto main = dispatch::Queue::main();
  if (main->isCurrent())
    work();
  else
    main->async(std::move(work));
}

template <class T>
class RNGoogleMobileAdsFullScreenAd : public std::enable_shared_from_this<RNGoogleMobileAdsFullScreenAd<T>> {
 public:
  using Value = foundation::Value;
  using LoadCompletion = std::function<void(std::shared_ptr<T> ad, std::optional<sdk::AdError> error)>;
  virtual ~RNGoogleMobileAdsFullScreenAd() = default;

  virtual std::string getAdEventName() {
    foundation::NSLog("Method `getAdEventName` must be overriden");
    std::abort();
  }
  virtual void loadAd(const std::string&, const std::shared_ptr<sdk::AdManagerRequest>&, LoadCompletion) {
    foundation::NSLog("Method `loadAd` must be overriden");
    std::abort();
  }

  void loadWithRequestIdAdUnitIdAdRequestOptions(int64_t requestId, const std::string& adUnitId, const Value& options) {
    auto request = RNGoogleMobileAdsCommon::buildAdRequest(options);
    auto delegate = std::make_shared<RNGoogleMobileAdsFullScreenContentDelegate>(getAdEventName(), requestId, adUnitId);
    std::weak_ptr<RNGoogleMobileAdsFullScreenAd> weak = this->weak_from_this();
    int generation = generation_;
    std::optional<Value> verification;
    if (const Value* v = foundation::valueForKey(options, "serverSideVerificationOptions"); v && v->is_object())
      verification = *v;
    loadAd(adUnitId, request, [weak, generation, delegate, verification](std::shared_ptr<T> ad, std::optional<sdk::AdError> error) {
      onMainQueue([weak, generation, delegate, verification, ad, error] {
        auto self = weak.lock();
        // A load that ends after an invalidation belongs to a bundle that is gone.
        if (!self || self->generation_ != generation) return;
        self->didLoad(delegate, verification, ad, error);
      });
    });
  }

  void showWithRequestIdAdUnitIdResolveReject(int64_t requestId, const runtime::Promise& promise) {
    auto controller = RNGoogleMobileAdsCommon::currentViewController();
    if (!controller)
      return RNSharedUtils::rejectPromiseWithUserInfoUserInfo(
          promise, Value{{"code", "nil-vc"}, {"message", "Ad attempted to show but the current View Controller was nil."}});
    auto it = adMap.find(requestId);
    if (it == adMap.end())
      return RNSharedUtils::rejectPromiseWithUserInfoUserInfo(
          promise, Value{{"code", "not-ready"}, {"message", "Ad attempted to show but was not ready."}});
    auto ad = it->second;
    // Held from here until the SDK reports the ad dismissed or failed, so that
    // "closed" still reaches the bundle after a load under the same id.
    if (auto found = delegateMap.find(requestId); found != delegateMap.end() && found->second) {
      found->second->holdUntilDismissed();
      std::erase_if(shown_, [](const Shown& s) {
        auto delegate = s.delegate.lock();
        return !delegate || !delegate->isHeld();
      });
      shown_.push_back(Shown{found->second, ad});
    }
    if constexpr (std::is_base_of_v<sdk::RewardedPresentingAd, T>) {
      auto data = rewardData(*ad);
      auto delegate = delegateMap[requestId];
      std::string event = getAdEventName();
      std::string unit = delegate ? delegate->adUnitId : ad->adUnitID();
      ad->presentFromRootViewControllerUserDidEarnRewardHandler(controller, [event, requestId, unit, data] {
        onMainQueue([event, requestId, unit, data] {
          RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(event, requestId, "rewarded_earned_reward",
                                                                            unit, std::nullopt, data);
        });
      });
    } else {
      ad->presentFromRootViewController(controller);
    }
    promise.resolve(nullptr);
  }

  // Empties both maps; loads still under way then store and send nothing. An ad
  // on screen stays there for the user to close (the SDK holds it), but its
  // events would reach a bundle that never heard of it: they stop, and each is
  // logged.
  void invalidate() {
    ++generation_;
    for (auto& shown : shown_) {
      auto delegate = shown.delegate.lock();
      if (!delegate || !delegate->isHeld()) continue;
      auto ad = shown.ad.lock();
      if (ad && ad->isOnScreen())
        foundation::NSLog("The " + ad->kind() + " ad of request " + std::to_string(delegate->requestId) +
                          " stays on screen for the user to close; its events are no longer sent.");
      delegate->detach();
    }
    shown_.clear();
    adMap.clear();
    delegateMap.clear();
  }

  std::map<int64_t, std::shared_ptr<T>> adMap;
  std::map<int64_t, std::shared_ptr<RNGoogleMobileAdsFullScreenContentDelegate>> delegateMap;

 protected:
  virtual const char* successEventName() const {
    return std::is_base_of_v<sdk::RewardedPresentingAd, T> ? "rewarded_loaded" : "loaded";
  }

 private:
  static std::optional<Value> rewardData(const T& ad) {
    if constexpr (std::is_base_of_v<sdk::RewardedPresentingAd, T>) {
      if (auto reward = ad.adReward()) return Value{{"type", reward->type}, {"amount", reward->amount}};
    }
    return std::nullopt;
  }

  void didLoad(const std::shared_ptr<RNGoogleMobileAdsFullScreenContentDelegate>& delegate,
               const std::optional<Value>& verification, const std::shared_ptr<T>& ad,
               const std::optional<sdk::AdError>& error) {
    const std::string event = delegate->adEventName;
    const int64_t requestId = delegate->requestId;
    const std::string unit = delegate->adUnitId;
    if (error || !ad) {
      sdk::AdError failure = error ? *error : sdk::makeAdError(sdk::AdErrorInternalError, "The load gave no ad.");
      RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(
          event, requestId, "error", unit, RNGoogleMobileAdsCommon::getCodeAndMessageFromAdError(failure), std::nullopt);
      return;
    }
    ad->paidEventHandler = [event, requestId, unit](const sdk::AdValue& value) {
      Value data{{"value", value.value}, {"precision", static_cast<int>(value.precision)}, {"currency", value.currencyCode}};
      onMainQueue([event, requestId, unit, data] {
        RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(event, requestId, "paid", unit, std::nullopt, data);
      });
    };
    std::optional<Value> reward;
    if constexpr (std::is_base_of_v<sdk::RewardedPresentingAd, T>) {
      if (verification) {
        sdk::ServerSideVerificationOptions options;
        options.userIdentifier = foundation::stringValue(foundation::valueForKey(*verification, "userId"));
        options.customRewardString = foundation::stringValue(foundation::valueForKey(*verification, "customData"));
        ad->serverSideVerificationOptions = options;
      }
      reward = rewardData(*ad);
    }
    if constexpr (std::is_base_of_v<sdk::InterstitialAd, T>) {
      if (auto managed = std::dynamic_pointer_cast<sdk::AdManagerInterstitialAd>(ad)) managed->appEventDelegate = delegate;
    }
    ad->fullScreenContentDelegate = delegate;
    adMap[requestId] = ad;
    delegateMap[requestId] = delegate;
    RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(event, requestId, successEventName(), unit,
                                                                      std::nullopt, reward);
  }

  int generation_ = 0;
  // Delegates held by a show, until the ad is dismissed.
  struct Shown {
    std::weak_ptr<RNGoogleMobileAdsFullScreenContentDelegate> delegate;
    std::weak_ptr<T> ad;
  };
  std::vector<Shown> shown_;
};
