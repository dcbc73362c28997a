/*
 * Runs the built widget program as a child process and reads its standard output as one JSON value
 * per line. Each test starts from a home directory holding a black 40 by 40 picture. The shared
 * defaults hold a document with one item "a" that points at that picture. Runs pass --snapshot
 * unless asked not to, and bad arguments must make the program exit with status 2.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "QuorviWidgetExtension/tests/WidgetFixtures.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

using foundation::Value;

class WidgetProgramTest : public quorvi_testing::TestEnvironment {
 protected:
  // The picture is written first because the stored document's url is that picture's file URL.
  WidgetProgramTest() {
    std::string picture = widget_testing::writePicture(home.file("art.png"), {0, 0, 0, 1});
    foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")
        ->setObject(R"({"items":[)" + widget_testing::item("a", picture) + R"(],"texts":{"widgetOpenApp":"Go"}})",
                    "quorviWidgetData");
  }
  // The program's JSON lines, or nothing when it did not exit with `status`.
  std::vector<Value> run(const std::string& arguments, int status = 0, bool snapshot = true) {
    std::vector<Value> lines;
    const std::string program = quorvi_testing::builtProgram("QuorviWidgetExtension/QuorviWidgetExtension");
    // An empty path means the build directory is unknown, so the test fails at once rather than
    // running nothing.
    if (program.empty()) {
      ADD_FAILURE() << "run through ctest, which sets QUORVI_BINARY_DIR";
      return lines;
    }
    // Paths are wrapped in single quotes for the shell, and stderr is dropped so only the JSON
    // lines reach result.out.
    auto result = quorvi_testing::runCommand("'" + program + "' --home '" + home.path() + "'" + (snapshot ? " --snapshot " : " ") + arguments +
                                             " 2>/dev/null");
    EXPECT_EQ(result.exitStatus, status) << arguments;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(Value::parse(line, nullptr, false));
    return lines;
  }
  std::shared_ptr<uikit::UIImage> png(const std::string& name) {
    return uikit::UIImage::imageWithContentsOfFile(home.file(name));
  }
};

TEST_F(WidgetProgramTest, TapsOutsideTheWidgetOrAtNoNumberOpenNothing) {
  struct Case { const char* tap; bool opens; };
  // The small widget is 158 points square, so 157.5 is inside and 158 is already outside. Taps
  // that are not two finite numbers open nothing, yet the program still exits with status 0.
  for (const Case& c : {Case{"10,10", true}, Case{"157.5,157.5", true}, Case{"-1,10", false}, Case{"158,10", false},
                        Case{"10,158", false}, Case{"nan,10", false}, Case{"10,inf", false}, Case{"x,10", false},
                        Case{"10,", false}}) {
    auto lines = run(std::string("--family systemSmall --tap '") + c.tap + "'");
    ASSERT_EQ(lines.size(), 3u) << c.tap;
    // The third line holds the url the tap opened, or null when the tap hit no item.
    EXPECT_EQ(lines[2]["url"], c.opens ? Value("quorvimusic://app/item/a") : Value(nullptr)) << c.tap;
  }
  // A tap with a single number is rejected with status 2 rather than treated as a miss.
  run("--family systemSmall --tap 10", 2);
}

TEST_F(WidgetProgramTest, ThePNGIsDrawnAtThePhonesScaleOrTheOneAsked) {
  run("--family systemMedium --png '" + home.file("3x.png") + "'");
  run("--family systemMedium --scale 1 --png '" + home.file("1x.png") + "'");
  auto three = png("3x.png"), one = png("1x.png");
  ASSERT_TRUE(three && one);
  // At the default scale of 3, the medium widget's 338 by 158 points become 1014 by 474 pixels.
  EXPECT_EQ(three->CGImage()->width(), 1014u);
  EXPECT_EQ(three->CGImage()->height(), 474u);
  EXPECT_EQ(one->CGImage()->width(), 338u);
  EXPECT_EQ(one->CGImage()->height(), 158u);
  // A scale of 9 is rejected, along with zero, negatives and non-numbers.
  for (const char* bad : {"0", "-2", "nan", "9", "x"}) run(std::string("--family systemMedium --scale ") + bad, 2);
}

TEST_F(WidgetProgramTest, TheSystemVersionDecidesTheContainerBackgroundAndMargins) {
  for (const char* os : {"16.4", "17.0"}) {
    auto lines = run(std::string("--family systemMedium --os ") + os + " --scale 1 --png '" + home.file(os) + ".png'");
    ASSERT_FALSE(lines.empty()) << os;
    // The widget draws to its edges on both: no margins before 17, and it turns them off from 17.
    EXPECT_EQ(lines[0]["contentMargins"], (Value::array({0, 0, 0, 0}))) << os;
  }
  auto before = png("16.4.png"), after = png("17.0.png");
  ASSERT_TRUE(before && after);
  // Both versions paint the same colour at pixel (1,1), so the change of container background and
  // margins leaves the corner as it was.
  EXPECT_EQ(before->CGImage()->rgbaAt(1, 1), after->CGImage()->rgbaAt(1, 1));
  EXPECT_EQ(before->CGImage()->rgbaAt(1, 1)[3], 255);  // the widget's own background reaches the corner
  run("--family systemMedium --os sixteen", 2);
}

// A timeline prints its five entries, then its reload policy; the background is the
// colour code's hex text of the first picture's adjusted colour (black: "#333333").
TEST_F(WidgetProgramTest, TheTimelinePrintsItsEntriesAndThenItsReloadPolicy) {
  // Without --snapshot the program prints a first line, five entries and the policy, seven lines
  // in all.
  auto lines = run("--family systemSmall", 0, false);
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(lines[i]["bgColor"], Value("#333333")) << i;
    EXPECT_FALSE(lines[i].contains("policy")) << i;
  }
  EXPECT_EQ(lines[6], Value::parse(R"({"policy":"atEnd"})"));
  auto snapshot = run("--family systemSmall");
  ASSERT_EQ(snapshot.size(), 2u);  // a snapshot has no policy
  EXPECT_FALSE(snapshot[1].contains("policy"));
}
