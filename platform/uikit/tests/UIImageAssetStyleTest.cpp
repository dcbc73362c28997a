// Image assets by the traits they are asked for: the interface style picks the
// "~dark" or "~light" variant before the scale is chosen, the plain file stands in
// for a missing one, and a display scale in the traits beats the screen's.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace uikit;
using image_fixtures::RGBA;

namespace {

constexpr RGBA kPlain{200, 0, 0, 255};
constexpr RGBA kLight{0, 200, 0, 255};
constexpr RGBA kDark{0, 0, 200, 255};
constexpr RGBA kDark3x{0, 200, 200, 255};

void writeAsset(quorvi_testing::TempDir& app, const std::string& file, std::size_t side, RGBA colour) {
  auto image = image_fixtures::rgbaImage(side, side, [&](std::size_t, std::size_t) { return colour; });
  auto png = UIImagePNGRepresentation(*UIImage::imageWithCGImage(image, 1));
  quorvi_testing::writeFile(app.file("Quorvi.app/Assets/" + file), std::string(png->begin(), png->end()));
}

TEST(UIImageAssetStyleTest, TheStyleChoosesTheVariantAndThePlainFileStandsIn) {
  quorvi_testing::TempDir app;
  // "Both": plain, light and dark at 2x, dark also at 3x. "Plain": no style variants.
  // "DarkOnly": only a dark file, so nothing for the other styles but a light stand-in.
  writeAsset(app, "Both@2x.png", 20, kPlain);
  writeAsset(app, "Both~light@2x.png", 20, kLight);
  writeAsset(app, "Both~dark@2x.png", 20, kDark);
  writeAsset(app, "Both~dark@3x.png", 30, kDark3x);
  writeAsset(app, "Plain@2x.png", 20, kPlain);
  writeAsset(app, "DarkOnly~dark@2x.png", 20, kDark);
  writeAsset(app, "LightOnly~light@2x.png", 20, kLight);
  const std::string previousBundle = foundation::NSBundle::mainBundle().bundlePath();
  foundation::NSBundle::setMainBundlePath(app.file("Quorvi.app"));
  image_fixtures::ScreenScale screen(2);

  using S = UIUserInterfaceStyle;
  struct Case {
    const char* name;
    S style;
    double displayScale;
    bool found;
    RGBA colour;
    double scale;
  };
  const Case cases[] = {
      {"Both", S::Unspecified, 0, true, kPlain, 2},
      {"Both", S::Light, 0, true, kLight, 2},
      {"Both", S::Dark, 0, true, kDark, 2},
      {"Both", S::Dark, 3, true, kDark3x, 3},   // the display's scale first
      {"Both", S::Light, 3, true, kLight, 2},   // the light variant at another scale beats the plain one
      {"Plain", S::Dark, 0, true, kPlain, 2},
      {"Plain", S::Light, 0, true, kPlain, 2},
      {"DarkOnly", S::Dark, 0, true, kDark, 2},
      {"DarkOnly", S::Light, 0, false, {}, 0},
      {"DarkOnly", S::Unspecified, 0, false, {}, 0},
      {"LightOnly", S::Unspecified, 0, true, kLight, 2},
      {"LightOnly", S::Dark, 0, false, {}, 0},
      {"Both.png", S::Dark, 0, true, kDark, 2},  // an extension keeps the style
      {"Missing", S::Dark, 0, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(static_cast<long>(c.style)) + " at " +
                 std::to_string(c.displayScale));
    UITraitCollection traits{c.style, c.displayScale};
    auto image = UIImage::imageNamed(c.name, traits);
    ASSERT_EQ(static_cast<bool>(image), c.found);
    if (!image) continue;
    EXPECT_EQ(image->scale(), c.scale);
    EXPECT_EQ(image->size(), (CGSize{10, 10}));
    EXPECT_EQ(image->CGImage()->rgbaAt(5, 5), c.colour);
  }
  // Without traits, as before: the plain file.
  auto plain = UIImage::imageNamed("Both");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->CGImage()->rgbaAt(5, 5), kPlain);
  foundation::NSBundle::setMainBundlePath(previousBundle);
}

}  // namespace
