#include "ads/RNGoogleMobileAdsFullScreenContentDelegate.h"

#include "ads/RNGoogleMobileAdsCommon.h"

void RNGoogleMobileAdsFullScreenContentDelegate::send(const std::string& type,
                                                      const std::optional<foundation::Value>& error,
                                                      const std::optional<foundation::Value>& data) {
  RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(adEventName, requestId, type, adUnitId, error, data);
}

void RNGoogleMobileAdsFullScreenContentDelegate::adWillPresentFullScreenContent(sdk::FullScreenPresentingAd&) {
  send("opened");
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidFailToPresentFullScreenContentWithError(
    sdk::FullScreenPresentingAd&, const sdk::AdError& error) {
  send("error", RNGoogleMobileAdsCommon::getCodeAndMessageFromAdError(error));
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidDismissFullScreenContent(sdk::FullScreenPresentingAd&) {
  send("closed");
}

void RNGoogleMobileAdsFullScreenContentDelegate::adDidRecordClick(sdk::FullScreenPresentingAd&) { send("clicked"); }

void RNGoogleMobileAdsFullScreenContentDelegate::adDidReceiveAppEventWithInfo(const std::string& name,
                                                                            const std::optional<std::string>& info) {
  send("app_event", std::nullopt, foundation::Value{{"name", name}, {"data", info.value_or("")}});
}
