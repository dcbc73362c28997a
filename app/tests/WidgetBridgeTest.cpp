/*
 * Drives the WidgetBridge module through a runtime harness and checks each settlement it produces,
 * together with what lands in the suite files that another reader would open. Store calls reject
 * until a suite is opened with initUserDefaultsSuit, so most tests begin with that call. The
 * fixture's call helper dispatches one method, runs queued work until idle and returns the
 * settlement. Tests also reach past the bridge into NSUserDefaults, WidgetCenter, NSProcessInfo,
 * NSBundle and the file fault point, either to set up state or to confirm side effects.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/foundation/FileFaultPoint.h"
#include "platform/foundation/NSBundle.h"

#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/widgetkit/WidgetCenter.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;

class WidgetBridgeTest : public quorvi_testing::TestEnvironment {
 protected:
  // Dispatches one bridge method and runs queued work until idle so its promise can settle. If it
  // never settles, the expectation fails with the method name and a default Settlement is
  // returned, so callers read empty fields instead of dereferencing nothing.
  runtime::Settlement call(const std::string& method, const Value& args = Value::array()) {
    auto pending = harness.call("WidgetBridge", method, args);
    runUntilIdle();
    EXPECT_TRUE(pending->has_value()) << method;
    return pending->value_or(runtime::Settlement{});
  }
  // Rooted at the environment's home path, so suites opened in a test live under that test's home.
  runtime_testing::RuntimeHarness harness{home.path()};
};

TEST_F(WidgetBridgeTest, StoreOperationsBeforeASuiteRejectWithInvalidArgument) {
  // Every store method shares one guard. With no suite open, each rejects with InvalidArgument,
  // the fixed message and a wrapped error of code 200 with an empty domain.
  for (const char* method : {"setString", "getString", "setDict", "getDict", "removeObject"}) {
    auto s = call(method, Value::array({"k", "v"}));
    EXPECT_FALSE(s.fulfilled) << method;
    EXPECT_EQ(s.rejection.code, "InvalidArgument");
    EXPECT_EQ(s.rejection.message, "[WidgetBridge] ERROR: You need to initUserDefaultsSuit(suiteName) first");
    ASSERT_TRUE(s.rejection.error);
    EXPECT_EQ(s.rejection.error->domain, "");
    EXPECT_EQ(s.rejection.error->code, 200);
  }
  // A refused suite name resolves true but opens nothing.
  EXPECT_EQ(call("initUserDefaultsSuit", Value::array({"../escape"})).value, true);
  // The refused name left no suite open, so the same guard still rejects.
  EXPECT_EQ(call("getString", Value::array({"k"})).rejection.code, "InvalidArgument");
}

TEST_F(WidgetBridgeTest, RecordWrittenToTheAppGroupIsVisibleToTheWidgetProcess) {
  call("initUserDefaultsSuit", Value::array({"group.mordozerlin.quorvi"}));
  EXPECT_EQ(call("setString", Value::array({"quorviWidgetData", "{\"items\":[]}"})).value, true);
  auto suite = foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  // A second NSUserDefaults opened on the suite's file path shows the value is in the file itself,
  // not only visible through the bridge.
  foundation::NSUserDefaults widgetSide(suite->filePath());
  EXPECT_EQ(widgetSide.stringForKey("quorviWidgetData"), "{\"items\":[]}");
  EXPECT_EQ(call("getString", Value::array({"quorviWidgetData"})).value, "{\"items\":[]}");
  // A missing key resolves null rather than rejecting.
  EXPECT_EQ(call("getString", Value::array({"missing"})).value, nullptr);

  EXPECT_EQ(call("setDict", Value::array({"d", {{"a", 1}}})).value, true);
  EXPECT_TRUE(logs->contains("[WidgetBridge] set, key, value: d"));
  EXPECT_EQ(call("getDict", Value::array({"d"})).value, (Value{{"a", 1}}));
  // Clearing the logs isolates the lookup of a missing key, which must write no get line.
  logs->clear();
  EXPECT_EQ(call("getDict", Value::array({"missing"})).value, nullptr);
  EXPECT_FALSE(logs->contains("[WidgetBridge] get"));
  // Removing an absent key still resolves true.
  EXPECT_EQ(call("removeObject", Value::array({"missing"})).value, true);
}

TEST_F(WidgetBridgeTest, EnsureKeepsTheOpenSuiteAndInitSwitches) {
  call("initUserDefaultsSuit", Value::array({"first"}));
  call("setString", Value::array({"k", "one"}));
  // ensure leaves the already open suite "first" in place, so k still reads "one". init then
  // switches to "second", where k was never written.
  call("ensureUserDefaultsSuit", Value::array({"second"}));
  EXPECT_EQ(call("getString", Value::array({"k"})).value, "one");
  call("initUserDefaultsSuit", Value::array({"second"}));
  EXPECT_EQ(call("getString", Value::array({"k"})).value, nullptr);
}

TEST_F(WidgetBridgeTest, WrongValueTypesAreRefusedAndNumbersReadAsText) {
  call("initUserDefaultsSuit", Value::array({"s"}));
  // A null value, a numeric value and a null key are all refused; setString does not coerce values
  // to text on write.
  for (Value args : {Value::array({"k", nullptr}), Value::array({"k", 3}), Value::array({nullptr, "v"})})
    EXPECT_EQ(call("setString", args).rejection.code, "InvalidArgument") << args.dump();
  EXPECT_EQ(call("setDict", Value::array({"k", "text"})).rejection.code, "InvalidArgument");
  // Writing 42 straight into the suite bypasses the bridge's type check, so getString can be shown
  // to read numbers back as text.
  foundation::NSUserDefaults::initWithSuiteName("s")->setObject(42, "n");
  EXPECT_EQ(call("getString", Value::array({"n"})).value, "42");
}

TEST_F(WidgetBridgeTest, ReloadReachesTheWidgetKindOnlyFromIOS14AndMultiplyIsSinglePrecision) {
  // At version 13 reloadWidget still resolves true, but WidgetCenter records no request.
  foundation::NSProcessInfo::setOperatingSystemVersion(foundation::NSOperatingSystemVersion{13, 0, 0});
  EXPECT_EQ(call("reloadWidget", Value::array({"QuorviWidget"})).value, true);
  EXPECT_EQ(widgetkit::WidgetCenter::shared().takeReloadRequests("QuorviWidget"), 0);
  // From 16.2 each call is recorded. Two calls give a count of 2, and the take empties the count,
  // so a second take gives 0.
  foundation::NSProcessInfo::setOperatingSystemVersion(foundation::NSOperatingSystemVersion{16, 2, 0});
  call("reloadWidget", Value::array({"QuorviWidget"}));
  call("reloadWidget", Value::array({"QuorviWidget"}));
  EXPECT_EQ(widgetkit::WidgetCenter::shared().takeReloadRequests("QuorviWidget"), 2);
  EXPECT_EQ(widgetkit::WidgetCenter::shared().takeReloadRequests("QuorviWidget"), 0);
  // 1.5 times 2 is exact in float. 0.1 times 3 is compared with float arithmetic widened to
  // double, which shows the product is computed in single precision.
  EXPECT_EQ(call("multiply", Value::array({1.5, 2})).value, 3.0);
  EXPECT_EQ(call("multiply", Value::array({0.1, 3})).value, static_cast<double>(0.1f * 3.0f));
}

TEST_F(WidgetBridgeTest, TheApplicationsOwnDomainAndTheGlobalOneAreRefusedSuites) {
  // A minimal Info.plist gives the main bundle an identifier, so the first suite name tried below
  // matches the app's own domain.
  quorvi_testing::writeFile(home.file("App/Info.plist"),
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                            "<string>com.mordozerlin.quorvi</string></dict></plist>");
  // The bundle path is saved here and restored at the end because setMainBundlePath is a static
  // setting.
  const std::string previousBundle = foundation::NSBundle::mainBundle().bundlePath();
  foundation::NSBundle::setMainBundlePath(home.file("App"));
  // This record sits in the standard defaults, which neither refused name may read, overwrite or
  // remove.
  foundation::NSUserDefaults::standardUserDefaults()->setObject("secret", "ZerlinRecord");
  for (const char* name : {"com.mordozerlin.quorvi", "NSGlobalDomain"}) {
    // A refused name resolves true like any init, but the store calls that follow reject as if no
    // suite were open.
    EXPECT_EQ(call("initUserDefaultsSuit", Value::array({name})).value, true) << name;
    EXPECT_EQ(call("setString", Value::array({"k", "v"})).rejection.code, "InvalidArgument") << name;
    EXPECT_EQ(call("getString", Value::array({"ZerlinRecord"})).rejection.code, "InvalidArgument") << name;
    EXPECT_EQ(call("removeObject", Value::array({"ZerlinRecord"})).rejection.code, "InvalidArgument") << name;
  }
  EXPECT_EQ(foundation::NSUserDefaults::standardUserDefaults()->stringForKey("ZerlinRecord"), "secret");
  foundation::NSBundle::setMainBundlePath(previousBundle);
}

TEST_F(WidgetBridgeTest, SetDictTakesOnlyPropertyListsAndLogsNoValues) {
  call("initUserDefaultsSuit", Value::array({"s"}));
  // Nulls, NaN, both infinities, a null inside a nested array, and binary data all fall outside
  // what setDict accepts. Each rejects and leaves nothing stored under d.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (const Value& dict : {Value{{"a", nullptr}}, Value{{"a", nan}}, Value{{"a", inf}}, Value{{"a", -inf}},
                            Value{{"a", {{"deep", Value::array({1, nullptr})}}}},
                            Value{{"a", Value::binary({1, 2, 3})}}}) {
    auto s = call("setDict", Value::array({"d", dict}));
    EXPECT_EQ(s.rejection.code, "InvalidArgument") << dict.dump();
    EXPECT_FALSE(foundation::NSUserDefaults::initWithSuiteName("s")->objectForKey("d")) << dict.dump();
  }
  logs->clear();
  const Value dict{{"title", "Private Playlist"}, {"count", 2.5}, {"flags", Value::array({true, false})}};
  EXPECT_EQ(call("setDict", Value::array({"d", dict})).value, true);
  EXPECT_EQ(call("getDict", Value::array({"d"})).value, dict);
  // The log lines give the key, the key names in sorted order and the entry count, but never
  // values such as the title text or 2.5.
  EXPECT_TRUE(logs->contains("[WidgetBridge] set, key, value: d {count, flags, title} (3 entries)"));
  EXPECT_TRUE(logs->contains("[WidgetBridge] get, key value: d {count, flags, title} (3 entries)"));
  EXPECT_FALSE(logs->contains("Private Playlist"));
  EXPECT_FALSE(logs->contains("2.5"));
}

// Dictionaries are stored as deep as the suite keeps them and come back the same;
// one level deeper is refused with the limit named.
TEST_F(WidgetBridgeTest, SetDictStoresWhatTheSuiteKeepsAndNamesTheDepthLimitBeyond) {
  call("initUserDefaultsSuit", Value::array({"s"}));
  // The deepest accepted dictionary is one below kMaxValueNesting, and the rejection message names
  // this same number.
  const std::size_t limit = foundation::kMaxValueNesting - 1;
  // nested(n) builds n dictionary levels. nested(1) is {leaf: x}, and nested(3) is {level: {level:
  // {leaf: x}, n: 1}, n: 2}.
  auto nested = [](std::size_t levels) {
    Value dict{{"leaf", "x"}};
    for (std::size_t i = 1; i < levels; ++i) dict = Value{{"level", std::move(dict)}, {"n", double(i)}};
    return dict;
  };
  struct Case {
    std::size_t levels;
    bool stored;
  };
  // 100 levels and exactly the limit are stored; one past the limit and 400 are refused. Each case
  // uses its own key, so a refused case can check that nothing was written.
  for (const Case& c : {Case{100, true}, Case{limit, true}, Case{limit + 1, false}, Case{400, false}}) {
    const std::string key = "d" + std::to_string(c.levels);
    const Value dict = nested(c.levels);
    auto set = call("setDict", Value::array({key, dict}));
    if (c.stored) {
      EXPECT_EQ(set.value, true) << c.levels;
      EXPECT_EQ(call("getDict", Value::array({key})).value, dict) << c.levels;
      // And from the suite's file, as another process reads it.
      foundation::NSUserDefaults reader(foundation::NSUserDefaults::initWithSuiteName("s")->filePath());
      EXPECT_EQ(reader.objectForKey(key), dict) << c.levels;
    } else {
      EXPECT_EQ(set.rejection.code, "InvalidArgument") << c.levels;
      EXPECT_NE(set.rejection.message.find("nested at most " + std::to_string(limit) + " levels"), std::string::npos)
          << set.rejection.message;
      EXPECT_EQ(call("getDict", Value::array({key})).value, nullptr) << c.levels;
    }
  }
}

TEST_F(WidgetBridgeTest, StoredBooleansReadAsOneOrZero) {
  call("initUserDefaultsSuit", Value::array({"s"}));
  auto suite = foundation::NSUserDefaults::initWithSuiteName("s");
  // Booleans written directly read back through getString as 1 and 0. An array is not read as text
  // and comes back null.
  suite->setBool(true, "yes");
  suite->setBool(false, "no");
  suite->setObject(Value::array({1}), "list");
  EXPECT_EQ(call("getString", Value::array({"yes"})).value, "1");
  EXPECT_EQ(call("getString", Value::array({"no"})).value, "0");
  EXPECT_EQ(call("getString", Value::array({"list"})).value, nullptr);
}

// A write the disk refuses rejects, and the widget keeps reading the stored record.
TEST_F(WidgetBridgeTest, AWriteTheDiskRefusesRejectsAndTheStoredRecordStays) {
  call("initUserDefaultsSuit", Value::array({"group.mordozerlin.quorvi"}));
  auto suite = foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  struct Case {
    const char* method;
    Value args;
  };
  const Case cases[] = {{"setString", Value::array({"quorviWidgetData", "new"})},
                        {"setDict", Value::array({"quorviWidgetData", {{"n", 2}}})},
                        {"removeObject", Value::array({"quorviWidgetData"})}};
  // Each error code is injected in turn for every method. Before each attempt, setString stores
  // "old" so the key has a known prior value.
  for (int code : {ENOSPC, EIO, EACCES}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + std::to_string(code));
      ASSERT_EQ(call("setString", Value::array({"quorviWidgetData", "old"})).value, true);
      // The fault is armed only around the refused call and disarmed before any check, so the
      // reads and the retry below use a working disk.
      foundation::FileFaultPoint::failMatching(foundation::FileOperation::AtomicWrite, ".json", code);
      auto refused = call(c.method, c.args);
      foundation::FileFaultPoint::disarm();
      EXPECT_FALSE(refused.fulfilled);
      EXPECT_EQ(refused.rejection.code, "WriteFailed");
      EXPECT_EQ(refused.rejection.message, std::string("[WidgetBridge] ERROR: ") + c.method +
                                               " could not write the suite; \"quorviWidgetData\" keeps its stored value");
      // A fresh reader of the file still sees "old", so the refused atomic write left the prior
      // file in place.
      foundation::NSUserDefaults widgetSide(suite->filePath());
      EXPECT_EQ(widgetSide.stringForKey("quorviWidgetData"), "old");
      EXPECT_EQ(call("getString", Value::array({"quorviWidgetData"})).value, "old");
      // Once the disk takes writes again, the same call stores.
      EXPECT_EQ(call(c.method, c.args).value, true);
      // After the retry the file no longer holds "old": setString stores "new", setDict stores a
      // dictionary, and removeObject drops the key.
      EXPECT_NE(foundation::NSUserDefaults(suite->filePath()).objectForKey("quorviWidgetData"), Value("old"));
    }
  }
}
