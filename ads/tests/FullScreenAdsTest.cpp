/*
 * Tests the four full-screen ad modules through the bridge, with one row of the Kind table per
 * module so each case runs for app-open, interstitial, rewarded and rewarded-interstitial ads.
 * Each test follows the same order: listenTo opens the module's event channel, load sends
 * "<prefix>Load", and the SDK load stays pending until fill completes it. show then calls
 * "<prefix>Show", and the simulated user acts on the ad that onScreen returns. events drains the
 * device event queue, so every call consumes what came before it. Module internals such as adMap,
 * delegateMap and gamAd are read through the bridge to check what the module keeps per request id.
 */
#include <gtest/gtest.h>

#include "ads/RNGoogleMobileAdsFullScreenModules.h"
#include "ads/tests/AdsFixture.h"
#include "platform/sdk/AdCommands.h"
#include "platform/sdk/FullScreenAds.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;

// One row per module: the bridge module name, the method prefix for Load and Show, the event
// channel, the type of the success event, and whether the ad carries a reward, which then appears
// in the load event's data and in an earn event.
struct Kind {
  std::string module, prefix, channel, success;
  bool rewarded;
};
// The order is relied on: later tests take index 1 as the interstitial kind and index 2 as the
// rewarded kind.
const std::vector<Kind> kKinds = {
    {"RNGoogleMobileAdsAppOpenModule", "appOpen", "google_mobile_ads_app_open_event", "loaded", false},
    {"RNGoogleMobileAdsInterstitialModule", "interstitial", "google_mobile_ads_interstitial_event", "loaded", false},
    {"RNGoogleMobileAdsRewardedModule", "rewarded", "google_mobile_ads_rewarded_event", "rewarded_loaded", true},
    {"RNGoogleMobileAdsRewardedInterstitialModule", "rewardedInterstitial",
     "google_mobile_ads_rewarded_interstitial_event", "rewarded_loaded", true},
};

class FullScreenAdsTest : public AdsFixture {
 protected:
  void listenTo(const std::string& channel) {
    // Both calls are needed before events reach the channel; tests repeat them after a bridge
    // reload because the new bundle starts without listeners.
    appSend("eventsAddListener", Value::array({channel}));
    appSend("eventsNotifyReady", Value::array({true}));
  }
  void load(const Kind& k, Value id, const std::string& unit, Value options = Value::object()) {
    // Fire-and-forget with [id, unit, options]; nothing is sent back until fill completes the SDK
    // load.
    send(k.module, k.prefix + "Load", Value::array({id, unit, options}));
  }
  runtime::Settlement show(const Kind& k, Value id, const std::string& unit) {
    // Returns the settlement of the promise call, so tests check fulfilled, value or
    // rejection.code directly.
    return call(k.module, k.prefix + "Show", Value::array({id, unit, Value::object()}));
  }
  // The payloads of the channel's events since the last look.
  std::vector<Value> events(const std::string& channel) {
    // Calls that drop the result are only used to empty the queue before the next expectation.
    std::vector<Value> out;
    for (auto& e : takeDeviceEvents()) {
      EXPECT_EQ(e[0], "rnapp_" + channel);
      // A device event with only a name yields a null payload instead of being skipped.
      out.push_back(e.size() > 1 ? e[1] : Value());
    }
    return out;
  }
  static Value event(const std::string& type, long long id, const std::string& unit, Value error = nullptr,
                     Value data = nullptr) {
    // The error and data keys appear only when given, so event("loaded", 7, "unit-a") is
    // {eventName: "loaded", requestId: 7, adUnitId: "unit-a", body: {type: "loaded"}}.
    Value body{{"type", type}};
    if (!error.is_null()) body["error"] = error;
    if (!data.is_null()) body["data"] = data;
    return Value{{"eventName", type}, {"requestId", id}, {"adUnitId", unit}, {"body", body}};
  }
  void fill(sdk::AdLoadOutcome outcome = {}) {
    // Fails the test if no load is pending; the default outcome is a successful fill, and
    // runUntilIdle lets the module post its event.
    ASSERT_TRUE(sdk::AdLoads::completeNext(outcome));
    runUntilIdle();
  }
  std::shared_ptr<sdk::FullScreenPresentingAd> onScreen() { return sdk::FullScreenPresentingAd::adOnScreen(); }
};

TEST_F(FullScreenAdsTest, EveryEventOfEachKindArrivesWithItsPayload) {
  // The reward of a default fill; rewarded kinds report it both in the load event and in
  // rewarded_earned_reward.
  const Value reward{{"type", "coins"}, {"amount", 10.0}};
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.prefix);
    listenTo(k.channel);
    load(k, 7, "unit-a");
    // Nothing is sent while the load is still pending.
    EXPECT_TRUE(events(k.channel).empty());  // nothing before the load ends
    fill();
    EXPECT_EQ(events(k.channel),
              std::vector<Value>{event(k.success, 7, "unit-a", nullptr, k.rewarded ? reward : Value())});

    auto shown = show(k, 7, "unit-a");
    EXPECT_TRUE(shown.fulfilled);
    EXPECT_TRUE(shown.value.is_null());
    auto ad = onScreen();
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->adUnitID(), "unit-a");
    // The controller on top is the ad's screen, and it has the same kind as the ad.
    EXPECT_EQ(std::dynamic_pointer_cast<sdk::AdScreenController>(topController())->kind, ad->kind());
    ad->userTap();
    ad->reportPaid(sdk::AdValue{0.25, sdk::AdValuePrecision::Precise, "EUR"});
    if (k.rewarded) EXPECT_TRUE(ad->userEarnReward());
    runUntilIdle();
    ad->userClose();
    runUntilIdle();
    // Precision is sent as a number: Precise becomes 3 here and Estimated becomes 1 further down.
    std::vector<Value> expected = {event("opened", 7, "unit-a"), event("clicked", 7, "unit-a"),
                                   event("paid", 7, "unit-a", nullptr,
                                         {{"value", 0.25}, {"precision", 3}, {"currency", "EUR"}})};
    if (k.rewarded) expected.push_back(event("rewarded_earned_reward", 7, "unit-a", nullptr, reward));
    expected.push_back(event("closed", 7, "unit-a"));
    EXPECT_EQ(events(k.channel), expected);
    // Closing dismisses the ad's screen back to the window's root.
    EXPECT_EQ(topController(), window->rootViewController());
    // Revenue after the show still reports.
    ad->reportPaid(sdk::AdValue{1, sdk::AdValuePrecision::Estimated, "USD"});
    runUntilIdle();
    EXPECT_EQ(events(k.channel), std::vector<Value>{event("paid", 7, "unit-a", nullptr,
                                                          {{"value", 1.0}, {"precision", 1}, {"currency", "USD"}})});
  }
}

TEST_F(FullScreenAdsTest, FailuresAndShowsThatCannotHappen) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.prefix);
    listenTo(k.channel);
    load(k, 1, "u");
    // An SDK no-fill failure becomes an "error" event with code "no-fill" and the SDK's message.
    fill(sdk::AdLoadOutcome{.fail = true, .code = sdk::AdErrorNoFill, .message = "No ad to show."});
    EXPECT_EQ(events(k.channel), std::vector<Value>{event("error", 1, "u", {{"code", "no-fill"}, {"message", "No ad to show."}})});
    auto s = show(k, 1, "u");
    EXPECT_FALSE(s.fulfilled);
    EXPECT_EQ(s.rejection.code, "not-ready");
    EXPECT_EQ(s.rejection.message, "Ad attempted to show but was not ready.");
    // The rejection also carries an error object whose code is 666.
    EXPECT_EQ(s.rejection.error->code, 666);

    // In flight: not ready; once loaded, the show works.
    load(k, 2, "u");
    // A show while the load for that id is still pending is rejected the same way as a show after
    // a failed load.
    EXPECT_EQ(show(k, 2, "u").rejection.code, "not-ready");
    fill();
    events(k.channel);
    EXPECT_TRUE(show(k, 2, "u").fulfilled);
    runUntilIdle();
    onScreen()->userClose();
    runUntilIdle();
    events(k.channel);

    // A second show of the same ad resolves and the SDK refuses it with an event.
    EXPECT_TRUE(show(k, 2, "u").fulfilled);
    runUntilIdle();
    auto again = events(k.channel);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["body"]["error"]["code"], "ad-already-used");

    // Without a key window's root, "nil-vc" comes first, also for an id never loaded.
    auto root = window->rootViewController();
    // Without a root controller the rejection is "nil-vc" even for id 99, which was never loaded,
    // so this check comes before the ad lookup.
    window->setRootViewController(nullptr);
    auto nil = show(k, 99, "u");
    EXPECT_EQ(nil.rejection.code, "nil-vc");
    EXPECT_EQ(nil.rejection.message, "Ad attempted to show but the current View Controller was nil.");
    // The root is restored so the next kind starts with a normal window.
    window->setRootViewController(root);
  }
}

TEST_F(FullScreenAdsTest, InterstitialsOfTheTwoFamiliesAreKeptApart) {
  const auto& k = kKinds[1];
  listenTo(k.channel);
  load(k, 1, "/6499/example");
  fill();
  EXPECT_EQ(events(k.channel), std::vector<Value>{event("loaded", 1, "/6499/example")});
  // The ad was loaded for "/6499/example"; showing id 1 under another unit is rejected as not
  // ready.
  EXPECT_EQ(show(k, 1, "plain-unit").rejection.code, "not-ready");
  EXPECT_TRUE(show(k, 1, "/6499/example").fulfilled);
  runUntilIdle();
  auto ad = onScreen();
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->kind(), "adManagerInterstitial");
  events(k.channel);
  // An app event without data is reported with data "".
  ad->receiveAppEvent("pause", std::nullopt);
  ad->receiveAppEvent("score", "42");
  runUntilIdle();
  EXPECT_EQ(events(k.channel), (std::vector<Value>{event("app_event", 1, "/6499/example", nullptr, {{"name", "pause"}, {"data", ""}}),
                                                   event("app_event", 1, "/6499/example", nullptr, {{"name", "score"}, {"data", "42"}})}));
  ad->userClose();
  runUntilIdle();
  events(k.channel);

  // A plain unit served an ad-manager ad hears its app events too; a plain ad has none.
  load(k, 2, "plain");
  // Id 2 gets an ad-manager ad although its unit is plain; id 3 gets a plain ad.
  fill(sdk::AdLoadOutcome{.adManager = true});
  load(k, 3, "plain");
  fill();
  events(k.channel);
  auto module = harness->bridge->moduleForClass<RNGoogleMobileAdsInterstitialModule>();
  ASSERT_TRUE(module);
  // The ad-manager ad stored under id 2 in the plain map has an app event delegate set, while id 1
  // lives in gamAd's map.
  auto managed = std::dynamic_pointer_cast<sdk::AdManagerInterstitialAd>(module->ad->adMap.at(2));
  ASSERT_TRUE(managed);
  EXPECT_TRUE(managed->appEventDelegate.lock());
  EXPECT_FALSE(std::dynamic_pointer_cast<sdk::AdManagerInterstitialAd>(module->ad->adMap.at(3)));
  EXPECT_TRUE(module->gamAd->adMap.count(1));
}

TEST_F(FullScreenAdsTest, AReloadForgetsTheAdsAndALateLoadSendsNothing) {
  const auto& k = kKinds[2];
  listenTo(k.channel);
  load(k, 1, "u");
  fill();
  // Id 2's load is left pending across the reload.
  load(k, 2, "u");  // still loading when the bundle reloads
  events(k.channel);
  harness->bridge->reload();
  runUntilIdle();
  listenTo(k.channel);
  // Completes id 2's load after the reload; the module must send nothing for it.
  fill();
  EXPECT_TRUE(events(k.channel).empty());
  EXPECT_EQ(show(k, 1, "u").rejection.code, "not-ready");
  EXPECT_EQ(show(k, 2, "u").rejection.code, "not-ready");
  auto module = harness->bridge->moduleForClass<RNGoogleMobileAdsRewardedModule>();
  // The reload leaves no entry for either id.
  EXPECT_TRUE(module->ad->adMap.empty());
}

TEST_F(FullScreenAdsTest, VerificationOptionsTakeOnlyTexts) {
  struct Case {
    Value options;
    std::optional<std::string> user, custom;
    bool attached;
  };
  const std::vector<Case> cases = {
      {{{"serverSideVerificationOptions", {{"userId", 5}, {"customData", "gold"}}}}, std::nullopt, "gold", true},
      {{{"serverSideVerificationOptions", {{"userId", "u-1"}}}}, "u-1", std::nullopt, true},
      {{{"serverSideVerificationOptions", "not a dictionary"}}, std::nullopt, std::nullopt, false},
      {Value::object(), std::nullopt, std::nullopt, false},
  };
  long long id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // Each case loads a new id (1 to 4) on the rewarded kind.
    load(kKinds[2], ++id, "u", c.options);
    fill();
    auto module = harness->bridge->moduleForClass<RNGoogleMobileAdsRewardedModule>();
    auto& ad = module->ad->adMap.at(id);
    ASSERT_EQ(ad->serverSideVerificationOptions.has_value(), c.attached);
    if (!c.attached) continue;
    EXPECT_EQ(ad->serverSideVerificationOptions->userIdentifier, c.user);
    EXPECT_EQ(ad->serverSideVerificationOptions->customRewardString, c.custom);
  }
  // A rewarded ad without a reward loads and earns without data.
  listenTo(kKinds[2].channel);
  load(kKinds[2], 50, "u");
  // A rewarded ad with no reward still loads, and its event has no data key.
  fill(sdk::AdLoadOutcome{.reward = std::nullopt});
  EXPECT_EQ(events(kKinds[2].channel), std::vector<Value>{event("rewarded_loaded", 50, "u")});
}

TEST_F(FullScreenAdsTest, RequestIdsAreReadAsSaturatedIntegersAndLoadsReplaceTheirId) {
  const auto& k = kKinds[1];
  listenTo(k.channel);
  // 1e300 is far above the int64 range and is read as INT64_MAX, which the loaded event reports.
  load(k, 1e300, "u");
  fill();
  EXPECT_EQ(events(k.channel), std::vector<Value>{event("loaded", INT64_MAX, "u")});
  load(k, 1e300, "u");
  fill();
  events(k.channel);
  auto module = harness->bridge->moduleForClass<RNGoogleMobileAdsInterstitialModule>();
  // The second load under the same saturated id replaces the first, so each map holds exactly one
  // entry.
  EXPECT_EQ(module->ad->adMap.size(), 1u);
  EXPECT_EQ(module->ad->delegateMap.size(), 1u);
}

// Preloading the next ad under the id of the one on screen, or reloading the
// bundle, must not leave a screen that nobody can close.
TEST_F(FullScreenAdsTest, AnAdOnScreenStaysClosableWhateverHappensToItsId) {
  // Named commands that act on whatever ad is on screen, so the test can tap and close without a
  // pointer to the ad.
  auto commands = sdk::adCommands(nullptr);
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.module);
    listenTo(k.channel);
    load(k, 7, "u");
    fill();
    ASSERT_TRUE(show(k, 7, "u").fulfilled);
    runUntilIdle();
    // A weak pointer lets the test check that closing releases the ad.
    std::weak_ptr<sdk::FullScreenPresentingAd> first = onScreen();
    ASSERT_FALSE(first.expired());
    // The replacement load under id 7 must leave the ad on screen untouched.
    load(k, 7, "u");  // the next one, under the same id
    fill();
    events(k.channel);
    EXPECT_EQ(onScreen(), first.lock());
    EXPECT_EQ(commands.at("adTap")(Value::array()), Value(true));
    runUntilIdle();
    EXPECT_EQ(commands.at("adClose")(Value::array()), Value(true));
    // The clicked and closed events still carry id 7, even though id 7's entry now holds the
    // replacement.
    EXPECT_EQ(events(k.channel), (std::vector<Value>{event("clicked", 7, "u"), event("closed", 7, "u")}));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(topController(), window->rootViewController());
    // The replacement is there to show.
    ASSERT_TRUE(show(k, 7, "u").fulfilled);
    runUntilIdle();
    EXPECT_NE(onScreen(), nullptr);
    EXPECT_EQ(commands.at("adClose")(Value::array()), Value(true));
    events(k.channel);
  }

  // A reload keeps the ad on screen for the user to close, logs it, and sends the
  // new bundle nothing of it.
  const auto& k = kKinds[1];
  load(k, 3, "u");
  fill();
  ASSERT_TRUE(show(k, 3, "u").fulfilled);
  runUntilIdle();
  events(k.channel);
  logs->clear();
  // Reload while interstitial 3 is on screen: the screen stays, and the log line states this.
  harness->bridge->reload();
  runUntilIdle();
  EXPECT_TRUE(logs->contains("The interstitial ad of request 3 stays on screen for the user to close; its events are "
                             "no longer sent."));
  listenTo(k.channel);
  ASSERT_NE(onScreen(), nullptr);
  EXPECT_EQ(commands.at("adClose")(Value::array()), Value(true));
  EXPECT_EQ(onScreen(), nullptr);
  // Closing after the reload sends nothing to the new bundle's listener.
  EXPECT_TRUE(events(k.channel).empty());
  EXPECT_EQ(topController(), window->rootViewController());
}

}  // namespace
