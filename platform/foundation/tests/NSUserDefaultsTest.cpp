/*
 * Tests the persisted key-value suites. Values written through one NSUserDefaults object are read
 * back in two ways: after simulateNewProcess drops the process's objects, or through a second
 * object built over the same file path. Suites come from standardUserDefaults, whose file lies in
 * DeviceHome::preferences(), or from initWithSuiteName, which puts named suites in the app group
 * container and gives null for names it refuses. The tests also overwrite a suite file by hand,
 * make atomic writes fail through FileFaultPoint, and fork a reader process to check that every
 * rewrite is read whole.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileFaultPoint.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/testing/TestEnvironment.h"

using foundation::NSUserDefaults;
using foundation::Value;

// Adds nothing of its own. simulateNewProcess and the captured logs come from TestEnvironment.
class NSUserDefaultsTest : public quorvi_testing::TestEnvironment {};

TEST_F(NSUserDefaultsTest, TypedValuesSurviveANewProcess) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  // An initializer list of pairs builds an object value. Its boolean member must come back as a
  // boolean, not as a number (checked below).
  defaults->setObject(Value{{"hash", "abc"}, {"isLoading", true}}, "record");
  defaults->setBool(true, "flag");
  defaults->setInteger(7, "count");
  defaults->setObject("text", "name");
  // The later reads must come from the file, so the write has to reach it before the simulated
  // restart.
  ASSERT_TRUE(defaults->synchronize());

  simulateNewProcess();
  auto again = NSUserDefaults::standardUserDefaults();
  // A new object after the restart means the reads below cannot be served from the first object's
  // memory.
  EXPECT_NE(again.get(), defaults.get());
  EXPECT_EQ((*again->dictionaryForKey("record"))["isLoading"], true);
  EXPECT_TRUE((*again->dictionaryForKey("record"))["isLoading"].is_boolean());
  EXPECT_TRUE(again->boolForKey("flag"));
  EXPECT_EQ(again->integerForKey("count"), 7);
  EXPECT_EQ(again->stringForKey("name"), "text");
  EXPECT_FALSE(again->objectForKey("missing"));
  EXPECT_FALSE(again->dictionaryForKey("name"));  // wrong type reads as absent
  // No synchronize call comes between this removal and the restart, so the removal must already be
  // stored by then.
  again->removeObjectForKey("record");
  simulateNewProcess();
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->objectForKey("record"));
}

TEST_F(NSUserDefaultsTest, AnotherProcessSeesAWriteToTheSharedSuite) {
  auto app = NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  ASSERT_TRUE(app);
  // rfind(prefix, 0) == 0 is a starts-with test: the suite file must lie inside that group's
  // container.
  EXPECT_EQ(app->filePath().rfind(foundation::DeviceHome::appGroupContainer("group.mordozerlin.quorvi"), 0), 0u);
  // The widget process holds its own object over the same file.
  auto widget = std::make_shared<NSUserDefaults>(app->filePath());
  EXPECT_FALSE(widget->objectForKey("quorviWidgetData"));
  app->setObject("{\"items\":[]}", "quorviWidgetData");
  // Nothing is called on the widget object between the write and this read. The value must travel
  // through the file, and the widget must pick up the new contents on a plain read.
  EXPECT_EQ(widget->stringForKey("quorviWidgetData"), "{\"items\":[]}");
  app->setObject("second", "quorviWidgetData");
  EXPECT_EQ(widget->stringForKey("quorviWidgetData"), "second");
}

TEST_F(NSUserDefaultsTest, SuiteNamesThatWouldLeaveTheFolderAreRefused) {
  // Each name is empty, holds a path separator or "..", starts with a dot, or holds a space; every
  // one must give null. Streaming the name labels a failure with it.
  for (const char* name : {"", "../x", "a/b", ".hidden", "..", "a\\b", "a b"})
    EXPECT_FALSE(NSUserDefaults::initWithSuiteName(name)) << name;
  EXPECT_TRUE(NSUserDefaults::initWithSuiteName("io.velantor.common"));
}

TEST_F(NSUserDefaultsTest, UnreadableSuiteFileReadsAsEmpty) {
  auto defaults = NSUserDefaults::initWithSuiteName("broken");
  // Truncated JSON replaces the suite file after the object already exists.
  quorvi_testing::writeFile(defaults->filePath(), "[1,2");
  // A broken file reads as having no keys rather than failing, and a write afterwards still works.
  EXPECT_FALSE(defaults->objectForKey("x"));
  defaults->setObject(1, "x");
  EXPECT_EQ(defaults->integerForKey("x"), 1);
}

TEST_F(NSUserDefaultsTest, TheStandardSuiteStaysInTheAppsPreferencesWhateverItsIdentifier) {
  quorvi_testing::TempDir app;
  // The identifier the bundle reports is the same text as a group suite name. This checks that the
  // standard suite still goes to preferences and not to the group container.
  quorvi_testing::writeFile(app.file("Info.plist"),
                            "<plist><dict><key>CFBundleIdentifier</key><string>group.mordozerlin.quorvi</string>"
                            "</dict></plist>");
  foundation::NSBundle::setMainBundlePath(app.path());
  auto standard = NSUserDefaults::standardUserDefaults();
  auto shared = NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  // The main bundle path is restored right after both objects are made, before any expectation
  // runs.
  foundation::NSBundle::setMainBundlePath(".");
  EXPECT_EQ(standard->filePath(), foundation::DeviceHome::preferences() + "/group.mordozerlin.quorvi.json");
  EXPECT_NE(standard.get(), shared.get());
  EXPECT_EQ(shared->filePath().rfind(foundation::DeviceHome::appGroupContainer("group.mordozerlin.quorvi"), 0), 0u);
}

// A suite must never hold what its next write could not serialise.
TEST_F(NSUserDefaultsTest, ValuesNestedTooDeeplyOrNotUTF8NeverBreakTheNextWrite) {
  auto defaults = NSUserDefaults::initWithSuiteName("deep");
  // Ten thousand nested arrays, far deeper than the reader keeps, so key "k" reads as absent.
  std::string deep = "{\"k\":" + std::string(10000, '[') + std::string(10000, ']') + "}";
  quorvi_testing::writeFile(defaults->filePath(), deep);
  EXPECT_FALSE(defaults->objectForKey("k"));
  // Only succeeds if the over-deep entry was not kept in memory, since the whole suite is
  // serialised on each write.
  defaults->setObject(1, "x");
  ASSERT_TRUE(defaults->synchronize());

  Value nested = Value::array();
  // Each pass wraps the previous value in one more array, giving kMaxValueNesting wrappers around
  // an empty array. A value this deep is not stored (checked below).
  for (std::size_t i = 0; i < foundation::kMaxValueNesting; ++i) nested = Value::array({nested});
  defaults->setObject(nested, "nested");
  EXPECT_FALSE(defaults->objectForKey("nested"));
  // A lone byte 0xE9 is not valid UTF-8. It is read back with U+FFFD in its place.
  defaults->setObject(std::string("caf\xe9"), "text");
  ASSERT_TRUE(defaults->synchronize());
  simulateNewProcess();
  auto again = NSUserDefaults::initWithSuiteName("deep");
  EXPECT_EQ(again->integerForKey("x"), 1);
  EXPECT_EQ(again->stringForKey("text"), "caf\uFFFD");
}

// A write that the disk refuses leaves the suite as it is stored, in this process
// and the next, and says so; later writes do not carry the refused change along.
TEST_F(NSUserDefaultsTest, ARefusedWriteLeavesTheStoredValueAndIsReported) {
  // The whole sequence runs once per errno code; SCOPED_TRACE labels any failure with the code.
  for (int code : {ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(code);
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject("old", "k");
    ASSERT_TRUE(defaults->synchronize());
    // Clearing first means the check below sees only this failed write's message.
    logs->clear();
    foundation::FileFaultPoint::failMatching(foundation::FileOperation::AtomicWrite, ".json", code);
    defaults->setObject("new", "k");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(defaults->stringForKey("k"), "old");
    EXPECT_TRUE(logs->contains("NSUserDefaults: could not write"));
    foundation::FileFaultPoint::failMatching(foundation::FileOperation::AtomicWrite, ".json", code);
    // A refused removal also leaves "old" readable in this process.
    defaults->removeObjectForKey("k");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(defaults->stringForKey("k"), "old");

    // Once the fault point is disarmed, a write of another key succeeds. After the restart, k is
    // still "old": neither the refused "new" nor the refused removal was stored along with it.
    foundation::FileFaultPoint::disarm();
    defaults->setObject(1, "other");
    EXPECT_TRUE(defaults->synchronize());
    simulateNewProcess();
    auto again = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(again->stringForKey("k"), "old");
    EXPECT_EQ(again->integerForKey("other"), 1);
    // Removing a key that is not there must not make synchronize fail.
    again->removeObjectForKey("missing");
    EXPECT_TRUE(again->synchronize()) << "removing nothing stores nothing and fails nothing";
  }
}

// The widget is another process reading the suite file while the application
// rewrites it: every read is one whole record, the old or the new.
TEST_F(NSUserDefaultsTest, AnotherProcessReadingTheSuiteWhileItIsRewrittenSeesOnlyWholeRecords) {
  auto app = NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  ASSERT_TRUE(app);
  // Two 64 KiB values of different letters: a partly written or mixed read equals neither of them.
  const std::string first(64 * 1024, 'a'), second(64 * 1024, 'b');
  app->setObject(first, "record");
  ASSERT_TRUE(app->synchronize());
  std::string path = app->filePath();

  // Flushing before fork means buffered output is not held by both processes.
  std::fflush(nullptr);
  pid_t reader = ::fork();
  // The child counts reads that are missing or match neither value, and how often the value
  // changed.
  if (reader == 0) {
    int torn = 0, changes = 0;
    std::string last;
    NSUserDefaults widget(path);
    // Until it has seen twenty rewrites (bounded in reads, not in time).
    for (int i = 0; i < 2000000 && changes < 20; ++i) {
      auto value = widget.stringForKey("record");
      if (!value || (*value != first && *value != second)) ++torn;
      if (value && *value != last) ++changes, last = *value;
    }
    ::_exit(torn > 0 ? 1 : changes < 2 ? 2 : 0);
  }
  ASSERT_GT(reader, 0);
  int status = 0;
  // Rewrites until the reader is done (bounded: the reader's reads are).
  for (int i = 0; i < 1000000 && ::waitpid(reader, &status, WNOHANG) == 0; ++i) {
    app->setObject(i % 2 ? first : second, "record");
    ASSERT_TRUE(app->synchronize());
  }
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) ::waitpid(reader, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 1) << "the reader saw a torn or missing record";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the reader never saw a rewrite";
}
