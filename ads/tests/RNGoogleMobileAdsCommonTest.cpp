/*
 * Tests the shared helpers of RNGoogleMobileAdsCommon, which turn options into ad requests, SDK
 * error codes into texts and text into ad sizes, and which find the current view controller and
 * send ad events. It also covers requestIdFromValue and the RNGoogleMobileAdsModule methods that
 * initialize the SDK, apply the request configuration and open the ad inspector and debug menu.
 * AdsFixture supplies the window, application, app delegate and bridge harness, with helpers that
 * call or send module methods and run queued work until idle. Several cases change the fixture's
 * window or key window and then read the view controller hierarchy back through topController().
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ads/RNGoogleMobileAdsCommon.h"
#include "ads/tests/AdsFixture.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;
using Common = RNGoogleMobileAdsCommon;

class RNGoogleMobileAdsCommonTest : public AdsFixture {};

// The npa extra is "1" when requestNonPersonalizedAdsOnly is true or the text "YES", and it is
// absent when the option is false. networkExtras replaces the extras as a whole, overriding npa;
// extras that are not a dictionary give an empty object. networkExtras is set even when no option
// is given.
TEST_F(RNGoogleMobileAdsCommonTest, RequestsTakeTheOptionsAsGiven) {
  struct Case {
    const char* title;
    Value options;
    Value extras;
  };
  const std::vector<Case> cases = {
      {"no options", Value::object(), Value::object()},
      {"non-personalised", {{"requestNonPersonalizedAdsOnly", true}}, {{"npa", "1"}}},
      {"non-personalised as text", {{"requestNonPersonalizedAdsOnly", "YES"}}, {{"npa", "1"}}},
      {"personalised", {{"requestNonPersonalizedAdsOnly", false}}, Value::object()},
      {"network extras replace npa",
       {{"requestNonPersonalizedAdsOnly", true}, {"networkExtras", {{"npa", "0"}, {"k", "v"}}}},
       {{"npa", "0"}, {"k", "v"}}},
      {"extras that are not a dictionary", {{"networkExtras", "x"}}, Value::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto request = Common::buildAdRequest(c.options);
    ASSERT_TRUE(request->networkExtras);
    EXPECT_EQ(*request->networkExtras, c.extras);
    EXPECT_FALSE(request->keywords);
    EXPECT_FALSE(request->publisherProvidedID);
  }
  // Wrong types reach the request unchanged.
  Value options{{"keywords", 5}, {"contentUrl", "https://a.example/x"}, {"requestAgent", Value::array()},
                {"customTargeting", {{"k", 1}}}, {"publisherProvidedId", "ppid"}};
  // Each option is copied as it is, with no type check, so keywords of 5 stay the number 5.
  auto request = Common::buildAdRequest(options);
  EXPECT_EQ(*request->keywords, 5);
  EXPECT_EQ(*request->contentURL, "https://a.example/x");
  EXPECT_EQ(*request->requestAgent, Value::array());
  EXPECT_EQ(*request->customTargeting, (Value{{"k", 1}}));
  EXPECT_EQ(*request->publisherProvidedID, "ppid");
  // The loggable form of the request leaves out the publisher-provided ID.
  EXPECT_EQ(request->loggable().dump().find("ppid"), std::string::npos);
}

// Codes without a name, such as 6, 14, 21 and -1, all become "unknown", and the message is passed
// through unchanged.
TEST_F(RNGoogleMobileAdsCommonTest, ErrorCodesBecomeTexts) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "invalid-request"}, {1, "no-fill"}, {5, "timeout"}, {6, "unknown"}, {9, "mediation-no-fill"},
      {13, "received-invalid-response"}, {14, "unknown"}, {19, "ad-already-used"},
      {20, "application-identifier-missing"}, {21, "unknown"}, {-1, "unknown"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(Common::getCodeAndMessageFromAdError(sdk::makeAdError(code, "m")), (Value{{"code", text}, {"message", "m"}}))
        << code;
}

// Parsing takes the leftmost run of digits, a lower-case x, then digits. "300X250" has an
// upper-case X, so it falls back to the banner size. In "12xx34 56x78" the first x is followed by
// another x, so 56x78 matches. "0300x0250" drops its leading zeros and becomes the medium
// rectangle. Numbers too large for 32 bits saturate at 2147483647.
TEST_F(RNGoogleMobileAdsCommonTest, SizesFromText) {
  using sdk::AdSize;
  const std::vector<std::pair<std::string, AdSize>> cases = {
      {"300x250", sdk::AdSizeMediumRectangle},
      {"size 300x250 please", sdk::AdSizeMediumRectangle},
      {"MEDIUM_RECTANGLE", sdk::AdSizeMediumRectangle},
      {"medium_rectangle", sdk::AdSizeMediumRectangle},
      {"300X250", sdk::AdSizeBanner},
      {"99999999999x50", AdSize{2147483647, 50}},
      {"12x34x56", AdSize{12, 34}},
      {"FLUID", sdk::AdSizeFluid},
      {"WIDE_SKYSCRAPER", sdk::AdSizeSkyscraper},
      {"LARGE_BANNER", sdk::AdSizeLargeBanner},
      {"FULL_BANNER", sdk::AdSizeFullBanner},
      {"LEADERBOARD", sdk::AdSizeLeaderboard},
      {"nonsense", sdk::AdSizeBanner},
      {"", sdk::AdSizeBanner},
      // Leftmost run, greedy numbers, saturated to 32 bits.
      {"a1x2b300x250", AdSize{1, 2}},
      {"0300x0250", sdk::AdSizeMediumRectangle},
      {"12xx34 56x78", AdSize{56, 78}},
      {"x50 300x", sdk::AdSizeBanner},
      {std::string(50000, '9') + "x50", AdSize{2147483647, 50}},
      {"320x" + std::string(50000, '7'), AdSize{320, 2147483647}},
      // A megabyte of digits and no "x"; digits broken by a letter before the match.
      {std::string(1 << 20, '4'), sdk::AdSizeBanner},
      {std::string(100000, '1') + "y" + std::string(100000, '2') + "x90", AdSize{2147483647, 90}},
      {std::string(100000, '1') + "y7x90", AdSize{7, 90}},
  };
  // Only the first 40 characters go into a failure message, since some inputs are a megabyte long.
  for (const auto& [text, size] : cases) EXPECT_EQ(Common::stringToAdSize(text), size) << text.substr(0, 40);
}

// An adaptive width is the screen's 390 points less both side insets: 390 - 44 - 44 = 302. The top
// (47) and bottom (34) insets do not affect it.
TEST_F(RNGoogleMobileAdsCommonTest, AdaptiveSizesUseTheScreenWidthLessTheSideInsets) {
  struct Case {
    double inset;
    std::string name;
    sdk::AdSize::Flag flag;
    double width;
  };
  const std::vector<Case> cases = {
      {0, "ADAPTIVE_BANNER", sdk::AdSize::AnchoredAdaptive, 390},
      {44, "ADAPTIVE_BANNER", sdk::AdSize::AnchoredAdaptive, 302},
      {44, "ANCHORED_ADAPTIVE_BANNER", sdk::AdSize::AnchoredAdaptive, 302},
      {0, "INLINE_ADAPTIVE_BANNER", sdk::AdSize::InlineAdaptive, 390},
  };
  for (const auto& c : cases) {
    // The second and fourth entries are the side insets, the only two that the widths depend on.
    window->setWindowSafeAreaInsets({47, c.inset, 34, c.inset});
    auto size = Common::stringToAdSize(c.name);
    EXPECT_EQ(size.flag, c.flag) << c.name;
    EXPECT_EQ(size.width, c.width) << c.name << " " << c.inset;
  }
  // The anchored height: width / 6.4 within 50 and 90 points.
  EXPECT_EQ(sdk::currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(390).height, 61);
  // 200 / 6.4 = 31.25, which is raised to the 50-point floor.
  EXPECT_EQ(sdk::currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(200).height, 50);
  // 1024 / 6.4 = 160, which is capped at 90.
  EXPECT_EQ(sdk::currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(1024).height, 90);
}

// Only a leading slash counts; an empty string and no value are both not Ad Manager units.
TEST_F(RNGoogleMobileAdsCommonTest, AdManagerUnitsBeginWithASlash) {
  EXPECT_TRUE(Common::isAdManagerUnit("/6499/example"));
  EXPECT_FALSE(Common::isAdManagerUnit("ca-app-pub-1/2"));
  EXPECT_FALSE(Common::isAdManagerUnit(""));
  EXPECT_FALSE(Common::isAdManagerUnit(std::nullopt));
}

// The lookup starts at the key window's root and follows presented controllers to the last one.
// After a dismissal it stops one level up, and it returns nullptr when there is no root or no key
// window.
TEST_F(RNGoogleMobileAdsCommonTest, TheCurrentControllerIsTheTopmostPresented) {
  auto root = window->rootViewController();
  EXPECT_EQ(Common::currentViewController(), root);
  auto first = std::make_shared<uikit::UIViewController>();
  auto second = std::make_shared<uikit::UIViewController>();
  ASSERT_TRUE(root->presentViewControllerAnimatedCompletion(first, true));
  ASSERT_TRUE(first->presentViewControllerAnimatedCompletion(second, true));
  EXPECT_EQ(Common::currentViewController(), second);
  second->dismissViewControllerAnimatedCompletion(true);
  EXPECT_EQ(first->presentedViewController(), nullptr);
  EXPECT_EQ(Common::currentViewController(), first);
  window->setRootViewController(nullptr);
  EXPECT_EQ(Common::currentViewController(), nullptr);
  application->setKeyWindow(nullptr);
  EXPECT_EQ(Common::currentViewController(), nullptr);
}

TEST_F(RNGoogleMobileAdsCommonTest, AdEventsGoThroughTheQueuedChannel) {
  appSend("eventsAddListener", Value::array({"ch"}));
  appSend("eventsNotifyReady", Value::array({true}));
  // An empty error or data is left out of the body, which always carries the type.
  Common::sendAdEventRequestIdTypeAdUnitIdErrorData("ch", 7, "error", "u", Value{{"code", "no-fill"}}, std::nullopt);
  Common::sendAdEventRequestIdTypeAdUnitIdErrorData("ch", 8, "paid", "u", std::nullopt, Value{{"value", 1.5}});
  EXPECT_EQ(takeDeviceEvents(),
            (std::vector<Value>{
                Value::array({"rnapp_ch", {{"eventName", "error"}, {"requestId", 7}, {"adUnitId", "u"},
                                           {"body", {{"type", "error"}, {"error", {{"code", "no-fill"}}}}}}}),
                Value::array({"rnapp_ch", {{"eventName", "paid"}, {"requestId", 8}, {"adUnitId", "u"},
                                           {"body", {{"type", "paid"}, {"data", {{"value", 1.5}}}}}}})}));
}

// Numbers are truncated toward zero (-2.7 gives -2) and clamped to the int64 range, infinity
// included. NaN, text and null give 0.
TEST(RequestIdTest, RequestIdsSaturate) {
  const std::vector<std::pair<Value, int64_t>> cases = {
      {5, 5}, {-2.7, -2}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), INT64_MAX}, {"12", 0}, {nullptr, 0},
  };
  for (const auto& [value, id] : cases) EXPECT_EQ(requestIdFromValue(value), id) << value.dump();
}

class RNGoogleMobileAdsModuleTest : public AdsFixture {
 protected:
  // Reads the SDK's shared request configuration as it stands after the module's calls.
  sdk::RequestConfiguration configured() { return sdk::MobileAds::sharedInstance().requestConfiguration(); }
};

// Both initialize calls stay pending until the start completes, and then each resolves with the
// full adapter list. Ready maps to state 1 and NotReady to 0.
TEST_F(RNGoogleMobileAdsModuleTest, InitializeResolvesWithEveryAdapter) {
  sdk::MobileAds::setAdapterStatuses({{"AdapterA", sdk::AdapterInitializationState::Ready, "ready"},
                                      {"AdapterB", sdk::AdapterInitializationState::NotReady, "timeout"}});
  auto first = harness->call("RNGoogleMobileAdsModule", "initialize");
  auto second = harness->call("RNGoogleMobileAdsModule", "initialize");
  runUntilIdle();
  EXPECT_FALSE(first->has_value());  // the start has not ended
  ASSERT_TRUE(sdk::MobileAds::completeStart());
  runUntilIdle();
  const Value adapters = Value::array({{{"name", "AdapterA"}, {"state", 1}, {"description", "ready"}},
                                       {{"name", "AdapterB"}, {"state", 0}, {"description", "timeout"}}});
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ((*first)->value, adapters);
  EXPECT_EQ((*second)->value, adapters);
}

// Only keys present in a config change the stored setting. An unknown rating leaves the old one, 0
// and "no" count as false, and "EMULATOR" becomes sdk::SimulatorID. A value that is not an array
// leaves the device list as it was, while an array replaces it with its text elements only.
TEST_F(RNGoogleMobileAdsModuleTest, RequestConfigurationAppliesOnlyThePresentKeys) {
  struct Case {
    const char* title;
    Value config;
    std::optional<std::string> rating;
    std::optional<bool> child, underAge;
    std::vector<std::string> devices;
  };
  // Each case applies over what the ones before it set.
  const std::vector<Case> cases = {
      {"rating", {{"maxAdContentRating", "PG"}}, "PG", {}, {}, {}},
      {"an unknown rating changes nothing", {{"maxAdContentRating", "X"}}, "PG", {}, {}, {}},
      {"tags", {{"tagForChildDirectedTreatment", true}, {"tagForUnderAgeOfConsent", 0}}, "PG", true, false, {}},
      {"the emulator", {{"testDeviceIdentifiers", {"EMULATOR", "abc"}}}, "PG", true, false, {sdk::SimulatorID, "abc"}},
      {"a list that is not one is ignored", {{"testDeviceIdentifiers", "abc"}}, "PG", true, false, {sdk::SimulatorID, "abc"}},
      {"elements that are not text are skipped", {{"testDeviceIdentifiers", {1, "d", nullptr}}}, "PG", true, false, {"d"}},
      {"mature", {{"maxAdContentRating", "MA"}, {"tagForChildDirectedTreatment", "no"}}, "MA", false, false, {"d"}},
      {"nothing", Value::object(), "MA", false, false, {"d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_TRUE(resolved("RNGoogleMobileAdsModule", "setRequestConfiguration", Value::array({c.config})).is_null());
    auto now = configured();
    EXPECT_EQ(now.maxAdContentRating, c.rating);
    EXPECT_EQ(now.tagForChildDirectedTreatment, c.child);
    EXPECT_EQ(now.tagForUnderAgeOfConsent, c.underAge);
    EXPECT_EQ(now.testDeviceIdentifiers, c.devices);
  }
  // The call log knows how many test devices there are, not which.
  for (auto& call : sdk::CallLog::shared().callsWithPrefix("MobileAds.setRequestConfiguration"))
    EXPECT_EQ(call.arguments.dump().find("abc"), std::string::npos);
}

// With a window the inspector is presented and settles only when it closes: it resolves when
// closed without a code and rejects with CODE_3 when closed with code 3. Without a window there is
// nothing to present on, so it rejects at once with CODE_12.
TEST_F(RNGoogleMobileAdsModuleTest, TheAdInspectorSettlesWhenItCloses) {
  struct Case {
    const char* title;
    bool rootPresent;
    std::optional<long long> closeCode;
    bool fulfilled;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"closed", true, std::nullopt, true, ""},
      {"closed with an error", true, 3, false, "CODE_3"},
      {"no presenter", false, std::nullopt, false, "CODE_12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Clearing the app delegate's window removes the presenter for the "no presenter" case.
    appDelegate->window = c.rootPresent ? window : nullptr;
    auto pending = harness->call("RNGoogleMobileAdsModule", "openAdInspector");
    runUntilIdle();
    if (c.rootPresent) {
      EXPECT_FALSE(pending->has_value());
      auto top = std::dynamic_pointer_cast<sdk::AdScreenController>(topController());
      ASSERT_TRUE(top);
      EXPECT_EQ(top->kind, "adInspector");
      EXPECT_TRUE(sdk::MobileAds::closeAdInspector(c.closeCode));
      runUntilIdle();
      EXPECT_EQ(topController(), window->rootViewController());
    }
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->fulfilled, c.fulfilled);
    // A fulfilled promise has no rejection to check.
    if (c.fulfilled) continue;
    EXPECT_EQ((*pending)->rejection.code, c.code);
    // The message is the whole description, not only the localised text.
    EXPECT_EQ((*pending)->rejection.message.rfind("Error Domain=", 0), 0u) << (*pending)->rejection.message;
    EXPECT_EQ((*pending)->rejection.error->domain, "RNErrorDomain");
  }
}

// The menu is presented for the given unit. Once the app delegate's window is cleared, a second
// open presents nothing and the root stays on top.
TEST_F(RNGoogleMobileAdsModuleTest, TheDebugMenuIsPresentedForTheUnit) {
  send("RNGoogleMobileAdsModule", "openDebugMenu", Value::array({"unit-1"}));
  auto menu = std::dynamic_pointer_cast<sdk::DebugOptionsViewController>(topController());
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->adUnitID, "unit-1");
  appDelegate->window = nullptr;
  menu->dismissViewControllerAnimatedCompletion(true);
  runUntilIdle();
  send("RNGoogleMobileAdsModule", "openDebugMenu", Value::array({"unit-2"}));
  EXPECT_EQ(topController(), window->rootViewController());
}

}  // namespace
