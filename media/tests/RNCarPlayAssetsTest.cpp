// The car screen's image assets as the build drew them into the application
// folder: every name resolves per style to a picture of its size whose glyph has
// the style's colour; and the bridge picks the variant of the connected car's style.
#include <gmock/gmock.h>

#include <filesystem>

#include "media/tests/RNCarPlayFixture.h"
#include "media/tools/CarPlayAssetArt.h"
#include "platform/carplay/CPListTemplate.h"

namespace {

using namespace carplay_testing;
using uikit::UIUserInterfaceStyle;
using Colour = std::array<std::uint8_t, 4>;

// What a picture shows: the share of its pixels that are fully opaque, whether all of
// those have one colour (and which), and the colour of its top-left corner.
struct Look {
  double opaqueShare = 0;
  std::set<Colour> opaqueColours;
  Colour corner{};
};
Look lookOf(const std::shared_ptr<uikit::UIImage>& image) {
  Look look;
  const auto& cg = image->CGImage();
  size_t opaque = 0;
  for (size_t y = 0; y < cg->height(); ++y)
    for (size_t x = 0; x < cg->width(); ++x) {
      auto p = cg->rgbaAt(x, y);
      if (p[3] == 255) {
        ++opaque;
        look.opaqueColours.insert(p);
      }
    }
  look.opaqueShare = double(opaque) / double(cg->width() * cg->height());
  look.corner = cg->rgbaAt(0, 0);
  return look;
}

constexpr Colour kBlack{0, 0, 0, 255};
constexpr Colour kWhiteGlyph{255, 255, 255, 255};

class RNCarPlayAssetsTest : public CarPlayFixture {};

TEST_F(RNCarPlayAssetsTest, TheBuildDrewEveryAssetForEachStyle) {
  const std::string previousBundle = foundation::NSBundle::mainBundle().bundlePath();
  foundation::NSBundle::setMainBundlePath(QUORVI_APP_DIR);
  struct Asset {
    const char* name;
    double side;  // points
  };
  const Asset assets[] = {
      {"Placeholder", 100},      {"PlayShuffleIcon", 44}, {"HeartIcon", 40},    {"HeartOutlinedIcon", 40},
      {"ClockNowIcon", 40},      {"ArrowDownCircleIcon", 40}, {"CloseIcon", 40}, {"RepeatIcon", 40},
      {"ShuffleIcon", 40},       {"HomeIcon", 30},        {"ClockTabIcon", 30}, {"SearchIcon", 30},
      {"MusicIcon", 30},
  };
  for (const auto& asset : assets) {
    for (auto style : {UIUserInterfaceStyle::Unspecified, UIUserInterfaceStyle::Light, UIUserInterfaceStyle::Dark}) {
      for (double scale : {2.0, 3.0}) {
        SCOPED_TRACE(std::string(asset.name) + " style " + std::to_string(long(style)) + " at " + std::to_string(scale));
        auto image = uikit::UIImage::imageNamed(asset.name, uikit::UITraitCollection{style, scale});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->scale(), scale);
        EXPECT_EQ(image->size(), (coregraphics::CGSize{asset.side, asset.side}));
        const bool dark = style == UIUserInterfaceStyle::Dark;
        Look look = lookOf(image);
        if (std::string(asset.name) == "Placeholder") {
          // A full square of the style's gray with a lighter or darker note in it.
          EXPECT_EQ(look.opaqueShare, 1.0);
          EXPECT_EQ(look.corner, dark ? (Colour{0x2C, 0x2C, 0x2E, 255}) : (Colour{0xE5, 0xE5, 0xEA, 255}));
          EXPECT_TRUE(look.opaqueColours.count(dark ? Colour{0x98, 0x98, 0x9D, 255} : Colour{0x8E, 0x8E, 0x93, 255}));
        } else {
          // A glyph of one colour on transparency: black on the light screen, white on the dark.
          EXPECT_EQ(look.corner[3], 0);
          EXPECT_THAT(look.opaqueColours, ::testing::ElementsAre(dark ? kWhiteGlyph : kBlack));
          EXPECT_GT(look.opaqueShare, 0.05);
          EXPECT_LT(look.opaqueShare, 0.75);
        }
      }
    }
  }
  // The pictures differ from one another: no two assets were drawn alike.
  std::set<std::vector<std::uint8_t>> drawn;
  for (const auto& asset : assets) {
    auto png = uikit::UIImagePNGRepresentation(uikit::UIImage::imageNamed(asset.name, uikit::UITraitCollection{{}, 2}));
    ASSERT_TRUE(png);
    drawn.insert(std::vector<std::uint8_t>(png->begin(), png->end()));
  }
  EXPECT_EQ(drawn.size(), std::size(assets));
  foundation::NSBundle::setMainBundlePath(previousBundle);
}

TEST_F(RNCarPlayAssetsTest, TheBridgeLoadsTheVariantOfTheCarsStyle) {
  std::string message;
  ASSERT_TRUE(carplay_assets::writeAssets(home.file("Quorvi.app/Assets"), {2}, message)) << message;
  // A car that states no style is drawn dark, and gets the dark variants.
  for (auto style : {UIUserInterfaceStyle::Light, UIUserInterfaceStyle::Dark, UIUserInterfaceStyle::Unspecified}) {
    SCOPED_TRACE(long(style));
    connectCar();
    controller->setCarUserInterfaceStyle(style);
    const bool dark = style != UIUserInterfaceStyle::Light;
    const Colour glyph = dark ? kWhiteGlyph : kBlack;

    // Now Playing buttons (five at most on the car), in two goes.
    const std::vector<std::vector<const char*>> rounds = {{"heart", "heart-outlined", "clock", "arrow-down-circle"},
                                                          {"md-close", "repeat", "shuffle"}};
    for (const auto& names : rounds) {
      Value buttons = Value::array();
      for (auto name : names) buttons.push_back(Value{{"id", name}, {"imageName", name}});
      call("createTemplate", Value::array({"np", Value{{"type", "nowplaying"}, {"buttons", buttons}}}));
      auto shown = carplay::CPNowPlayingTemplate::sharedTemplate()->nowPlayingButtons();
      ASSERT_EQ(shown.size(), names.size());
      for (auto& button : shown) {
        auto image = std::dynamic_pointer_cast<carplay::CPNowPlayingImageButton>(button)->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (coregraphics::CGSize{40, 40}));
        EXPECT_THAT(lookOf(image).opaqueColours, ::testing::ElementsAre(glyph));
      }
    }
    for (auto name : {"home", "clock", "search", "music"}) {
      call("createTemplate", Value::array({"tab", Value{{"type", "search"}, {"tabImageName", name}}}));
      auto image = stored("tab")->tabImage();
      ASSERT_TRUE(image) << name;
      EXPECT_EQ(image->size(), (coregraphics::CGSize{30, 30}));
      EXPECT_THAT(lookOf(image).opaqueColours, ::testing::ElementsAre(glyph)) << name;
    }
    call("createTemplate", Value::array({"list", Value{{"type", "list"}, {"sections", {Value{{"items", {
        Value{{"text", "shuffle"}, {"imageName", "play-shuffle"}}, Value{{"text", "no art"}}}}}}}}}));
    auto list = storedAs<carplay::CPListTemplate>("list");
    auto shuffle = std::dynamic_pointer_cast<carplay::CPListItem>(list->sections()[0]->items()[0])->image();
    auto placeholder = std::dynamic_pointer_cast<carplay::CPListItem>(list->sections()[0]->items()[1])->image();
    ASSERT_TRUE(shuffle);
    ASSERT_TRUE(placeholder);
    EXPECT_THAT(lookOf(shuffle).opaqueColours, ::testing::ElementsAre(glyph));
    EXPECT_EQ(lookOf(placeholder).corner, dark ? (Colour{0x2C, 0x2C, 0x2E, 255}) : (Colour{0xE5, 0xE5, 0xEA, 255}));
  }
}

}  // namespace
