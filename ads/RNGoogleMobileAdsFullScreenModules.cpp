/*
 * Registers four full-screen ad modules, each exporting a load method and a promise-based show
 * method built from shared bodies. Every body reads the unit from the arguments, asks a choose
 * function for the ad object, and calls that object's load or show. Choosing is synchronous and
 * holds objects weakly, so if a module's object is gone it simply receives nothing.
 */
#include "ads/RNGoogleMobileAdsFullScreenModules.h"

#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNGoogleMobileAdsAppOpenModule, "", true);
QUORVI_EXPORT_MODULE(RNGoogleMobileAdsInterstitialModule, "", true);
QUORVI_EXPORT_MODULE(RNGoogleMobileAdsRewardedModule, "", true);
QUORVI_EXPORT_MODULE(RNGoogleMobileAdsRewardedInterstitialModule, "", true);

namespace {
using runtime::argument;
using runtime::Value;
using AsyncBody = std::function<void(const Value&, const std::vector<runtime::Callback>&)>;
using PromiseBody = std::function<void(const Value&, const runtime::Promise&)>;

// A missing or non-string unit becomes the empty string.
std::string unitOf(const Value& args) { return foundation::stringValue(&argument(args, 1)).value_or(""); }

// The bodies of a kind's load (requestId, adUnitId, adRequestOptions) and show
// (requestId, adUnitId, showOptions) over the object that `choose` gives for a unit.
// The module owns the objects, so the bodies hold them weakly.
template <class Choose>
AsyncBody loadBody(Choose choose) {
  return [choose](const Value& args, const std::vector<runtime::Callback>&) {
    std::string unit = unitOf(args);
    // Capturing by reference works because every choose here calls use before returning. If no
    // object is chosen, the load is dropped and no event is sent.
    choose(unit, [&](auto& object) {
      object.loadWithRequestIdAdUnitIdAdRequestOptions(requestIdFromValue(argument(args, 0)), unit, argument(args, 2));
    });
  };
}
template <class Choose>
PromiseBody showBody(Choose choose) {
  return [choose](const Value& args, const runtime::Promise& promise) {
    bool chosen = false;
    choose(unitOf(args), [&](auto& object) {
      chosen = true;
      object.showWithRequestIdAdUnitIdResolveReject(requestIdFromValue(argument(args, 0)), promise);
    });
    // A missing object would otherwise leave the promise unsettled, so the show rejects as
    // not-ready.
    if (!chosen)
      RNSharedUtils::rejectPromiseWithUserInfoUserInfo(
          promise, Value{{"code", "not-ready"}, {"message", "Ad attempted to show but was not ready."}});
  };
}

template <class Object>
auto single(const std::shared_ptr<Object>& object) {
  std::weak_ptr<Object> weak = object;
  // The unit is ignored: kinds with one object route every unit to it.
  return [weak](const std::string&, auto&& use) {
    if (auto strong = weak.lock()) use(*strong);
  };
}
}  // namespace

RNGoogleMobileAdsAppOpenModule::RNGoogleMobileAdsAppOpenModule() {
  useMainQueue();
  exportMethod("appOpenLoad", loadBody(single(ad)));
  exportPromiseMethod("appOpenShow", showBody(single(ad)));
}

RNGoogleMobileAdsInterstitialModule::RNGoogleMobileAdsInterstitialModule() {
  useMainQueue();
  std::weak_ptr<RNGoogleMobileAdsInterstitialAd> plain = ad;
  std::weak_ptr<RNGoogleMobileAdsGAMInterstitialAd> managed = gamAd;
  auto choose = [plain, managed](const std::string& unit, auto&& use) {
    // Ad-manager units go to gamAd and all others to the plain object, each with its own maps. A
    // show therefore finds a loaded ad only when its unit routes the same way as the load's unit.
    if (RNGoogleMobileAdsCommon::isAdManagerUnit(unit)) {
      if (auto object = managed.lock()) use(*object);
    } else if (auto object = plain.lock()) {
      use(*object);
    }
  };
  exportMethod("interstitialLoad", loadBody(choose));
  exportPromiseMethod("interstitialShow", showBody(choose));
}

RNGoogleMobileAdsRewardedModule::RNGoogleMobileAdsRewardedModule() {
  useMainQueue();
  exportMethod("rewardedLoad", loadBody(single(ad)));
  exportPromiseMethod("rewardedShow", showBody(single(ad)));
}

RNGoogleMobileAdsRewardedInterstitialModule::RNGoogleMobileAdsRewardedInterstitialModule() {
  useMainQueue();
  exportMethod("rewardedInterstitialLoad", loadBody(single(ad)));
  exportPromiseMethod("rewardedInterstitialShow", showBody(single(ad)));
}
