/*
 * Drives the ad modules through the test bridge against a scripted mediation layer. Tests call
 * module methods, advance the fake clock for loads, and act out the user's taps, closes, rewards
 * and credits through static hooks on the fake SDK. Each test then checks the events the bundle
 * receives, the promise results and the SDK's recorded state. The events helper keeps a per-module
 * read position in seen_, so each call returns only what arrived since that module's last read.
 * Tests that start a new process reset seen_ along with it.
 */
#include <gtest/gtest.h>

#include "ads/IronsourceModules.h"
#include "ads/tests/AdsFixture.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AdQuality.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;
using Events = std::vector<std::pair<std::string, Value>>;

class IronsourceModulesTest : public AdsFixture {
 protected:
  // The events of a module since the last call, in order.
  Events events(const std::string& module) {
    runUntilIdle();
    Events out;
    auto& all = harness->engine().events;
    // Starting from the stored position skips events already returned for this module. The
    // position then jumps to the end of the whole list, including other modules' events, which
    // this module never wants anyway.
    for (size_t i = seen_[module]; i < all.size(); ++i)
      if (all[i].moduleName == module) out.emplace_back(all[i].eventName, all[i].body);
    seen_[module] = all.size();
    return out;
  }
  void listenAll(const std::string& module, const std::vector<std::string>& names) {
    for (auto& n : names) harness->listen(module, n);
    runUntilIdle();
  }
  size_t calls(const std::string& name) {
    size_t n = 0;
    // The comparison adds 0 or 1, so only exact name matches are counted.
    for (auto& c : sdk::CallLog::shared().calls()) n += c.name == name;
    return n;
  }
  // 200 ms of fake time is long enough for the default scripted loads to finish, as the LOADED and
  // AVAILABLE assertions after wait() show.
  void wait() { advanceBy(std::chrono::milliseconds(200)); }
  std::map<std::string, size_t> seen_;
};

TEST_F(IronsourceModulesTest, InitChecksTheKeyAndUnitsThenStartsTheSdk) {
  struct Case {
    const char* title;
    Value args;
    std::string message;  // empty: resolves
    std::vector<std::string> units;
    bool validated;
  };
  // Validation runs only for validateIntegration given as Boolean true or the number 1; the text
  // "true" does not trigger it. Units are handed to the SDK in lowercase, and an empty list passes
  // none. One unsupported unit rejects the whole call, even after a valid one, and the message
  // names that unit.
  const std::vector<Case> cases = {
      {"empty key", Value::array({"", Value::array(), Value::object()}), "appKey must be provided.", {}, false},
      {"no key", Value::array({nullptr, Value::array(), Value::object()}), "appKey must be provided.", {}, false},
      {"unsupported after a good one", Value::array({"key-1", {"INTERSTITIAL", "NATIVE_AD"}, Value::object()}),
       "Unsupported ad unit: NATIVE_AD", {}, false},
      {"all units", Value::array({"key-1", Value::array(), Value::object()}), "", {}, false},
      {"some units, validation as Boolean", Value::array({"key-1", {"REWARDED_VIDEO", "BANNER"}, {{"validateIntegration", true}}}),
       "", {"rewardedvideo", "banner"}, true},
      {"validation as number", Value::array({"key-1", {"OFFERWALL"}, {{"validateIntegration", 1}}}), "", {"offerwall"}, true},
      {"validation as text", Value::array({"key-1", {"INTERSTITIAL"}, {{"validateIntegration", "true"}}}), "", {"interstitial"}, false},
      {"validation false", Value::array({"key-1", Value::array(), {{"validateIntegration", false}}}), "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new process per case means call counts, SDK state and events all start from zero, so for
    // example a validated case expects exactly one validateIntegration call.
    newProcess(Value::object());
    seen_.clear();
    listenAll("IronsourceAdvanced", {"INIT_COMPLETED"});
    auto s = call("IronsourceAdvanced", "init", c.args);
    // Rejections carry E_ILLEGAL_ARGUMENT and no error object, never start the SDK and never emit
    // INIT_COMPLETED.
    if (!c.message.empty()) {
      ASSERT_FALSE(s.fulfilled);
      EXPECT_EQ(s.rejection.code, "E_ILLEGAL_ARGUMENT");
      EXPECT_EQ(s.rejection.message, c.message);
      EXPECT_FALSE(s.rejection.error);
      EXPECT_EQ(calls("AdMediation.initWithAppKeyAdUnits"), 0u);  // not started
      EXPECT_TRUE(events("IronsourceAdvanced").empty());
      continue;
    }
    ASSERT_TRUE(s.fulfilled) << s.rejection.message;
    EXPECT_TRUE(s.value.is_null());
    EXPECT_EQ(sdk::AdMediation::initializedAdUnits(), c.units);
    EXPECT_EQ(sdk::AdMediation::appKey(), "key-1");
    EXPECT_EQ(calls("AdMediation.validateIntegration"), c.validated ? 1u : 0u);
    EXPECT_EQ(events("IronsourceAdvanced"), (Events{{"INIT_COMPLETED", nullptr}}));
  }
  // Ids pass when they are texts that are not empty; none of them, nor the key, reaches the record.
  send("IronsourceAdvanced", "setUserId", Value::array({""}));
  send("IronsourceAdvanced", "setDynamicUserId", Value::array({7}));
  EXPECT_EQ(sdk::AdMediation::userId(), std::nullopt);
  EXPECT_EQ(sdk::AdMediation::dynamicUserId(), std::nullopt);
  send("IronsourceAdvanced", "setUserId", Value::array({"user-secret-1"}));
  send("IronsourceAdvanced", "setDynamicUserId", Value::array({"user-secret-2"}));
  send("IronsourceAdvanced", "setConsent", Value::array({false}));
  EXPECT_EQ(sdk::AdMediation::userId(), "user-secret-1");
  EXPECT_EQ(sdk::AdMediation::dynamicUserId(), "user-secret-2");
  EXPECT_EQ(sdk::AdMediation::consent(), false);
  EXPECT_EQ(resolved("IronsourceAdvanced", "getAdvertiserId"), sdk::AdMediation::advertiserId());
  // Gathers everything observable: every call name with its dumped arguments, and every log line.
  // It then checks that neither the app key nor the user ids appear anywhere, although the SDK
  // state holds them.
  std::string record;
  for (auto& c : sdk::CallLog::shared().calls()) record += c.name + c.arguments.dump();
  for (auto& line : logs->lines()) record += line;
  for (const char* secret : {"key-1", "user-secret-1", "user-secret-2"}) EXPECT_EQ(record.find(secret), std::string::npos) << record;
}

TEST_F(IronsourceModulesTest, ErrorAndImpressionBodiesCarryOnlyWhatIsThere) {
  using foundation::NSError;
  struct ErrorCase {
    const char* title;
    std::optional<NSError> error;
    Value body;
  };
  // An error always gives errorCode, and message only when the error carries a description; other
  // user-info keys, such as reason, are dropped. No error gives an empty object.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"no error", std::nullopt, Value::object()},
           {"no user info", NSError{"d", 509, Value::object()}, {{"errorCode", 509}}},
           {"user info without a description", NSError{"d", 7, {{"reason", "x"}}}, {{"errorCode", 7}}},
           {"with a description", NSError::make("d", 606, "No fill"), {{"errorCode", 606}, {"message", "No fill"}}},
       })
    EXPECT_EQ(ironsource::errorBody(c.error), c.body) << c.title;

  listenAll("IronsourceAdvanced", {"IMPRESSION_DATA_SUCCEED"});
  // Registering the delegate a second time must not double the events: each impression below
  // yields exactly one.
  send("IronsourceAdvanced", "addImpressionDataDelegate");
  send("IronsourceAdvanced", "addImpressionDataDelegate");  // once, however often
  sdk::MediationImpressionData full;
  full.auctionId = "a1"; full.adUnit = "interstitial"; full.country = "DE"; full.ab = "B"; full.segmentName = "vip";
  full.placement = "Home"; full.adNetwork = "net"; full.instanceName = "inst"; full.instanceId = "9"; full.revenue = 0.01;
  full.precision = "BID"; full.lifetimeRevenue = 1.5; full.encryptedCPM = "enc";
  sdk::MediationImpressionData partial;
  partial.country = "FR";
  partial.revenue = 0.5;
  sdk::AdMediation::userImpression(full);
  sdk::AdMediation::userImpression(partial);
  sdk::AdMediation::userImpression(std::nullopt);
  // Unset fields are left out instead of being sent as null, so the partial impression sends two
  // keys and a missing impression sends an empty object.
  EXPECT_EQ(events("IronsourceAdvanced"),
            (Events{{"IMPRESSION_DATA_SUCCEED",
                     {{"auctionId", "a1"}, {"adUnit", "interstitial"}, {"country", "DE"}, {"ab", "B"}, {"segmentName", "vip"},
                      {"placement", "Home"}, {"adNetwork", "net"}, {"instanceName", "inst"}, {"instanceId", "9"},
                      {"revenue", 0.01}, {"precision", "BID"}, {"lifetimeRevenue", 1.5}, {"encryptedCPM", "enc"}}},
                    {"IMPRESSION_DATA_SUCCEED", {{"country", "FR"}, {"revenue", 0.5}}},
                    {"IMPRESSION_DATA_SUCCEED", Value::object()}}));
}

TEST_F(IronsourceModulesTest, AnInterstitialLoadsShowsOverThePresentedControllerAndCloses) {
  const std::string m = "IronsourceInterstitial";
  listenAll(m, {"INTERSTITIAL_LOADED", "INTERSTITIAL_FAILED_TO_LOAD", "INTERSTITIAL_OPENED", "INTERSTITIAL_SHOWN",
                "INTERSTITIAL_CLICKED", "INTERSTITIAL_CLOSED"});
  // Nothing loaded: a failed load without a body, and nothing is shown.
  send(m, "showInterstitial", Value::array({"Home"}));
  EXPECT_EQ(events(m), (Events{{"INTERSTITIAL_FAILED_TO_LOAD", nullptr}}));
  EXPECT_EQ(topController(), window->rootViewController());
  EXPECT_EQ(calls("AdMediation.showInterstitial"), 0u);

  send(m, "loadInterstitial");
  EXPECT_TRUE(events(m).empty());  // not within its own call
  wait();
  EXPECT_EQ(events(m), (Events{{"INTERSTITIAL_LOADED", nullptr}}));
  EXPECT_EQ(resolved(m, "isInterstitialAvailable"), Value(true));
  // Showing emits OPENED and then SHOWN synchronously, passes the placement through and presents a
  // controller above the root one.
  send(m, "showInterstitial", Value::array({"Home"}));
  EXPECT_EQ(events(m), (Events{{"INTERSTITIAL_OPENED", nullptr}, {"INTERSTITIAL_SHOWN", nullptr}}));
  ASSERT_TRUE(sdk::AdMediation::screen());
  EXPECT_EQ(sdk::AdMediation::screen()->placement, "Home");
  EXPECT_NE(topController(), window->rootViewController());
  // Both hooks return true while an ad is on screen. Closing dismisses the presented controller
  // and uses up the ad, so availability turns false.
  EXPECT_TRUE(sdk::AdMediation::userTap());
  EXPECT_TRUE(sdk::AdMediation::userClose());
  EXPECT_EQ(events(m), (Events{{"INTERSTITIAL_CLICKED", nullptr}, {"INTERSTITIAL_CLOSED", nullptr}}));
  EXPECT_EQ(topController(), window->rootViewController());
  EXPECT_EQ(resolved(m, "isInterstitialAvailable"), Value(false));

  // A second load registers no second listener; a failed one carries the error.
  sdk::AdMediation::scriptNextLoad(sdk::MediationFormat::Interstitial, {.fail = true, .message = "No fill", .delayMs = 50});
  send(m, "loadInterstitial");
  advanceBy(std::chrono::milliseconds(50));
  EXPECT_EQ(events(m), (Events{{"INTERSTITIAL_FAILED_TO_LOAD", {{"errorCode", sdk::MediationErrorLoadFailed}, {"message", "No fill"}}}}));
}

TEST_F(IronsourceModulesTest, ARewardedVideoIsAnnouncedBeforeItShowsAndPaysItsReward) {
  const std::string m = "IronsourceRewarded";
  listenAll(m, {"REWARDED_AVAILABLE", "REWARDED_UNAVAILABLE", "REWARDED_OPENED", "REWARDED_GOT_REWARD", "REWARDED_CLICKED",
                "REWARDED_CLOSED"});
  // Showing before any load reports REWARDED_UNAVAILABLE instead of opening anything.
  send(m, "showRewardedVideo", Value::array({"Bonus"}));
  EXPECT_EQ(events(m), (Events{{"REWARDED_UNAVAILABLE", nullptr}}));
  send(m, "loadRewardedVideo");
  wait();
  EXPECT_EQ(events(m), (Events{{"REWARDED_AVAILABLE", nullptr}}));
  send(m, "showRewardedVideo", Value::array({"Bonus"}));
  // After a load, showing emits REWARDED_AVAILABLE again before REWARDED_OPENED.
  EXPECT_EQ(events(m), (Events{{"REWARDED_AVAILABLE", nullptr}, {"REWARDED_OPENED", nullptr}}));
  // A reward sends only the fields it has: the second one, with no placement or amount, sends just
  // rewardName. Once the video is closed, a reward hook finds nothing on screen and returns false.
  EXPECT_TRUE(sdk::AdMediation::userReward({"Bonus", "coins", 25.0}));
  EXPECT_TRUE(sdk::AdMediation::userReward({std::nullopt, "coins", std::nullopt}));
  EXPECT_TRUE(sdk::AdMediation::userClose());
  EXPECT_EQ(events(m), (Events{{"REWARDED_GOT_REWARD", {{"placementName", "Bonus"}, {"rewardName", "coins"}, {"rewardAmount", 25.0}}},
                               {"REWARDED_GOT_REWARD", {{"rewardName", "coins"}}},
                               {"REWARDED_CLOSED", nullptr}}));
  EXPECT_FALSE(sdk::AdMediation::userReward({"Bonus", "coins", 1.0}));  // nothing on screen
}

TEST_F(IronsourceModulesTest, OfferwallCreditsAreTakenOnlyWhenTheBundleHeardOfThem) {
  const std::string m = "IronsourceOfferwall";
  resolved("IronsourceAdvanced", "init", Value::array({"key-1", {"OFFERWALL"}, Value::object()}));
  wait();
  // Before showOfferwall the credits are the server's: not taken.
  std::vector<bool> answers;
  auto answered = [&answers](bool taken) { answers.push_back(taken); };
  // Before any showOfferwall, credits are answered false whether or not anyone listens.
  sdk::AdMediation::userCredits({{"credits", 5}}, answered);
  runUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});

  listenAll(m, {"OFFERWALL_AVAILABLE", "OFFERWALL_SHOWN", "OFFERWALL_CLOSED", "OFFERWALL_RECEIVED_CREDITS"});
  send(m, "showOfferwall", Value::array({"Store"}));
  // Showing switches the SDK to client-side credit callbacks. Credits are then answered true once
  // they are emitted to a listener.
  EXPECT_EQ(sdk::AdMediation::clientSideCallbacks(), 1);
  EXPECT_EQ(events(m), (Events{{"OFFERWALL_AVAILABLE", nullptr}, {"OFFERWALL_SHOWN", nullptr}}));
  const Value credits{{"credits", 10}, {"totalCredits", 30}, {"totalCreditsFlag", false}};
  sdk::AdMediation::userCredits(credits, answered);
  EXPECT_EQ(events(m), (Events{{"OFFERWALL_RECEIVED_CREDITS", credits}}));
  EXPECT_EQ(answers.back(), true);

  // Nobody listens: answered NO, and they come again at the next show.
  send(m, "removeListeners", Value::array({4}));
  sdk::AdMediation::userCredits({{"credits", 3}}, answered);
  runUntilIdle();
  EXPECT_EQ(answers.back(), false);
  EXPECT_TRUE(sdk::AdMediation::userClose());
  listenAll(m, {"OFFERWALL_AVAILABLE", "OFFERWALL_SHOWN", "OFFERWALL_RECEIVED_CREDITS"});
  // Reading here only moves the position past earlier events so the next comparison sees the show
  // alone.
  events(m);
  send(m, "showOfferwall", Value::array({"Store"}));
  EXPECT_EQ(events(m), (Events{{"OFFERWALL_AVAILABLE", nullptr}, {"OFFERWALL_SHOWN", nullptr},
                               {"OFFERWALL_RECEIVED_CREDITS", {{"credits", 3}}}}));
  sdk::AdMediation::userClose();
  // With the offerwall marked unavailable, showing presents no screen and availability resolves
  // false.
  sdk::AdMediation::setAvailable(sdk::MediationFormat::Offerwall, false);
  events(m);
  send(m, "showOfferwall", Value::array({"Store"}));
  EXPECT_EQ(resolved(m, "isOfferwallAvailable"), Value(false));
  EXPECT_EQ(sdk::AdMediation::screen(), std::nullopt);
}

// YES only when the bundle listens for the credits event itself: a listener of
// another offerwall event does not hear them, and NO makes the SDK offer them again.
TEST_F(IronsourceModulesTest, CreditsAreTakenOnlyWithAListenerOfTheirOwnName) {
  const std::string m = "IronsourceOfferwall";
  const std::string credited = "OFFERWALL_RECEIVED_CREDITS";
  struct Case {
    const char* title;
    std::vector<std::string> listeners;
    std::vector<std::string> removed;  // by name, as the prelude's remove() does
    bool taken;
  };
  // Listeners count per registration: with the credits listened to twice and removed once, one
  // listener remains, so the credits are still taken.
  const std::vector<Case> cases = {
      {"no listener", {}, {}, false},
      {"shown only", {"OFFERWALL_SHOWN"}, {}, false},
      {"closed only", {"OFFERWALL_CLOSED"}, {}, false},
      {"the credits", {credited}, {}, true},
      {"the credits and shown", {"OFFERWALL_SHOWN", credited}, {}, true},
      {"the credits, then removed", {"OFFERWALL_SHOWN", credited}, {credited}, false},
      {"twice, one removed", {credited, credited}, {credited}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    newProcess(Value::object());
    seen_.clear();
    resolved("IronsourceAdvanced", "init", Value::array({"key-1", {"OFFERWALL"}, Value::object()}));
    wait();
    listenAll(m, c.listeners);
    // Each removal passes a count of 1 with the event name, taking away one registration of that
    // name.
    for (auto& name : c.removed) send(m, "removeListeners", Value::array({1, name}));
    send(m, "showOfferwall", Value::array({"Store"}));
    std::vector<bool> answers;
    sdk::AdMediation::userCredits({{"credits", 4}}, [&answers](bool taken) { answers.push_back(taken); });
    runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{c.taken});
    ASSERT_TRUE(sdk::AdMediation::userClose());
    // Offered again at the next show, once the bundle hears them.
    listenAll(m, {credited});
    events(m);
    send(m, "showOfferwall", Value::array({"Store"}));
    // Declined credits come back exactly once at the next show; credits that were taken never come
    // back.
    size_t offered = 0;
    for (auto& [name, body] : events(m)) offered += name == credited && body == Value{{"credits", 4}};
    EXPECT_EQ(offered, c.taken ? 0u : 1u);
  }
}

// Calls made before create are dropped, so nothing reaches the SDK. setCustomValue takes the value
// before the key. A second create starts a fresh segment, so the next activate hands over one with
// no name.
TEST_F(IronsourceModulesTest, ASegmentIsHandedOverOnlyOnceCreated) {
  const std::string m = "IronsourceSegment";
  send(m, "setSegmentName", Value::array({"early"}));
  send(m, "activate");
  EXPECT_EQ(calls("AdMediation.setSegment"), 0u);
  send(m, "create");
  send(m, "setSegmentName", Value::array({"vip"}));
  send(m, "setCustomValue", Value::array({"gold", "tier"}));  // value first, then key
  send(m, "activate");
  auto segment = sdk::AdMediation::segment();
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->segmentName(), "vip");
  EXPECT_EQ(segment->customValues(), (std::map<std::string, std::string>{{"tier", "gold"}}));
  send(m, "create");  // a new, empty one
  send(m, "activate");
  EXPECT_EQ(sdk::AdMediation::segment()->segmentName(), std::nullopt);
}

// AdQuality's init answers synchronously. An empty user id leaves the SDK's id unset. A scripted
// failure sends only its message, not its code, yet the user id from that init is still kept.
// setUserId ignores empty text.
TEST_F(IronsourceModulesTest, AdQualityReportsItsStartToTheBundle) {
  const std::string m = "IronsourceAdQuality";
  listenAll(m, {"INIT_COMPLETED", "INIT_FAILED"});
  send(m, "init", Value::array({"key-1", ""}));
  EXPECT_EQ(events(m), (Events{{"INIT_COMPLETED", nullptr}}));
  EXPECT_EQ(sdk::AdQuality::userId(), std::nullopt);
  sdk::AdQuality::scriptNextInit(sdk::AdQualityFailure{12, "Bad key"});
  send(m, "init", Value::array({"key-1", "user-7"}));
  EXPECT_EQ(events(m), (Events{{"INIT_FAILED", {{"message", "Bad key"}}}}));
  EXPECT_EQ(sdk::AdQuality::userId(), "user-7");
  send(m, "setUserId", Value::array({""}));
  EXPECT_EQ(sdk::AdQuality::userId(), "user-7");
  send(m, "setUserId", Value::array({"user-8"}));
  EXPECT_EQ(sdk::AdQuality::userId(), "user-8");
}

}  // namespace
