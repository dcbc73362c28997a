#include <gtest/gtest.h>

#include "platform/coregraphics/CGContext.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;

class RNDominantColorTest : public quorvi_testing::TestEnvironment {
 protected:
  std::shared_ptr<std::vector<Value>> colorsOf(const Value& url) {
    auto calls = harness.callWithCallbacks("RNDominantColor", "getColorFromURL", Value::array({url}));
    runUntilIdle();
    return calls;
  }
  runtime_testing::RuntimeHarness harness{home.path()};
};

TEST_F(RNDominantColorTest, AnswersFourHexColoursOrFiveEmptyOnesOrNothing) {
  // A picture that is red on the left half and white on the right.
  auto context = coregraphics::CGContext::createBitmap(40, 40, 1, true);
  context->setFillColor({1, 1, 1, 1});
  context->fillRect({{0, 0}, {40, 40}});
  context->setFillColor({1, 0, 0, 1});
  context->fillRect({{0, 0}, {20, 40}});
  auto png = uikit::UIImagePNGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1));
  quorvi_testing::LoopbackServer server;
  server.serve("/art.png", std::string(png->begin(), png->end()), "image/png");
  server.serve("/page", "<html>not an image</html>", "text/html");
  server.respondWithStatus("/missing", 404);

  auto art = colorsOf(server.url("/art.png"));
  ASSERT_EQ(art->size(), 1u);
  const Value& hexes = (*art)[0]["args"];
  ASSERT_EQ(hexes.size(), 4u);
  for (auto& hex : hexes) EXPECT_EQ(hex.get<std::string>().size(), 7u) << hex;
  EXPECT_TRUE(hexes[2] == "#FFFFFF" || hexes[2] == "#FF0000") << hexes[2];  // the background is one of the two

  auto page = colorsOf(server.url("/page"));
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0]["args"], Value::array({"#00000000", "#00000000", "#00000000", "#00000000", "#00000000"}));

  // A 404's body is read as any other; it is no image either.
  auto missing = colorsOf(server.url("/missing"));
  ASSERT_EQ(missing->size(), 1u);
  EXPECT_EQ((*missing)[0]["args"], (*page)[0]["args"]);
  // A device or a pipe is refused at once, with nothing answered.
  EXPECT_TRUE(colorsOf("file:///dev/zero")->empty());
  EXPECT_TRUE(colorsOf("not a url at all")->empty());
  EXPECT_TRUE(colorsOf(nullptr)->empty());
}
