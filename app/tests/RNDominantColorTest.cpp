#include <gtest/gtest.h>

#include "platform/coregraphics/CGContext.h"
#include "platform/foundation/NSURL.h"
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

TEST_F(RNDominantColorTest, AnswersFourHexColoursOrFiveEmptyOnes) {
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

  // Bytes that are not a picture, a read that fails and a URL that does not parse all
  // answer once with five empty colours: the bundle is never left waiting.
  const Value none = Value::array({"#00000000", "#00000000", "#00000000", "#00000000", "#00000000"});
  for (const Value& url : {Value(server.url("/page")), Value(server.url("/missing")),
                           Value("http://127.0.0.1:1/closed.png"), Value("file:///dev/zero"), Value("not a url at all"), Value(nullptr),
                           Value(foundation::NSURL::fileURLWithPath(home.path()).absoluteString())}) {
    auto answer = colorsOf(url);
    ASSERT_EQ(answer->size(), 1u) << url;
    EXPECT_EQ((*answer)[0]["args"], none) << url;
  }
}
