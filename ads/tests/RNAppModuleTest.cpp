/*
 * Exercises RNAppModule through AdsFixture: its event channel, the base64 JSON configuration, the
 * rn_ metadata, the stored preferences, and the promise rejection in RNSharedUtils. app() calls a
 * module method and returns what it resolves with, appSend() only sends a call, and
 * takeDeviceEvents() drains the events the bridge emitted, each named "rnapp_" plus the pinged
 * name. newProcess() starts over with a given info dictionary, which is how configuration,
 * metadata and stored preferences are reread. The channel cases reset the shared RNRCTEventEmitter
 * before each run, so no queued entry, listener or readiness leaks from one case into the next.
 */
#include <gtest/gtest.h>

#include "ads/RNAppModule.h"
#include "ads/RNMeta.h"
#include "ads/RNSharedUtils.h"
#include "ads/tests/AdsFixture.h"
#include "platform/foundation/NSDataBase64.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;

// Channel helpers: listeners() returns the channel state, whose keys are listeners, queued and
// events. ping() sends the body only when it is not null, so a bodiless ping travels as the name
// alone.
class RNAppModuleTest : public AdsFixture {
 protected:
  Value listeners() { return app("eventsGetListeners"); }
  void ping(const std::string& name, const Value& body = Value()) {
    Value args = Value::array({name});
    if (!body.is_null()) args.push_back(body);
    app("eventsPing", args);
  }
};

// One action on the channel; Ready and NotReady ignore the name.
struct ChannelStep {
  enum Op { Ping, Listen, Ready, NotReady };
  ChannelStep(Op op, std::string name, Value body = Value()) : op(op), name(std::move(name)), body(std::move(body)) {}
  Op op;
  std::string name;
  Value body;
};
// `emitted` holds the device events expected in order; `queued` is the count still held once every
// step has run.
struct ChannelCase {
  const char* title;
  std::vector<ChannelStep> steps;
  std::vector<Value> emitted;
  long long queued;
};

// Trace for "a listener before ready discards its name's entries only": b listens, a and b are
// pinged while not ready and both are queued, then a listener for a drops the queued a entry and
// leaves 1. In the next case the kept b entry goes out at ready and the queue ends at 0.
TEST_F(RNAppModuleTest, EventsWaitForReadinessAndAListenerOfTheirName) {
  using S = ChannelStep;
  const Value one{{"v", 1}};
  const Value two{{"v", 2}};
  const std::vector<ChannelCase> cases = {
      {"ready with a listener replays", {{S::Listen, "a"}, {S::Ping, "a", one}, {S::Ready, ""}},
       {Value::array({"rnapp_a", one})}, 0},
      {"ready without a listener discards", {{S::Ping, "a", one}, {S::Ready, ""}, {S::Listen, "a"}}, {}, 0},
      {"a listener before ready discards its name's entries only",
       {{S::Listen, "b"}, {S::Ping, "a", one}, {S::Ping, "b", one}, {S::Listen, "a"}}, {}, 1},
      {"the kept entry goes out at ready",
       {{S::Listen, "b"}, {S::Ping, "a", one}, {S::Ping, "b", one}, {S::Listen, "a"}, {S::Ready, ""}},
       {Value::array({"rnapp_b", one})}, 0},
      {"two equal events are both emitted",
       {{S::Listen, "a"}, {S::Ping, "a", one}, {S::Ping, "a", one}, {S::Ready, ""}},
       {Value::array({"rnapp_a", one}), Value::array({"rnapp_a", one})}, 0},
      {"an event without a body is the name alone", {{S::Listen, "a"}, {S::Ready, ""}, {S::Ping, "a"}},
       {Value::array({"rnapp_a"})}, 0},
      {"a listener while ready replays its name",
       {{S::Ready, ""}, {S::Ping, "a", one}, {S::Ping, "b", one}, {S::Listen, "a"}},
       {Value::array({"rnapp_a", one})}, 1},
      {"not ready again queues",
       {{S::Listen, "a"}, {S::Ready, ""}, {S::NotReady, ""}, {S::Ping, "a", one}}, {}, 1},
      {"and ready again emits",
       {{S::Listen, "a"}, {S::Ready, ""}, {S::NotReady, ""}, {S::Ping, "a", one}, {S::Ready, ""}},
       {Value::array({"rnapp_a", one})}, 0},
      {"names compare exactly", {{S::Listen, "A"}, {S::Ready, ""}, {S::Ping, "a", one}}, {}, 1},
      {"a replay keeps the order across names and drops the unheard",
       {{S::Listen, "a"}, {S::Listen, "c"}, {S::Ping, "a", one}, {S::Ping, "b", one}, {S::Ping, "b"},
        {S::Ping, "c"}, {S::Ping, "a", two}, {S::Ready, ""}},
       {Value::array({"rnapp_a", one}), Value::array({"rnapp_c"}), Value::array({"rnapp_a", two})}, 0},
      {"entries a listener leaves keep their order",
       {{S::Ready, ""}, {S::Ping, "b", one}, {S::Ping, "a", one}, {S::Ping, "b", two}, {S::Listen, "a"},
        {S::Listen, "b"}},
       {Value::array({"rnapp_a", one}), Value::array({"rnapp_b", one}), Value::array({"rnapp_b", two})}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Resetting the shared emitter clears listeners, the queue and readiness left by the previous
    // case.
    RNRCTEventEmitter::shared().invalidate();
    // Drains stray events so that only this case's emissions are compared below.
    takeDeviceEvents();
    for (const auto& step : c.steps) {
      switch (step.op) {
        case S::Ping: ping(step.name, step.body); break;
        case S::Listen: appSend("eventsAddListener", Value::array({step.name})); break;
        // eventsNotifyReady takes a boolean; false puts the channel back into queueing, as the
        // "not ready again" cases show.
        case S::Ready: appSend("eventsNotifyReady", Value::array({true})); break;
        case S::NotReady: appSend("eventsNotifyReady", Value::array({false})); break;
      }
    }
    EXPECT_EQ(takeDeviceEvents(), c.emitted);
    // The queue count is read after the steps, so entries that were neither emitted nor discarded
    // are counted here.
    EXPECT_EQ(listeners()["queued"], c.queued);
  }
}

// The first ping is queued because the channel is not ready, and the listener added while not
// ready discards it. Only the second ping, sent when ready with a listener, reaches the device,
// yet both pings resolve with their body.
TEST_F(RNAppModuleTest, PingResolvesWithItsBodyWhetherEmittedOrQueued) {
  const Value body{{"k", "v"}};
  EXPECT_EQ(app("eventsPing", Value::array({"a", body})), body);
  appSend("eventsAddListener", Value::array({"a"}));  // not ready: discarded
  appSend("eventsNotifyReady", Value::array({true}));
  appSend("eventsAddListener", Value::array({"a"}));
  EXPECT_EQ(app("eventsPing", Value::array({"a", body})), body);
  EXPECT_EQ(takeDeviceEvents(), std::vector<Value>{Value::array({"rnapp_a", body})});
}

// Three listeners for a and one for b are added each time. Removing one lowers a's count by 1,
// removing all drops the a entry from events, and a missing name changes nothing. The total is the
// sum of the per-name counts.
TEST_F(RNAppModuleTest, RemovingListenersLowersTheCounts) {
  struct Case {
    std::string name;
    bool all;
    Value events;
    long long total;
  };
  const std::vector<Case> cases = {
      {"a", false, {{"a", 2}, {"b", 1}}, 3},
      {"a", true, {{"b", 1}}, 1},
      {"missing", false, {{"a", 3}, {"b", 1}}, 4},
      {"missing", true, {{"a", 3}, {"b", 1}}, 4},
      {"b", false, {{"a", 3}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.all ? " all" : " one"));
    // Reset first so every case starts from zero listeners.
    RNRCTEventEmitter::shared().invalidate();
    for (int i = 0; i < 3; ++i) appSend("eventsAddListener", Value::array({"a"}));
    appSend("eventsAddListener", Value::array({"b"}));
    appSend("eventsRemoveListener", Value::array({c.name, c.all}));
    EXPECT_EQ(listeners(), (Value{{"listeners", c.total}, {"queued", 0}, {"events", c.events}}));
  }
}

// A reload clears the listener for a and the queued ping of b, so the state is empty straight
// after it. After a second reload the new bundle's listener and readiness work as on a fresh
// channel.
TEST_F(RNAppModuleTest, AReloadResetsTheChannelBeforeTheNewBundleSpeaks) {
  appSend("eventsAddListener", Value::array({"a"}));
  ping("b", Value{{"n", 1}});
  // The new bundle's first calls are queued behind the reload itself.
  harness->bridge->reload();
  EXPECT_EQ(listeners(), (Value{{"listeners", 0}, {"queued", 0}, {"events", Value::object()}}));
  harness->bridge->reload();
  appSend("eventsAddListener", Value::array({"a"}));
  appSend("eventsNotifyReady", Value::array({true}));
  ping("a", Value{{"n", 2}});
  // Only the ping sent after the reload is emitted; the earlier queued b entry does not come back.
  EXPECT_EQ(takeDeviceEvents(), std::vector<Value>{Value::array({"rnapp_a", Value{{"n", 2}}})});
  EXPECT_EQ(harness->engine().deviceEvents.size(), 1u);  // the new set-up's engine heard it
}

// ADMOB_RAW_JSON is the decoded text whenever it decodes to UTF-8 text, even an array or non-JSON
// text. jsonGetAll gives the parsed object only when the text is a JSON object within the nesting
// limit, and an empty object otherwise. A value that is not base64, not UTF-8 or not text leaves
// the raw string as "{}".
TEST_F(RNAppModuleTest, TheConfigurationIsABase64JsonObjectOrEmpty) {
  auto base64EncodedString = [](const std::string& s) { return foundation::base64EncodedString(foundation::NSData(s.begin(), s.end())); };
  const std::size_t limit = foundation::kMaxValueNesting;
  // The object plus limit-1 arrays makes exactly limit levels.
  const std::string deepest = "{\"a\":" + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "}";
  Value deepestValue = Value::array();
  // Starting from one empty array, the loop wraps it limit-2 more times (i runs from 2 to
  // limit-1), giving limit-1 arrays to match `deepest` once the object is added.
  for (std::size_t i = 2; i < limit; ++i) deepestValue = Value::array({deepestValue});
  deepestValue = Value{{"a", deepestValue}};
  // One more array than `deepest`, so one level past the limit.
  const std::string pastTheLimit = "{\"a\":" + std::string(limit, '[') + std::string(limit, ']') + "}";
  // A million levels checks that over-deep input falls back to an empty object rather than being
  // parsed.
  const std::string millionDeep = "{\"a\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  struct Case {
    const char* title;
    Value plistValue;  // null: the key is absent
    Value document;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"absent", nullptr, Value::object(), "{}"},
      {"an object", base64EncodedString(R"({"a":1,"b":true})"), Value{{"a", 1}, {"b", true}}, R"({"a":1,"b":true})"},
      {"not base64", "@@@@", Value::object(), "{}"},
      {"base64 with a line break", base64EncodedString("{}") + "\n", Value::object(), "{}"},
      {"an array", base64EncodedString("[1,2]"), Value::object(), "[1,2]"},
      {"not JSON", base64EncodedString("not json"), Value::object(), "not json"},
      {"not UTF-8", base64EncodedString("\xff\xfe"), Value::object(), "{}"},
      {"not text", 5, Value::object(), "{}"},
      // Nested past the bridge's limit: as unusable as text that is not JSON.
      {"at the nesting limit", base64EncodedString(deepest), deepestValue, deepest},
      {"one level past it", base64EncodedString(pastTheLimit), Value::object(), pastTheLimit},
      {"a million deep", base64EncodedString(millionDeep), Value::object(), millionDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Value info = Value::object();
    // A null plistValue leaves the key out of the info dictionary altogether.
    if (!c.plistValue.is_null()) info[kGoogleMobileAdsJsonRawKey] = c.plistValue;
    newProcess(info);
    EXPECT_EQ(app("jsonGetAll"), c.document);
    EXPECT_EQ(harness->bridge->moduleForName("RNAppModule")->constantsToExport()["ADMOB_RAW_JSON"], c.raw);
  }
  // RNJSON still holds the last case's empty document here, so any key returns its default.
  EXPECT_TRUE(RNJSON::shared().getBooleanValueDefaultValue("missing", true));
  newProcess(Value{{kGoogleMobileAdsJsonRawKey, base64EncodedString(R"({"on":"yes","off":0,"n":null})")}});
  // The text "yes" reads as true and the number 0 as false.
  EXPECT_TRUE(RNJSON::shared().getBooleanValueDefaultValue("on", false));
  EXPECT_FALSE(RNJSON::shared().getBooleanValueDefaultValue("off", true));
  EXPECT_TRUE(RNJSON::shared().getBooleanValueDefaultValue("n", true));  // null counts as absent
  EXPECT_FALSE(RNJSON::shared().contains("n"));
  // The string getter returns the stored text rather than the default.
  EXPECT_EQ(RNJSON::shared().getStringValueDefaultValue("on", "d"), "yes");
}

// Only keys starting with lower-case "rn_" are kept: "RN_b" differs in case and "rnc" lacks the
// underscore. RNMeta lookups take the name without the prefix, so "a" finds rn_a.
TEST_F(RNAppModuleTest, MetadataIsTheLowerCaseRnPrefixedEntries) {
  newProcess(Value{{"rn_a", "x"}, {"RN_b", "y"}, {"rn_flag", true}, {"rnc", 1}});
  EXPECT_EQ(app("metaGetAll"), (Value{{"rn_a", "x"}, {"rn_flag", true}}));
  EXPECT_TRUE(RNMeta::contains("a"));
  EXPECT_FALSE(RNMeta::contains("b"));
  EXPECT_TRUE(RNMeta::getBooleanValueDefaultValue("flag", false));
  EXPECT_TRUE(RNMeta::getBooleanValueDefaultValue("missing", true));
  EXPECT_EQ(RNMeta::getStringValueDefaultValue("a", "d"), "x");
  EXPECT_EQ(RNMeta::getStringValueDefaultValue("missing", "d"), "d");
}

// Values set through the module survive newProcess. Clearing removes them but keeps global-domain
// entries such as AppleLanguages, and the removal also holds after another newProcess.
TEST_F(RNAppModuleTest, PreferencesPersistAndClearingKeepsTheGlobalDomain) {
  EXPECT_TRUE(app("preferencesSetBool", Value::array({"consented", true})).is_null());
  EXPECT_TRUE(app("preferencesSetString", Value::array({"name", "v"})).is_null());
  newProcess(Value::object());
  Value all = app("preferencesGetAll");
  EXPECT_EQ(all["consented"], true);
  EXPECT_EQ(all["name"], "v");
  ASSERT_TRUE(all.contains("AppleLanguages"));
  EXPECT_TRUE(RNPreferences::shared().getBooleanValueDefaultValue("consented", false));
  // A missing integer key yields the given default.
  EXPECT_EQ(RNPreferences::shared().getIntegerValueDefaultValue("missing", 7), 7);

  EXPECT_TRUE(app("preferencesClearAll").is_null());
  all = app("preferencesGetAll");
  EXPECT_FALSE(all.contains("consented"));
  EXPECT_FALSE(all.contains("name"));
  EXPECT_TRUE(all.contains("AppleLanguages"));
  newProcess(Value::object());
  EXPECT_FALSE(RNPreferences::shared().contains("consented"));
}

// The rejection's code and message are taken from the userInfo, and empty strings result when it
// has neither. The attached error always carries domain RNErrorDomain, code 666 and the same
// userInfo.
TEST(RNSharedUtilsTest, RejectsWithTheCodeAndMessageOfTheUserInfo) {
  struct Case {
    Value userInfo;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{{"code", "nil-vc"}, {"message", "m"}}, "nil-vc", "m"},
      {Value::object(), "", ""},
  };
  for (const auto& c : cases) {
    std::optional<runtime::Settlement> settled;
    // The settle callback stores the settlement, so checking `settled` right after the call shows
    // the promise settled synchronously.
    runtime::Promise promise([&](runtime::Settlement s) { settled = std::move(s); });
    RNSharedUtils::rejectPromiseWithUserInfoUserInfo(promise, c.userInfo);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->fulfilled);
    EXPECT_EQ(settled->rejection.code, c.code);
    EXPECT_EQ(settled->rejection.message, c.message);
    ASSERT_TRUE(settled->rejection.error);
    EXPECT_EQ(settled->rejection.error->domain, "RNErrorDomain");
    EXPECT_EQ(settled->rejection.error->code, 666);
    EXPECT_EQ(settled->rejection.error->userInfo, c.userInfo);
  }
}

}  // namespace
