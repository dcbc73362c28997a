#include "platform/carplay/CarScreen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

namespace {

using carplay::CarScreenElement;
using carplay::CarScreenLayout;
using coregraphics::CGRect;
using Pixel = std::array<std::uint8_t, 4>;

// Every character is half the font size wide and a line is the font size high.
class FixedMeasurer : public swiftui::TextMeasurer {
 public:
  coregraphics::CGSize measure(const std::string& text, const swiftui::Font& font, coregraphics::CGFloat maxWidth,
                               int lineLimit) override {
    const double charWidth = font.size / 2;
    const double full = charWidth * text.size();
    if (full <= maxWidth) return {full, font.size};
    const int perLine = std::max(1, static_cast<int>(maxWidth / charWidth));
    int lines = static_cast<int>((text.size() + perLine - 1) / perLine);
    if (lineLimit > 0) lines = std::min(lines, lineLimit);
    return {charWidth * perLine, font.size * lines};
  }
};

std::shared_ptr<uikit::UIImage> solid(Pixel colour, size_t side = 8) {
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(side * side * 4);
  for (size_t i = 0; i < side * side; ++i) std::copy(colour.begin(), colour.end(), pixels->begin() + i * 4);
  return uikit::UIImage::imageWithCGImage(
      coregraphics::CGImage::create(side, side, side * 4, coregraphics::CGImagePixelFormat::RGBA, pixels));
}

Pixel rgbaOf(const coregraphics::CGColor& c) {
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), 255};
}

// Within one level per channel (antialiasing and premultiplication).
::testing::AssertionResult near(Pixel actual, Pixel expected) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(actual[i]) - int(expected[i])) > 2)
      return ::testing::AssertionFailure() << "pixel " << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2])
                                           << "," << int(actual[3]) << " is not " << int(expected[0]) << ","
                                           << int(expected[1]) << "," << int(expected[2]) << "," << int(expected[3]);
  return ::testing::AssertionSuccess();
}

const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
const Pixel kDarkAccent{10, 132, 255, 255}, kGray{142, 142, 147, 255};

class CarScreenTest : public quorvi_testing::TestEnvironment {
 protected:
  CarScreenTest() { carplay::CPWindow::resetNextCar(); }
  ~CarScreenTest() override { runUntilIdle(); }

  CarScreenLayout layout() { return carplay::layoutCarScreen(*controller, *window, measurer); }
  // The pixel under a point of the screen (points, at the window's scale).
  Pixel at(double x, double y) {
    if (!pixels) pixels = carplay::renderCarScreen(layout());
    const double s = window->screen().scale();
    return pixels->rgbaAt(static_cast<size_t>(x * s), static_cast<size_t>(y * s));
  }
  static coregraphics::CGPoint centre(const CarScreenElement* e) {
    return {e->frame.origin.x + e->frame.size.width / 2, e->frame.origin.y + e->frame.size.height / 2};
  }
  Pixel atCentre(const CarScreenElement* e) {
    auto c = centre(e);
    return at(c.x, c.y);
  }
  void show(std::shared_ptr<carplay::CPTemplate> t) {
    controller->setRootTemplateAnimatedCompletion(std::move(t), false, nullptr);
    pixels.reset();
  }

  FixedMeasurer measurer;
  std::shared_ptr<carplay::CPInterfaceController> controller = std::make_shared<carplay::CPInterfaceController>();
  std::shared_ptr<carplay::CPWindow> window = std::make_shared<carplay::CPWindow>();
  coregraphics::CGImageRef pixels;
};

std::shared_ptr<carplay::CPListItem> item(std::string text, std::optional<std::string> detail,
                                          std::shared_ptr<uikit::UIImage> image) {
  return std::make_shared<carplay::CPListItem>(std::move(text), std::move(detail), std::move(image));
}

std::shared_ptr<carplay::CPListImageRowItem> imageRow(std::string text, size_t count, Pixel colour) {
  std::vector<std::shared_ptr<uikit::UIImage>> images;
  for (size_t i = 0; i < count; ++i) images.push_back(solid(colour));
  return std::make_shared<carplay::CPListImageRowItem>(std::move(text), std::move(images));
}

// A list of both kinds of rows: a header, an artwork row playing, a text-only row
// with a disclosure mark, and two image rows (12 tiles given, 4 given).
std::shared_ptr<carplay::CPListTemplate> library() {
  auto playing = item("Song", "Artist", solid(kRed));
  playing->setPlaying(true);
  playing->setPlayingIndicatorLocation(carplay::CPListItemPlayingIndicatorLocation::Trailing);
  auto plain = item("Shuffle all", std::nullopt, nullptr);
  plain->setAccessoryType(carplay::CPListItemAccessoryType::DisclosureIndicator);
  auto first = std::make_shared<carplay::CPListSection>(
      std::vector<std::shared_ptr<carplay::CPListTemplateItem>>{playing, plain}, "Albums", std::nullopt);
  auto second = std::make_shared<carplay::CPListSection>(
      std::vector<std::shared_ptr<carplay::CPListTemplateItem>>{imageRow("Mixes", 12, kGreen), imageRow("Radio", 4, kBlue)},
      std::nullopt, std::nullopt);
  return std::make_shared<carplay::CPListTemplate>("Library", carplay::CPListSections{first, second});
}

TEST_F(CarScreenTest, AListLaysItsRowsOutFromTheBarDown) {
  show(library());
  auto screen = layout();
  EXPECT_EQ(screen.templateClass, "CPListTemplate");
  EXPECT_EQ(screen.size, (coregraphics::CGSize{800, 480}));
  // Title: 7 characters of 17 points, centred in the 44-point bar.
  ASSERT_TRUE(screen.find("title"));
  EXPECT_EQ(screen.find("title")->frame, (CGRect{{(800 - 59.5) / 2, 13.5}, {59.5, 17}}));
  ASSERT_TRUE(screen.find("header"));
  EXPECT_EQ(screen.find("header")->frame, (CGRect{{16, 44 + 8}, {42, 14}}));
  // The first row starts under the header (44 + 30): artwork, then title over detail.
  ASSERT_TRUE(screen.find("artwork"));
  EXPECT_EQ(screen.find("artwork")->frame, (CGRect{{16, 74 + 8}, {40, 40}}));
  const double textTop = 74 + (56 - 17 - 2 - 14) / 2.0;
  EXPECT_EQ(screen.find("itemText")->frame, (CGRect{{68, textTop}, {34, 17}}));
  EXPECT_EQ(screen.find("itemDetail")->frame, (CGRect{{68, textTop + 19}, {42, 14}}));
  // The playing mark sits at the trailing edge; the text-only row starts at the inset.
  auto bars = screen.all("playing");
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0]->frame.origin.x, 800 - 16 - 16);
  EXPECT_EQ(screen.find("itemText", 1)->frame.origin, (coregraphics::CGPoint{16, 130 + (56 - 17) / 2.0}));
  EXPECT_EQ(screen.all("disclosure").size(), 1u);
  // Image rows: a 30-point title over 64-point tiles 8 apart; at most 8 of 12 shown.
  EXPECT_EQ(screen.texts("rowTitle"), (std::vector<std::string>{"Mixes", "Radio"}));
  auto tiles = screen.all("tile");
  ASSERT_EQ(tiles.size(), 12u);
  EXPECT_EQ(tiles[0]->frame, (CGRect{{16, 186 + 30}, {64, 64}}));
  EXPECT_EQ(tiles[1]->frame.origin.x, 88);
  EXPECT_EQ(tiles[8]->frame, (CGRect{{16, 290 + 30}, {64, 64}}));
}

TEST_F(CarScreenTest, AListsPixelsShowArtworkMarksAndTiles) {
  show(library());
  auto screen = layout();
  EXPECT_TRUE(near(atCentre(screen.find("artwork")), kRed));
  EXPECT_TRUE(near(atCentre(screen.find("playing", 1)), kDarkAccent));
  EXPECT_TRUE(near(atCentre(screen.find("tile", 0)), kGreen));
  EXPECT_TRUE(near(atCentre(screen.find("tile", 11)), kBlue));
  EXPECT_TRUE(near(at(400, 470), kBlack));  // under the last row: the dark ground
  EXPECT_TRUE(near(at(700, 250), kBlack));  // beside the eighth tile of the long row
}

TEST_F(CarScreenTest, ThePictureHasTheWindowsPixels) {
  show(library());
  struct Case {
    carplay::CPScreenSpec spec;
    int width, height;
  };
  const Case cases[] = {
      {{}, 1600, 960},
      {{400, 240, 3}, 1200, 720},
      {{801, 481, 1.5}, 1202, 722},  // part pixels round up
  };
  for (const auto& c : cases) {
    carplay::CPWindow car(c.spec);
    auto image = carplay::drawCarScreen(*controller, car, measurer);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    auto decoded = uikit::UIImage::imageWithData(foundation::NSData(image.png.begin(), image.png.end()));
    ASSERT_TRUE(decoded) << c.width;
    EXPECT_EQ(decoded->CGImage()->width(), size_t(c.width));
    EXPECT_EQ(decoded->CGImage()->height(), size_t(c.height));
  }
  carplay::CPWindow none(carplay::CPScreenSpec{0, 480, 2});
  auto empty = carplay::drawCarScreen(*controller, none, measurer);
  EXPECT_EQ(empty.width, 0);
  EXPECT_TRUE(empty.png.empty());
  // The pango measurer draws the same list.
  auto real = carplay::drawCarScreen(*controller, *window);
  EXPECT_EQ(real.width, 1600);
  EXPECT_FALSE(real.png.empty());
}

}  // namespace
