#pragma once
// Helpers shared by the full-screen ads and the banner view: requests from the
// bundle's options, error codes, ad events through the queued channel, sizes
// from text, ad-manager units and the presenting view controller.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/sdk/MobileAds.h"
#include "platform/uikit/UIViewController.h"

class RNGoogleMobileAdsCommon {
 public:
  using Value = foundation::Value;
  static std::shared_ptr<sdk::AdManagerRequest> buildAdRequest(const Value& adRequestOptions);
  // {"code": code text, "message": the localised description}
  static Value getCodeAndMessageFromAdError(const sdk::AdError& error);
  static void sendAdEventRequestIdTypeAdUnitIdErrorData(const std::string& event, int64_t requestId,
                                                        const std::string& type, const std::string& adUnitId,
                                                        const std::optional<Value>& error,
                                                        const std::optional<Value>& data);
  // Main thread only (adaptive sizes read the screen and the key window).
  static sdk::AdSize stringToAdSize(const std::string& value);
  static bool isAdManagerUnit(const std::optional<std::string>& unitId);
  // The key window's root controller, followed through presented controllers that are not being dismissed.
  static std::shared_ptr<uikit::UIViewController> currentViewController();
};

// The root view controller of the application delegate's window, or null.
std::shared_ptr<uikit::UIViewController> applicationDelegateRootViewController();
// A request id from the bundle: a number as a 64-bit integer, saturated (NaN and non-numbers as 0).
int64_t requestIdFromValue(const foundation::Value& value);
