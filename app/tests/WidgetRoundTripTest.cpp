/*
 * Checks the full path from the bridge to the separately built widget extension program. The test
 * stores a record through WidgetBridge and requests a reload. It then runs the extension as a
 * child process on the same home directory and parses each line the extension prints. A second run
 * confirms that the first run consumed the reload request and that a tap in a smaller family opens
 * the first item's link.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/coregraphics/CGContext.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;

namespace {
// Finds the built extension. Without the build directory that ctest provides, the path is empty
// and the test fails with no lines. Stderr is discarded, so each stdout line becomes one Value.
std::vector<Value> runWidget(const std::string& arguments) {
  std::vector<Value> lines;
  std::string program = quorvi_testing::builtProgram("QuorviWidgetExtension/QuorviWidgetExtension");
  if (program.empty()) {
    ADD_FAILURE() << "run through ctest, which sets QUORVI_BINARY_DIR";
    return lines;
  }
  auto run = quorvi_testing::runCommand("'" + program + "' " + arguments + " 2>/dev/null");
  EXPECT_EQ(run.exitStatus, 0) << arguments;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(Value::parse(line, nullptr, false));
  return lines;
}
}  // namespace

class WidgetRoundTripTest : public quorvi_testing::TestEnvironment {
 protected:
  // Unlike the bridge test's helper, this one records a fatal failure unless the call both settled
  // and fulfilled, because every later check depends on the stored record.
  void call(const std::string& method, const Value& args) {
    auto pending = harness.call("WidgetBridge", method, args);
    runUntilIdle();
    ASSERT_TRUE(pending->has_value() && (*pending)->fulfilled) << method;
  }
  runtime_testing::RuntimeHarness harness{home.path()};
};

TEST_F(WidgetRoundTripTest, TheWidgetProcessShowsWhatTheBundleStoredAndOpensItsLinks) {
  // A solid black 32 by 32 image is written as a PNG under home and referenced by file URL from
  // item a.
  auto context = coregraphics::CGContext::createBitmap(32, 32, 1, true);
  context->setFillColor({0, 0, 0, 1});
  context->fillRect({{0, 0}, {32, 32}});
  auto png = uikit::UIImagePNGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1));
  foundation::NSFileManager::writeAtomically(home.file("art.png"), png->data(), png->size(), nullptr);
  std::string picture = foundation::NSURL::fileURLWithPath(home.file("art.png")).absoluteString();
  // Item a carries a picture and an artist name. Item b has an empty url, and the entry later
  // shows one picture, with no index on b.
  Value record{{"items",
                {{{"id", "a"}, {"url", picture}, {"name", "First"}, {"deeplink", "quorvimusic://app/album/1"},
                  {"isArtist", false}, {"artistName", "Someone"}},
                 {{"id", "b"}, {"url", ""}, {"name", "Second"}, {"deeplink", "quorvimusic://app/artist/2"},
                  {"isArtist", true}}}},
               {"texts", {{"widgetOpenApp", "Open Quorvi"}}}};

  // Version 17 is at or above 14, so the reload requested below is recorded.
  foundation::NSProcessInfo::setOperatingSystemVersion(foundation::NSOperatingSystemVersion{17, 0, 0});
  call("initUserDefaultsSuit", Value::array({"group.mordozerlin.quorvi"}));
  call("setString", Value::array({"quorviWidgetData", record.dump()}));
  call("reloadWidget", Value::array({"QuorviWidget"}));

  // The second tile of a medium widget starts at x = (338 - 79.5) / 2 + 6.
  auto lines = runWidget("--home '" + home.path() + "' --family systemMedium --tap 140,100 --png '" +
                         home.file("medium.png") + "'");
  ASSERT_EQ(lines.size(), 8u);  // the declaration, five entries, the reload policy, the tap
  EXPECT_EQ(lines[0]["kind"], "QuorviWidget");
  EXPECT_EQ(lines[0]["reloadRequests"], 1);
  const Value& entry = lines[1];
  ASSERT_EQ(entry["items"].size(), 2u);
  EXPECT_EQ(entry["items"][0]["name"], "First");
  EXPECT_EQ(entry["items"][0]["index"], 0);
  EXPECT_EQ(entry["items"][1]["index"], nullptr);
  EXPECT_EQ(entry["pictures"].size(), 1u);
  EXPECT_EQ(entry["bgColor"], "#333333");  // a black picture, lightened
  EXPECT_EQ(lines[6]["policy"], "atEnd");
  EXPECT_EQ(lines[7]["url"], "quorvimusic://app/artist/2");
  EXPECT_TRUE(foundation::NSFileManager::defaultManager().fileExistsAtPath(home.file("medium.png")));

  // A small-family snapshot run taps near the bottom left, which opens item a's album link.
  auto outside = runWidget("--home '" + home.path() + "' --family systemSmall --snapshot --tap 10,150");
  ASSERT_EQ(outside.size(), 3u);
  EXPECT_EQ(outside[0]["reloadRequests"], 0);  // the first run took the request
  EXPECT_EQ(outside[2]["url"], "quorvimusic://app/album/1");
}
