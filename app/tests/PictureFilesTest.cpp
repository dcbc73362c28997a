// Pictures written by the real tools (platform/uikit/tests/fixtures) served over the
// loopback: a phone photo stored turned, BMP, TIFF and a picture wider than any drawing
// surface, through the modules that show them and take their colours.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageDownloader.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;

namespace {

// Reads a fixture from the IMAGE_FIXTURES folder. A missing file records a non-fatal failure
// naming it and returns an empty string, so the test goes on and fails at its own assertions
// rather than here.
std::string pictureFile(const std::string& name) {
  auto bytes = foundation::NSFileManager::contentsAtPath(std::string(IMAGE_FIXTURES) + "/" + name);
  EXPECT_TRUE(bytes) << name;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class PictureFilesTest : public quorvi_testing::TestEnvironment {
 protected:
  // Both shared image singletons are reset before each test, so a cached or in-flight picture from
  // an earlier test cannot answer this one's request. The same /photo.jpg is then served to the
  // first two tests.
  PictureFilesTest() {
    imageloading::ImageDownloader::shared().resetForNewProcess();
    imageloading::ImageCache::shared().resetForNewProcess();
    foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
    server.serve("/photo.jpg", pictureFile("orientation-6.jpg"), "image/jpeg");
  }
  // Queued work is drained before the singletons are reset, so a callback still pending from this
  // test runs now and cannot land in the next test's fresh state.
  ~PictureFilesTest() override {
    runUntilIdle();
    imageloading::ImageDownloader::shared().resetForNewProcess();
    imageloading::ImageCache::shared().resetForNewProcess();
  }

  // Built from home.path(), so it relies on the base class's home already existing; base members
  // are constructed before this member.
  runtime_testing::RuntimeHarness harness{home.path()};
  quorvi_testing::LoopbackServer server;
};

}  // namespace

TEST_F(PictureFilesTest, APhotoStoredTurnedLoadsAtItsUprightSize) {
  // Stored 32 x 48 with orientation 6: the phone shows it 48 x 32.
  Value props = Value::array({Value::array({"onFastImageLoad", true}), Value::array({"onFastImageLoadEnd", true}),
                              Value::array({"source", Value{{"uri", server.url("/photo.jpg")}}})});
  std::vector<Value> events;
  const int tag = harness.bridge->createView("FastImageView", props, [&](const std::string& name, const Value& body) {
    // An event with no body is recorded as its bare name and one with a body as a [name, body]
    // pair, so the checks below can compare either shape with a single Value.
    events.push_back(body.empty() ? Value(name) : Value::array({name, body}));
  });
  ASSERT_NE(tag, 0);
  // Waits for the end event rather than the load event, so every event in the sequence has arrived
  // before the first one is checked.
  ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back() == "onFastImageLoadEnd"; }));
  EXPECT_EQ(events.front(), Value::array({"onFastImageLoad", Value{{"width", 48}, {"height", 32}}}));
}

TEST_F(PictureFilesTest, TheComposerDrawsAPhotoStoredTurnedUpright) {
  // At scale 1 the output's pixel width equals the 48-point canvas, which the width check and the
  // corner coordinates rely on. The scale goes back to 3 once the result is in.
  uikit::UIScreen::mainScreen().setScale(1);
  const Value layers = Value::array({Value{{"uri", server.url("/photo.jpg")}, {"x", 0}, {"y", 0}, {"width", 48}, {"height", 32}}});
  auto pending = harness.call("ImageGenerator", "generate",
                              Value::array({Value{{"layers", layers}}, Value{{"width", 48}, {"height", 32}, {"base64", true}}}));
  ASSERT_TRUE(runUntil([&] { return pending->has_value(); }));
  uikit::UIScreen::mainScreen().setScale(3);
  ASSERT_TRUE((*pending)->fulfilled);
  // 64 << 20 is 67,108,864, passed as decodeDataURI's second argument.
  auto uri = foundation::decodeDataURI((*pending)->value.get<std::string>(), 64 << 20);
  ASSERT_TRUE(uri);
  auto image = uikit::UIImage::imageWithData(uri->data);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->CGImage()->width(), 48u);
  // Red top left, green top right, blue bottom left, yellow bottom right.
  struct Corner {
    std::size_t x, y;
    int r, g, b;
  };
  // Each corner is sampled two pixels in from the edges of the 48 x 32 result: (2,2), (45,2),
  // (2,29) and (45,29). The tolerance of 16 per channel leaves room for JPEG's lossy colours.
  for (const Corner& c : {Corner{2, 2, 220, 30, 30}, Corner{45, 2, 30, 200, 40}, Corner{2, 29, 30, 40, 210},
                          Corner{45, 29, 240, 220, 40}}) {
    const auto p = image->CGImage()->rgbaAt(c.x, c.y);
    EXPECT_NEAR(p[0], c.r, 16) << c.x << "," << c.y;
    EXPECT_NEAR(p[1], c.g, 16) << c.x << "," << c.y;
    EXPECT_NEAR(p[2], c.b, 16) << c.x << "," << c.y;
  }
}

TEST_F(PictureFilesTest, TheDominantColourOfBmpTiffAndAVeryWidePicture) {
  struct Cover {
    const char* file;
    const char* type;
  };
  for (const Cover& c : {Cover{"one-colour.bmp", "image/bmp"}, Cover{"one-colour.tif", "image/tiff"},
                         Cover{"one-colour-33000.png", "image/png"}}) {
    SCOPED_TRACE(c.file);
    // Each file gets its own path, so one loop iteration's request cannot be answered with
    // another's bytes.
    server.serve(std::string("/") + c.file, pictureFile(c.file), c.type);
    auto calls = harness.callWithCallbacks("RNDominantColor", "getColorFromURL",
                                           Value::array({server.url(std::string("/") + c.file)}));
    ASSERT_TRUE(runUntil([&] { return !calls->empty(); }));
    // Exactly one callback per call: all three formats must give the same four colours, with the
    // blue only as background.
    ASSERT_EQ(calls->size(), 1u);
    // Primary, secondary, background, detail: the colour behind white.
    EXPECT_EQ((*calls)[0]["args"], Value::array({"#FFFFFF", "#FFFFFF", "#1E6EC8", "#FFFFFF"}));
  }
}
