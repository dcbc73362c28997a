/*
 * Tests the runtime's conversions of bridge values into colours, images and content modes. Colours
 * are read as packed alpha-red-green-blue numbers. Images are told apart by the width of PNGs
 * drawn in memory and written under the test home. Resize-mode names are checked against their
 * content modes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/PropertyConversions.h"

namespace {

using foundation::Value;

// Draws a w-by-2 image at scale 1 and returns its PNG bytes, so each fixture is identified by its
// width alone.
std::string pngOfWidth(double w) {
  uikit::UIGraphicsBeginImageContextWithOptions({w, 2}, false, 1);
  auto png = uikit::UIImagePNGRepresentation(uikit::UIGraphicsGetImageFromCurrentImageContext());
  uikit::UIGraphicsEndImageContext();
  return std::string(png->begin(), png->end());
}

class PropertyConversionsTest : public quorvi_testing::TestEnvironment {};

TEST_F(PropertyConversionsTest, ProcessedColoursAreAlphaRedGreenBlueNumbers) {
  // 0xFFFF0000 splits into alpha FF, red FF, green 00 and blue 00, which gives opaque red.
  auto red = runtime::colorFromValue(4294901760.0);  // 0xFFFF0000
  ASSERT_TRUE(red);
  EXPECT_EQ(*red, (coregraphics::CGColor{1, 0, 0, 1}));
  auto halfBlue = runtime::colorFromValue(0x800000FF);
  ASSERT_TRUE(halfBlue);
  EXPECT_EQ(halfBlue->blue, 1);
  // An alpha byte of 0x80 gives 128/255, about 0.502.
  EXPECT_NEAR(halfBlue->alpha, 128.0 / 255, 1e-12);
  // Refused: null, a hex string, a negative number, 2^32 (one past the largest 32-bit value) and a
  // fraction.
  for (const Value& bad : {Value(nullptr), Value("#FF0000"), Value(-1), Value(4294967296.0), Value(1.5)})
    EXPECT_FALSE(runtime::colorFromValue(bad)) << bad.dump();
}

TEST_F(PropertyConversionsTest, ImagesComeFromAssetNamesFileURLsAndDataURIs) {
  // Scale 1 keeps image sizes equal to their pixel widths; the scale is set back to 3 after the
  // cases.
  uikit::UIScreen::mainScreen().setScale(1);
  // Asset names resolve under this bundle path, so "logo" finds Assets/logo.png.
  foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
  quorvi_testing::writeFile(home.file("Quorvi.app/Assets/logo.png"), pngOfWidth(3));
  quorvi_testing::writeFile(home.file("My Pictures/five.png"), pngOfWidth(5));
  quorvi_testing::writeFile(home.file("outside.png"), pngOfWidth(9));
  const std::string png7 = pngOfWidth(7);
  const std::string data =
      "data:image/png;base64," + foundation::base64EncodedString(foundation::NSData(png7.begin(), png7.end()));
  struct Case {
    Value value;
    double width;  // 0: no picture
  };
  const Case cases[] = {
      {"logo", 3},
      {Value{{"uri", "logo"}}, 3},
      {"file://" + home.file("My%20Pictures/five.png"), 5},
      {data, 7},
      {Value{{"uri", data}, {"scale", 2}}, 3.5},
      {"missing", 0},
      {"../outside", 0},
      {home.file("outside.png"), 0},
      {"http://127.0.0.1:1/x.png", 0},
      {"data:image/png;base64,AAAA", 0},
      {"", 0},
      {42, 0},
  };
  for (auto& c : cases) {
    auto image = runtime::imageFromValue(c.value);
    // A missing image counts as width 0, matching the table's no-picture marker.
    EXPECT_EQ(image ? image->size().width : 0, c.width) << c.value.dump();
  }
  uikit::UIScreen::mainScreen().setScale(3);
}

TEST_F(PropertyConversionsTest, ResizeModesNameContentModes) {
  EXPECT_EQ(runtime::contentModeFromResizeMode("cover"), uikit::UIViewContentMode::ScaleAspectFill);
  EXPECT_EQ(runtime::contentModeFromResizeMode("contain"), uikit::UIViewContentMode::ScaleAspectFit);
  EXPECT_EQ(runtime::contentModeFromResizeMode("stretch"), uikit::UIViewContentMode::ScaleToFill);
  EXPECT_EQ(runtime::contentModeFromResizeMode("center"), uikit::UIViewContentMode::Center);
  // A name outside the four, or a value that is not a string, gives no content mode.
  EXPECT_FALSE(runtime::contentModeFromResizeMode("repeat"));
  EXPECT_FALSE(runtime::contentModeFromResizeMode(1));
}

}  // namespace
