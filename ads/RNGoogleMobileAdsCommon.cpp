/*
 * Helpers shared by the ad modules. They build an SDK request from the bundle's options, name ad
 * error codes, send ad events through the shared channel, turn size texts into SDK sizes, and find
 * view controllers to present from. Beyond the singletons and UI objects they read, the helpers
 * keep no state.
 */
#include "ads/RNGoogleMobileAdsCommon.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "ads/RNRCTEventEmitter.h"
#include "platform/foundation/ValueReading.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"

namespace {
using foundation::Value;

std::optional<Value> present(const Value& options, const char* key) {
  // Any value found under the key is copied, whatever its type.
  if (const Value* v = foundation::valueForKey(options, key)) return *v;
  return std::nullopt;
}

// A 32-bit reading of a run of digits, saturated as a number object's intValue is.
int32_t int32Of(std::string_view digits) {
  // Example: "99999999999" clamps to 2147483647.
  int64_t v = foundation::textIntegerValue(digits);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leftmost run of digits, "x", digits, each number as long as it goes: what
// a search for "([0-9]+)x([0-9]+)" finds, in one pass over the text. A match
// cannot start inside a run of digits when it does not start at the run's
// first digit, so each run is looked at once.
std::optional<std::pair<std::string_view, std::string_view>> firstWidthAndHeight(std::string_view text) {
  // Examples: "ad 320x50" gives ("320","50"); "12x" gives nothing; "a1x2x3" gives ("1","2"). After
  // a run that is not followed by "x" and a digit, the scan continues just past that run.
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t width = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i + 1 < text.size() && text[i] == 'x' && isDigit(text[i + 1])) {
      const std::size_t height = i + 1;
      std::size_t end = height;
      while (end < text.size() && isDigit(text[end])) ++end;
      return std::pair{text.substr(width, i - width), text.substr(height, end - height)};
    }
  }
  return std::nullopt;
}

double adaptiveWidth() {
  // The result is the screen width minus the key window's left and right safe-area insets.
  // Example: 390 with insets of 0 and 0 gives 390.
  double width = uikit::UIScreen::mainScreen().bounds().size.width;
  auto app = uikit::UIApplication::sharedApplication();
  if (auto window = app ? app->keyWindow() : nullptr) {
    auto insets = window->safeAreaInsets();
    width -= insets.left + insets.right;
  }
  return width;
}
}  // namespace

std::shared_ptr<uikit::UIViewController> applicationDelegateRootViewController() {
  // Returns null at the first missing step: application, delegate, window, controller.
  auto app = uikit::UIApplication::sharedApplication();
  auto delegate = app ? app->delegate() : nullptr;
  auto window = delegate ? delegate->applicationWindow() : nullptr;
  return window ? window->rootViewController() : nullptr;
}

int64_t requestIdFromValue(const foundation::Value& value) {
  // A non-number reads as 0, so 7 gives 7 and "7" gives 0.
  if (!value.is_number()) return 0;
  return foundation::integerValue(&value).value_or(0);
}

std::shared_ptr<sdk::AdManagerRequest> RNGoogleMobileAdsCommon::buildAdRequest(const Value& options) {
  auto request = std::make_shared<sdk::AdManagerRequest>();
  Value extras = Value::object();
  // "npa" is written first, so an "npa" key in networkExtras replaces it.
  if (foundation::boolValue(foundation::valueForKey(options, "requestNonPersonalizedAdsOnly")).value_or(false))
    extras["npa"] = "1";
  if (const Value* network = foundation::valueForKey(options, "networkExtras"))
    if (network->is_object())
      for (auto& [key, value] : network->items()) extras[key] = value;
  request->networkExtras = extras;
  // These fields are copied as given, with no type check.
  request->keywords = present(options, "keywords");
  request->contentURL = present(options, "contentUrl");
  request->requestAgent = present(options, "requestAgent");
  request->customTargeting = present(options, "customTargeting");
  request->publisherProvidedID = present(options, "publisherProvidedId");
  return request;
}

foundation::Value RNGoogleMobileAdsCommon::getCodeAndMessageFromAdError(const sdk::AdError& error) {
  static const std::pair<long long, const char*> codes[] = {
      {0, "invalid-request"},        {1, "no-fill"},
      {2, "network-error"},          {3, "server-error"},
      {4, "os-version-too-low"},     {5, "timeout"},
      {7, "mediation-data-error"},   {8, "mediation-adapter-error"},
      {9, "mediation-no-fill"},      {10, "mediation-invalid-ad-size"},
      {11, "internal-error"},        {12, "invalid-argument"},
      {13, "received-invalid-response"}, {19, "ad-already-used"},
      {20, "application-identifier-missing"},
  };
  std::string code = "unknown";
  // The whole table is scanned; a code not listed, such as 6, stays "unknown".
  for (auto& [number, text] : codes)
    if (number == error.code) code = text;
  return Value{{"code", code}, {"message", error.localizedDescription()}};
}

void RNGoogleMobileAdsCommon::sendAdEventRequestIdTypeAdUnitIdErrorData(const std::string& event, int64_t requestId,
                                                                       const std::string& type,
                                                                       const std::string& adUnitId,
                                                                       const std::optional<Value>& error,
                                                                       const std::optional<Value>& data) {
  Value body{{"type", type}};
  if (error) body["error"] = *error;
  if (data) body["data"] = *data;
  // The event type appears both as the body's "type" and as the payload's "eventName".
  Value payload{{"eventName", type}, {"requestId", requestId}, {"adUnitId", adUnitId}, {"body", std::move(body)}};
  RNRCTEventEmitter::shared().sendEventWithNameBody(event, payload);
}

sdk::AdSize RNGoogleMobileAdsCommon::stringToAdSize(const std::string& value) {
  // A width-and-height text wins over the named sizes. Example: "300x250" gives a 300 by 250 size.
  if (auto match = firstWidthAndHeight(value)) return sdk::AdSizeFromCGSize(int32Of(match->first), int32Of(match->second));
  std::string upper = value;
  // Names match regardless of case, so "banner" matches BANNER.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper == "BANNER") return sdk::AdSizeBanner;
  if (upper == "FLUID") return sdk::AdSizeFluid;
  if (upper == "WIDE_SKYSCRAPER") return sdk::AdSizeSkyscraper;
  if (upper == "LARGE_BANNER") return sdk::AdSizeLargeBanner;
  if (upper == "MEDIUM_RECTANGLE") return sdk::AdSizeMediumRectangle;
  if (upper == "FULL_BANNER") return sdk::AdSizeFullBanner;
  if (upper == "LEADERBOARD") return sdk::AdSizeLeaderboard;
  if (upper == "ADAPTIVE_BANNER" || upper == "ANCHORED_ADAPTIVE_BANNER")
    return sdk::currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(adaptiveWidth());
  if (upper == "INLINE_ADAPTIVE_BANNER") return sdk::currentOrientationInlineAdaptiveBannerAdSizeWithWidth(adaptiveWidth());
  // An unknown name falls back to the banner size.
  return sdk::AdSizeBanner;
}

bool RNGoogleMobileAdsCommon::isAdManagerUnit(const std::optional<std::string>& unitId) {
  return unitId && !unitId->empty() && (*unitId)[0] == '/';
}

std::shared_ptr<uikit::UIViewController> RNGoogleMobileAdsCommon::currentViewController() {
  auto app = uikit::UIApplication::sharedApplication();
  auto window = app ? app->keyWindow() : nullptr;
  auto controller = window ? window->rootViewController() : nullptr;
  // The loop climbs to the topmost presented controller, stopping below one that is being
  // dismissed.
  while (controller) {
    auto presented = controller->presentedViewController();
    if (!presented || presented->isBeingDismissed()) break;
    controller = presented;
  }
  return controller;
}
