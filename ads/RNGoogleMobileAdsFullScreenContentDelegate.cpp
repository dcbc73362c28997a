/*
 * Relays one ad's SDK presentation callbacks as ad events on the kind's channel through send,
 * which stops after detach. A show takes a hold that keeps the object alive through a self
 * reference. Dismissal or failure to present gives the hold back, and detach drops all holds at
 * once.
 */
#include "ads/RNGoogleMobileAdsFullScreenContentDelegate.h"

#include "ads/RNGoogleMobileAdsCommon.h"

void RNGoogleMobileAdsFullScreenContentDelegate::send(const std::string& type,
                                                      const std::optional<foundation::Value>& error,
                                                      const std::optional<foundation::Value>& data) {
  if (detached_) return;
  RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(adEventName, requestId, type, adUnitId, error, data);
}

void RNGoogleMobileAdsFullScreenContentDelegate::adWillPresentFullScreenContent(sdk::FullScreenPresentingAd&) {
  send("opened");
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidFailToPresentFullScreenContentWithError(
    sdk::FullScreenPresentingAd&, const sdk::AdError& error) {
  // Sent before release, since release may free this object.
  send("error", RNGoogleMobileAdsCommon::getCodeAndMessageFromAdError(error));
  release();
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidDismissFullScreenContent(sdk::FullScreenPresentingAd&) {
  send("closed");
  release();
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidRecordClick(sdk::FullScreenPresentingAd&) { send("clicked"); }

void RNGoogleMobileAdsFullScreenContentDelegate::adDidReceiveAppEventWithInfo(const std::string& name,
                                                                            const std::optional<std::string>& info) {
  // Missing info arrives as an empty string.
  send("app_event", std::nullopt, foundation::Value{{"name", name}, {"data", info.value_or("")}});
}

void RNGoogleMobileAdsFullScreenContentDelegate::holdUntilDismissed() {
  if (detached_) return;
  // Holds are counted, so two shows of the same delegate need two dismissals before the self
  // reference goes.
  ++holds_;
  self_ = shared_from_this();
}

void RNGoogleMobileAdsFullScreenContentDelegate::release() {
  // Without a hold, for example on a second dismissal, nothing changes.
  if (holds_ > 0 && --holds_ == 0) self_.reset();  // may free this object: the last thing done here
}

void RNGoogleMobileAdsFullScreenContentDelegate::detach() {
  detached_ = true;
  holds_ = 0;
  auto keep = std::move(self_);  // freed, if nothing else holds it, when this returns
}
