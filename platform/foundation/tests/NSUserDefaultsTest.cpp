#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/testing/TestEnvironment.h"

using foundation::NSUserDefaults;
using foundation::Value;

class NSUserDefaultsTest : public quorvi_testing::TestEnvironment {};

TEST_F(NSUserDefaultsTest, TypedValuesSurviveANewProcess) {
  auto defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject(Value{{"hash", "abc"}, {"isLoading", true}}, "record");
  defaults->setBool(true, "flag");
  defaults->setInteger(7, "count");
  defaults->setObject("text", "name");
  ASSERT_TRUE(defaults->synchronize());

  simulateNewProcess();
  auto again = NSUserDefaults::standardUserDefaults();
  EXPECT_NE(again.get(), defaults.get());
  EXPECT_EQ((*again->dictionaryForKey("record"))["isLoading"], true);
  EXPECT_TRUE((*again->dictionaryForKey("record"))["isLoading"].is_boolean());
  EXPECT_TRUE(again->boolForKey("flag"));
  EXPECT_EQ(again->integerForKey("count"), 7);
  EXPECT_EQ(again->stringForKey("name"), "text");
  EXPECT_FALSE(again->objectForKey("missing"));
  EXPECT_FALSE(again->dictionaryForKey("name"));  // wrong type reads as absent
  again->removeObjectForKey("record");
  simulateNewProcess();
  EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->objectForKey("record"));
}

TEST_F(NSUserDefaultsTest, AnotherProcessSeesAWriteToTheSharedSuite) {
  auto app = NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->filePath().rfind(foundation::DeviceHome::appGroupContainer("group.mordozerlin.quorvi"), 0), 0u);
  // The widget process holds its own object over the same file.
  auto widget = std::make_shared<NSUserDefaults>(app->filePath());
  EXPECT_FALSE(widget->objectForKey("quorviWidgetData"));
  app->setObject("{\"items\":[]}", "quorviWidgetData");
  EXPECT_EQ(widget->stringForKey("quorviWidgetData"), "{\"items\":[]}");
  app->setObject("second", "quorviWidgetData");
  EXPECT_EQ(widget->stringForKey("quorviWidgetData"), "second");
}

TEST_F(NSUserDefaultsTest, SuiteNamesThatWouldLeaveTheFolderAreRefused) {
  for (const char* name : {"", "../x", "a/b", ".hidden", "..", "a\\b", "a b"})
    EXPECT_FALSE(NSUserDefaults::initWithSuiteName(name)) << name;
  EXPECT_TRUE(NSUserDefaults::initWithSuiteName("io.velantor.common"));
}

TEST_F(NSUserDefaultsTest, UnreadableSuiteFileReadsAsEmpty) {
  auto defaults = NSUserDefaults::initWithSuiteName("broken");
  quorvi_testing::writeFile(defaults->filePath(), "[1,2");
  EXPECT_FALSE(defaults->objectForKey("x"));
  defaults->setObject(1, "x");
  EXPECT_EQ(defaults->integerForKey("x"), 1);
}
