/*
 * Tests the car screen's layout and rendering. Each test puts templates on a CPInterfaceController
 * and lays the screen out with layoutCarScreen. It then checks the frames, texts and colours of
 * elements found by role, and reads pixels from renderCarScreen or a PNG from drawCarScreen. A
 * fixed-width text measurer makes every text size plain arithmetic, so expected frames can be
 * compared exactly. The fixture caches one rendered image and drops it in show and present; tests
 * that change the screen another way reset it themselves. The next car, the shared now-playing
 * template and the info center are reset around every test.
 */
#include "platform/carplay/CarScreen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPContactTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"

namespace coregraphics {
// Lets gtest print rectangles as {{x, y}, {w, h}} when a frame comparison fails, instead of raw
// bytes.
void PrintTo(const CGRect& r, std::ostream* os) {
  *os << "{{" << r.origin.x << ", " << r.origin.y << "}, {" << r.size.width << ", " << r.size.height << "}}";
}
void PrintTo(const CGPoint& p, std::ostream* os) { *os << "{" << p.x << ", " << p.y << "}"; }
}  // namespace coregraphics

namespace {

using carplay::CarScreenElement;
using carplay::CarScreenLayout;
using coregraphics::CGRect;
using Pixel = std::array<std::uint8_t, 4>;

// Every character is half the font size wide and a line is the font size high.
class FixedMeasurer : public swiftui::TextMeasurer {
 public:
  // A text that fits returns its exact width on one line. Otherwise it wraps at whole characters.
  // For example, 10 characters at font 10 with maxWidth 22 give 4 per line and 3 lines, capped to
  // 2 by lineLimit 2, so the result is {20, 20}.
  coregraphics::CGSize measure(const std::string& text, const swiftui::Font& font, coregraphics::CGFloat maxWidth,
                               int lineLimit) override {
    // At 17 points a character is 8.5 wide, so "Library" measures 59.5, the title width expected
    // below.
    const double charWidth = font.size / 2;
    const double full = charWidth * text.size();
    if (full <= maxWidth) return {full, font.size};
    // At least one character per line, so a maxWidth narrower than one character cannot divide by
    // zero.
    const int perLine = std::max(1, static_cast<int>(maxWidth / charWidth));
    // Ceiling division: the number of lines needed to hold every character.
    int lines = static_cast<int>((text.size() + perLine - 1) / perLine);
    // A lineLimit of zero or below means no cap.
    if (lineLimit > 0) lines = std::min(lines, lineLimit);
    return {charWidth * perLine, font.size * lines};
  }
};

// Builds an opaque square image of one colour in tightly packed RGBA, side * 4 bytes a row. The
// default 8-point side gives 256 bytes.
std::shared_ptr<uikit::UIImage> solid(Pixel colour, size_t side = 8) {
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(side * side * 4);
  // Writes the four channel bytes into each pixel in turn.
  for (size_t i = 0; i < side * side; ++i) std::copy(colour.begin(), colour.end(), pixels->begin() + i * 4);
  return uikit::UIImage::imageWithCGImage(
      coregraphics::CGImage::create(side, side, side * 4, coregraphics::CGImagePixelFormat::RGBA, pixels));
}

// Converts a colour's channels to bytes by clamping to 0..1, scaling to 255 and rounding, so
// 142/255 comes back as 142. Alpha is always 255, whatever the colour's own alpha.
Pixel rgbaOf(const coregraphics::CGColor& c) {
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), 255};
}

// Within one level per channel (antialiasing and premultiplication).
::testing::AssertionResult near(Pixel actual, Pixel expected) {
  // All four channels are compared, including alpha; each channel may differ by at most 2. The
  // failure message prints both pixels.
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(actual[i]) - int(expected[i])) > 2)
      return ::testing::AssertionFailure() << "pixel " << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2])
                                           << "," << int(actual[3]) << " is not " << int(expected[0]) << ","
                                           << int(expected[1]) << "," << int(expected[2]) << "," << int(expected[3]);
  return ::testing::AssertionSuccess();
}

// Opaque reference colours; kBlack is the dark-style ground the screen is drawn on.
const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
// The tint and the gray that the assertions expect for selected, enabled and disabled elements.
const Pixel kDarkAccent{10, 132, 255, 255}, kGray{142, 142, 147, 255};

// Fixture shared by every test: it holds the controller, the car window, the fixed measurer and a
// cached rendering of the current screen.
class CarScreenTest : public quorvi_testing::TestEnvironment {
 protected:
  // Class-level state lives across tests, so each test starts from a fresh car, a fresh shared
  // now-playing template and empty now-playing info.
  CarScreenTest() {
    carplay::CPWindow::resetNextCar();
    carplay::CPNowPlayingTemplate::resetSharedTemplate();
    mediaplayer::MPNowPlayingInfoCenter::defaultCenter().reset();
  }
  // Drains queued work before the shared state is cleared, so nothing a test scheduled runs after
  // the reset and leaks into the next test.
  ~CarScreenTest() override {
    runUntilIdle();
    carplay::CPNowPlayingTemplate::resetSharedTemplate();
    mediaplayer::MPNowPlayingInfoCenter::defaultCenter().reset();
  }

  // Lays the screen out again on every call, so it always reflects the controller's current
  // templates. Only the rendered pixels are cached.
  CarScreenLayout layout() { return carplay::layoutCarScreen(*controller, *window, measurer); }
  // The pixel under a point of the screen (points, at the window's scale).
  Pixel at(double x, double y) {
    // Renders lazily on first use and reuses the image. Anything that changes the screen without
    // going through show or present must reset pixels, or stale colours are read.
    if (!pixels) pixels = carplay::renderCarScreen(layout());
    // Points are scaled to pixels and truncated. With the default window's scale of 2 (1600 x 960
    // pixels for 800 x 480 points), at(400, 470) reads pixel (800, 940).
    const double s = window->screen().scale();
    return pixels->rgbaAt(static_cast<size_t>(x * s), static_cast<size_t>(y * s));
  }
  // The middle of an element's frame; for example, artwork at {{16, 82}, {40, 40}} gives {36,
  // 102}.
  static coregraphics::CGPoint centre(const CarScreenElement* e) {
    return {e->frame.origin.x + e->frame.size.width / 2, e->frame.origin.y + e->frame.size.height / 2};
  }
  Pixel atCentre(const CarScreenElement* e) {
    auto c = centre(e);
    return at(c.x, c.y);
  }
  // Replaces the root without animation and drops the cached pixels so the next at() renders the
  // new screen.
  void show(std::shared_ptr<carplay::CPTemplate> t) {
    controller->setRootTemplateAnimatedCompletion(std::move(t), false, nullptr);
    pixels.reset();
  }
  // Presents a modal over the current root; the root stays laid out underneath, as the alert tests
  // check.
  void present(std::shared_ptr<carplay::CPTemplate> t) {
    controller->presentTemplateAnimatedCompletion(std::move(t), false, nullptr);
    pixels.reset();
  }

  FixedMeasurer measurer;
  std::shared_ptr<carplay::CPInterfaceController> controller = std::make_shared<carplay::CPInterfaceController>();
  std::shared_ptr<carplay::CPWindow> window = std::make_shared<carplay::CPWindow>();
  // The cached rendering; empty until at() first needs it.
  coregraphics::CGImageRef pixels;
};

// A list row with optional detail and artwork; a null image gives a text-only row.
std::shared_ptr<carplay::CPListItem> item(std::string text, std::optional<std::string> detail,
                                          std::shared_ptr<uikit::UIImage> image) {
  return std::make_shared<carplay::CPListItem>(std::move(text), std::move(detail), std::move(image));
}

// An image row whose count tiles all share one colour, so any visible tile can be checked against
// that colour.
std::shared_ptr<carplay::CPListImageRowItem> imageRow(std::string text, size_t count, Pixel colour) {
  std::vector<std::shared_ptr<uikit::UIImage>> images;
  for (size_t i = 0; i < count; ++i) images.push_back(solid(colour));
  return std::make_shared<carplay::CPListImageRowItem>(std::move(text), std::move(images));
}

// A list of both kinds of rows: a header, an artwork row playing, a text-only row
// with a disclosure mark, and two image rows (12 tiles given, 4 given).
std::shared_ptr<carplay::CPListTemplate> library() {
  // Red artwork so the rendered row can be checked against kRed; the playing mark is placed at the
  // trailing edge.
  auto playing = item("Song", "Artist", solid(kRed));
  playing->setPlaying(true);
  playing->setPlayingIndicatorLocation(carplay::CPListItemPlayingIndicatorLocation::Trailing);
  auto plain = item("Shuffle all", std::nullopt, nullptr);
  plain->setAccessoryType(carplay::CPListItemAccessoryType::DisclosureIndicator);
  // The "Albums" header is 6 characters at 14 points, so its frame is 42 wide, as checked in the
  // layout test.
  auto first = std::make_shared<carplay::CPListSection>(
      std::vector<std::shared_ptr<carplay::CPListTemplateItem>>{playing, plain}, "Albums", std::nullopt);
  auto second = std::make_shared<carplay::CPListSection>(
      std::vector<std::shared_ptr<carplay::CPListTemplateItem>>{imageRow("Mixes", 12, kGreen), imageRow("Radio", 4, kBlue)},
      std::nullopt, std::nullopt);
  return std::make_shared<carplay::CPListTemplate>("Library", carplay::CPListSections{first, second});
}

// Checks the geometry of the library list against the fixed measurer: a 44-point bar, a 30-point
// header, 56-point text rows and 104-point image rows.
TEST_F(CarScreenTest, AListLaysItsRowsOutFromTheBarDown) {
  show(library());
  auto screen = layout();
  EXPECT_EQ(screen.templateClass, "CPListTemplate");
  EXPECT_EQ(screen.size, (coregraphics::CGSize{800, 480}));
  // Title: 7 characters of 17 points, centred in the 44-point bar.
  ASSERT_TRUE(screen.find("title"));
  // 7 x 8.5 = 59.5 wide, x = (800 - 59.5) / 2 = 370.25, and y = (44 - 17) / 2 = 13.5.
  EXPECT_EQ(screen.find("title")->frame, (CGRect{{(800 - 59.5) / 2, 13.5}, {59.5, 17}}));
  ASSERT_TRUE(screen.find("header"));
  // The header is inset 16 from the left and 8 below the bar.
  EXPECT_EQ(screen.find("header")->frame, (CGRect{{16, 44 + 8}, {42, 14}}));
  // The first row starts under the header (44 + 30): artwork, then title over detail.
  ASSERT_TRUE(screen.find("artwork"));
  // Artwork is inset 16 and sits 8 below the row top, so a 40-point image fills a 56-point row
  // with 8 to spare on each side.
  EXPECT_EQ(screen.find("artwork")->frame, (CGRect{{16, 74 + 8}, {40, 40}}));
  // Title (17), a 2-point gap and detail (14) make 33 points, centred in the 56-point row: 74 +
  // 11.5 = 85.5.
  const double textTop = 74 + (56 - 17 - 2 - 14) / 2.0;
  // Text starts 12 past the artwork (16 + 40 + 12 = 68); "Song" is 4 x 8.5 = 34 wide and "Artist"
  // is 6 x 7 = 42.
  EXPECT_EQ(screen.find("itemText")->frame, (CGRect{{68, textTop}, {34, 17}}));
  EXPECT_EQ(screen.find("itemDetail")->frame, (CGRect{{68, textTop + 19}, {42, 14}}));
  // The playing mark sits at the trailing edge; the text-only row starts at the inset.
  auto bars = screen.all("playing");
  ASSERT_EQ(bars.size(), 3u);
  // The trailing mark starts at 800 - 16 - 16 = 768, a 16-point mark ending at the 16-point inset.
  EXPECT_EQ(bars[0]->frame.origin.x, 800 - 16 - 16);
  // The second row starts at 74 + 56 = 130. With no image, its text starts at the inset; with no
  // detail, one 17-point line is centred: (56 - 17) / 2 = 19.5.
  EXPECT_EQ(screen.find("itemText", 1)->frame.origin, (coregraphics::CGPoint{16, 130 + (56 - 17) / 2.0}));
  EXPECT_EQ(screen.all("disclosure").size(), 1u);
  // Image rows: a 30-point title over 64-point tiles 8 apart; at most 8 of 12 shown.
  EXPECT_EQ(screen.texts("rowTitle"), (std::vector<std::string>{"Mixes", "Radio"}));
  auto tiles = screen.all("tile");
  // 12 tiles in all: 8 from Mixes (its 12 capped to 8) and all 4 from Radio.
  ASSERT_EQ(tiles.size(), 12u);
  // The Mixes row starts at 130 + 56 = 186, and its tiles sit under the 30-point title.
  EXPECT_EQ(tiles[0]->frame, (CGRect{{16, 186 + 30}, {64, 64}}));
  // Tiles step by 64 + 8 = 72 points: 16, then 88.
  EXPECT_EQ(tiles[1]->frame.origin.x, 88);
  // tiles[8] is Radio's first tile. Its row starts at 186 + 104 = 290, which puts each image row
  // at 30 + 64 + 10 points.
  EXPECT_EQ(tiles[8]->frame, (CGRect{{16, 290 + 30}, {64, 64}}));
}

TEST_F(CarScreenTest, AListsPixelsShowArtworkMarksAndTiles) {
  show(library());
  auto screen = layout();
  EXPECT_TRUE(near(atCentre(screen.find("artwork")), kRed));
  // Index 1 picks the second playing element; it is drawn in the tint.
  EXPECT_TRUE(near(atCentre(screen.find("playing", 1)), kDarkAccent));
  EXPECT_TRUE(near(atCentre(screen.find("tile", 0)), kGreen));
  // The last tile belongs to the blue Radio row.
  EXPECT_TRUE(near(atCentre(screen.find("tile", 11)), kBlue));
  // The last row ends at 290 + 104 = 394, so y 470 is empty ground.
  EXPECT_TRUE(near(at(400, 470), kBlack));  // under the last row: the dark ground
  // Mixes' eighth tile ends at 16 + 7 x 72 + 64 = 584, so x 700 would only be covered if more than
  // 8 tiles were drawn.
  EXPECT_TRUE(near(at(700, 250), kBlack));  // beside the eighth tile of the long row
}

// A back button set on a template shows only when that template has been pushed; at the root only
// the trailing buttons appear.
TEST_F(CarScreenTest, TheBackButtonShowsAboveTheRootOnly) {
  auto withBack = [] {
    auto list = library();
    auto back = std::make_shared<carplay::CPBarButton>(carplay::CPBarButtonType::Text, nullptr);
    back->setTitle(" Back");
    list->setBackButton(back);
    auto done = std::make_shared<carplay::CPBarButton>(carplay::CPBarButtonType::Text, nullptr);
    done->setTitle("Done");
    done->setEnabled(false);
    list->setTrailingNavigationBarButtons({done});
    return list;
  };
  show(withBack());
  auto screen = layout();
  EXPECT_EQ(screen.texts("barButton"), (std::vector<std::string>{"Done"}));
  // Trailing buttons end 8 points from the right edge; a disabled one is gray.
  EXPECT_EQ(screen.find("barButton")->frame.origin.x + screen.find("barButton")->frame.size.width, 800 - 8 - 8);
  EXPECT_TRUE(near(rgbaOf(screen.find("barButton")->color), kGray));
  // Pushed onto a second copy; pixels are not reset here because only the layout and element
  // colours are checked after it.
  controller->pushTemplateAnimatedCompletion(withBack(), false, nullptr);
  screen = layout();
  EXPECT_EQ(screen.texts("barButton"), (std::vector<std::string>{" Back", "Done"}));
  // Leading back button at the 16-point inset, vertically centred in the bar: (44 - 17) / 2 =
  // 13.5.
  EXPECT_EQ(screen.find("barButton")->frame.origin, (coregraphics::CGPoint{16, (44 - 17) / 2.0}));
  EXPECT_TRUE(near(rgbaOf(screen.find("barButton")->color), kDarkAccent));
}

// Only rows that start on the screen are laid out, so a 200-item list yields 8 rows. The row whose
// artwork uses template rendering is drawn in the text colour.
TEST_F(CarScreenTest, OnlyTheRowsOnTheScreenAreLaidOut) {
  std::vector<std::shared_ptr<carplay::CPListTemplateItem>> items;
  for (int i = 0; i < 200; ++i) items.push_back(item("Track " + std::to_string(i), std::nullopt, solid(kRed)));
  // A template artwork takes the text colour; the others keep theirs.
  std::static_pointer_cast<carplay::CPListItem>(items[1])->setImage(
      solid(kRed)->imageWithRenderingMode(uikit::UIImageRenderingMode::AlwaysTemplate));
  show(std::make_shared<carplay::CPListTemplate>(
      "Queue", carplay::CPListSections{std::make_shared<carplay::CPListSection>(items, std::nullopt, std::nullopt)}));
  auto screen = layout();
  // Rows start under the bar every 56 points while they start on the screen: 44 ... 436.
  EXPECT_EQ(screen.all("row").size(), 8u);
  EXPECT_EQ(screen.texts("itemText").back(), "Track 7");
  EXPECT_TRUE(near(atCentre(screen.find("artwork", 0)), kRed));
  // Row 1's template image takes the dark style's white text colour; row 0 keeps its red.
  EXPECT_TRUE(near(atCentre(screen.find("artwork", 1)), {255, 255, 255, 255}));
}

// The PNG's size comes from the window's points times its scale, rounding part pixels up; a window
// with no width gives no image.
TEST_F(CarScreenTest, ThePictureHasTheWindowsPixels) {
  show(library());
  struct Case {
    carplay::CPScreenSpec spec;
    int width, height;
  };
  // Default spec: 800 x 480 at 2. Then 400 x 240 at 3. Then 801 x 481 at 1.5, which gives 1201.5 x
  // 721.5 and rounds up to 1202 x 722.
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
    // Decodes the PNG bytes to check that they form a valid image of the stated size, not just
    // that the reported fields match.
    auto decoded = uikit::UIImage::imageWithData(foundation::NSData(image.png.begin(), image.png.end()));
    ASSERT_TRUE(decoded) << c.width;
    EXPECT_EQ(decoded->CGImage()->width(), size_t(c.width));
    EXPECT_EQ(decoded->CGImage()->height(), size_t(c.height));
  }
  // A zero-width window gives width 0 and no PNG bytes rather than an error.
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

namespace {

// Six green-image buttons; the last one is disabled so the grid test can check fading.
std::shared_ptr<carplay::CPGridTemplate> sixButtons() {
  std::vector<std::shared_ptr<carplay::CPGridButton>> buttons;
  const char* titles[] = {"One", "Two", "Three", "Four", "Five", "Six"};
  for (auto* title : titles)
    buttons.push_back(std::make_shared<carplay::CPGridButton>(std::vector<std::string>{title}, solid(kGreen), nullptr));
  buttons[5]->setEnabled(false);
  return std::make_shared<carplay::CPGridTemplate>("Genres", buttons);
}

// Tab images take the tint when selected and gray otherwise, unless they use original rendering;
// the selected tab's template fills the space above the bar.
TEST_F(CarScreenTest, TheTabBarShowsTheSelectedTabAndTintsItsImages) {
  auto list = library();
  list->setTabTitle("Home");
  list->setTabImage(solid(kRed));
  auto grid = sixButtons();
  grid->setTabImage(solid(kRed));
  // A system item supplies the tab's title, so this tab reads "Search" although no tab title was
  // set.
  grid->setTabSystemItem(long(carplay::UITabBarSystemItem::Search));
  auto original = std::make_shared<carplay::CPTemplate>();
  original->setTabTitle("Plain");
  original->setTabImage(solid(kRed)->imageWithRenderingMode(uikit::UIImageRenderingMode::AlwaysOriginal));
  auto tabs = std::make_shared<carplay::CPTabBarTemplate>(std::vector<std::shared_ptr<carplay::CPTemplate>>{list, grid, original});
  show(tabs);
  auto screen = layout();
  EXPECT_EQ(screen.templateClass, "CPTabBarTemplate");
  // Three tabs of a third of the width along the bottom 56 points.
  EXPECT_EQ(screen.texts("tabTitle"), (std::vector<std::string>{"Home", "Search", "Plain"}));
  auto images = screen.all("tabImage");
  ASSERT_EQ(images.size(), 3u);
  // The bar is the bottom 56 points (y 424). Each tab is 800/3 wide and holds a 28-point image 5
  // points down, so the second image is at x = 266.67 + (266.67 - 28) / 2 = 386.
  EXPECT_EQ(images[1]->frame, (CGRect{{800 / 3.0 + (800 / 3.0 - 28) / 2, 424 + 5}, {28, 28}}));
  // The selected tab's image takes the tint, the others the gray; an original keeps its colours.
  EXPECT_TRUE(near(atCentre(images[0]), kDarkAccent));
  EXPECT_TRUE(near(atCentre(images[1]), kGray));
  // An AlwaysOriginal image keeps its red.
  EXPECT_TRUE(near(atCentre(images[2]), kRed));
  // The first tab's list fills the screen above the bar.
  EXPECT_TRUE(near(atCentre(screen.find("artwork")), kRed));
  EXPECT_FALSE(screen.find("gridImage"));

  // Selecting a tab changes the screen without show, so the cached pixels must be dropped by hand
  // before at() is used again.
  tabs->selectTemplateAtIndex(1);
  pixels.reset();
  screen = layout();
  EXPECT_FALSE(screen.find("artwork"));
  EXPECT_EQ(screen.all("gridImage").size(), 6u);
  EXPECT_TRUE(near(atCentre(screen.all("tabImage")[1]), kDarkAccent));
  EXPECT_TRUE(near(atCentre(screen.all("tabImage")[0]), kGray));
}

// Six buttons in three columns of 120 and two rows of 116, with the block centred in the space
// under the bar.
TEST_F(CarScreenTest, AGridCentresItsButtonsInTwoRows) {
  show(sixButtons());
  auto screen = layout();
  auto images = screen.all("gridImage");
  ASSERT_EQ(images.size(), 6u);
  // Three columns of 120 points, two rows of 116, centred under the bar.
  EXPECT_EQ(images[0]->frame, (CGRect{{220 + 28, 146 + 8}, {64, 64}}));
  EXPECT_EQ(images[4]->frame, (CGRect{{340 + 28, 262 + 8}, {64, 64}}));
  // "Four" is 4 x 6.5 = 26 wide at 13 points, centred in the 112 points left after a 4-point
  // inset, 78 below the row top.
  EXPECT_EQ(screen.find("gridTitle", 3)->frame, (CGRect{{220 + 4 + (112 - 26) / 2.0, 262 + 78}, {26, 13}}));
  EXPECT_TRUE(near(atCentre(images[0]), kGreen));
  // The disabled button is faded onto the ground.
  auto faded = atCentre(images[5]);
  // 102 is 0.4 x 255, as a green drawn at 40% over the black ground would give.
  EXPECT_TRUE(near(faded, {0, 102, 0, 255}));
}

// The now-playing screen reads title, artist, album, times and artwork from the info center, and
// draws transport shapes and custom buttons.
TEST_F(CarScreenTest, NowPlayingShowsTheTrackItsTimesAndTheButtons) {
  mediaplayer::MPNowPlayingInfo info;
  info[mediaplayer::MPMediaItemPropertyTitle] = std::string("Tone");
  info[mediaplayer::MPMediaItemPropertyArtist] = std::string("Quorvi");
  info[mediaplayer::MPMediaItemPropertyAlbumTitle] = std::string("Demo");
  // 200 seconds long with 50 elapsed, so the times read 0:50 and -2:30, and the progress fill is a
  // quarter of the track.
  info[mediaplayer::MPMediaItemPropertyPlaybackDuration] = 200.0;
  info[mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime] = 50.0;
  info[mediaplayer::MPNowPlayingInfoPropertyPlaybackRate] = 1.0;
  info[mediaplayer::MPMediaItemPropertyArtwork] = std::make_shared<mediaplayer::MPMediaItemArtwork>(
      coregraphics::CGSize{100, 100}, [](coregraphics::CGSize) { return solid(kRed); });
  mediaplayer::MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
  auto np = carplay::CPNowPlayingTemplate::sharedTemplate();
  auto heart = std::make_shared<carplay::CPNowPlayingImageButton>(solid(kRed), nullptr);
  heart->setSelected(true);
  auto repeat = std::make_shared<carplay::CPNowPlayingImageButton>(solid(kRed), nullptr);
  np->updateNowPlayingButtons({heart, repeat});
  np->setUpNextButtonEnabled(true);
  np->setUpNextTitle("Queue");
  show(np);
  // The artist reads as a button only while the album-artist button is enabled.
  np->setAlbumArtistButtonEnabled(true);
  EXPECT_TRUE(near(rgbaOf(layout().find("nowPlayingArtist")->color), kDarkAccent));
  np->setAlbumArtistButtonEnabled(false);
  auto screen = layout();
  EXPECT_EQ(screen.texts("nowPlayingTitle"), (std::vector<std::string>{"Tone"}));
  EXPECT_EQ(screen.texts("nowPlayingArtist"), (std::vector<std::string>{"Quorvi"}));
  EXPECT_EQ(screen.find("nowPlayingArtist")->color, (coregraphics::CGColor{142 / 255.0, 142 / 255.0, 147 / 255.0, 1}));
  EXPECT_EQ(screen.texts("nowPlayingAlbum"), (std::vector<std::string>{"Demo"}));
  EXPECT_EQ(screen.texts("upNext"), (std::vector<std::string>{"Queue"}));
  EXPECT_EQ(screen.texts("elapsedTime"), (std::vector<std::string>{"0:50"}));
  EXPECT_EQ(screen.texts("remainingTime"), (std::vector<std::string>{"-2:30"}));
  ASSERT_TRUE(screen.find("progressElapsed"));
  // The track starts at x 280; a quarter of its 480 points is 120.
  EXPECT_EQ(screen.find("progressElapsed")->frame, (CGRect{{280, 198}, {120, 4}}));  // a quarter of 480
  EXPECT_EQ(screen.find("nowPlayingArtwork")->frame, (CGRect{{40, 68}, {200, 200}}));
  EXPECT_TRUE(near(atCentre(screen.find("nowPlayingArtwork")), kRed));
  // Playing: pause bars, not the play triangle; previous and next are each a double
  // arrow against a bar.
  auto kinds = [](const CarScreenLayout& l) {
    size_t fills = 0, polygons = 0;
    for (auto* e : l.all("transport")) (e->kind == CarScreenElement::Kind::Polygon ? polygons : fills)++;
    return std::pair<size_t, size_t>{fills, polygons};
  };
  // While playing: two pause bars plus one bar each for previous and next, and four arrow polygons
  // (two per double arrow).
  EXPECT_EQ(kinds(screen), (std::pair<size_t, size_t>{2 + 2, 4}));
  const auto previous = screen.find("transport", 0)->frame, next = screen.all("transport").back()->frame;
  // The previous button's bar comes first, and it must end before the arrow after it begins,
  // allowing 1 point of tolerance.
  EXPECT_LT(previous.maxX(), screen.find("transport", 1)->frame.minX() + 1);  // the bar stands before the arrows
  // The next button's bar is the last element, and it must start after the element before it ends,
  // within 1 point.
  EXPECT_GT(next.minX(), screen.all("transport")[screen.all("transport").size() - 2]->frame.maxX() - 1);
  // The buttons along the bottom: the selected one on the tint, images in the text colour.
  auto selected = screen.find("selectedNowPlayingButton");
  ASSERT_TRUE(selected);
  // The selected button is a 44-point square at x 344, 420 down.
  EXPECT_EQ(selected->frame, (CGRect{{344, 420}, {44, 44}}));
  // x 349 lies inside the selected button's left edge, away from its image, so it reads the tint
  // behind it.
  EXPECT_TRUE(near(at(349, 442), kDarkAccent));
  EXPECT_TRUE(near(atCentre(screen.find("nowPlayingButtonImage", 1)), {255, 255, 255, 255}));
}

// With nothing published, the title falls back to "Not Playing" and neither the times nor the
// up-next title are laid out.
TEST_F(CarScreenTest, NowPlayingWithNothingPublishedSaysSo) {
  show(carplay::CPNowPlayingTemplate::sharedTemplate());
  auto screen = layout();
  EXPECT_EQ(screen.texts("nowPlayingTitle"), (std::vector<std::string>{"Not Playing"}));
  EXPECT_FALSE(screen.find("elapsedTime"));
  EXPECT_FALSE(screen.find("upNext"));
  size_t polygons = 0;
  for (auto* e : screen.all("transport")) polygons += e->kind == CarScreenElement::Kind::Polygon;
  EXPECT_EQ(screen.all("transport").size(), 7u);
  // Seven transport elements: two bars and four arrows for previous and next, and a single play
  // triangle where the pause bars were.
  EXPECT_EQ(polygons, 5u);  // the play triangle between the two double arrows
}

// A plain UIView subclass added as the window's root view; the map test expects its name,
// "BundleView", as the root view's label.
class BundleView : public uikit::UIView {
 public:
  using uikit::UIView::UIView;
};

// A trip from "Home" at (0, 0) to name at (1, 1), with one route choice. summary becomes the
// preview's summary and "Fastest" its extra information.
std::shared_ptr<carplay::CPTrip> tripTo(const std::string& name, std::vector<std::string> summary = {}) {
  auto place = [](double lat, double lon, std::string n) {
    auto item = std::make_shared<mapkit::MKMapItem>(std::make_shared<mapkit::MKPlacemark>(mapkit::CLLocationCoordinate2D{lat, lon}));
    item->setName(std::move(n));
    return item;
  };
  auto choice = std::make_shared<carplay::CPRouteChoice>(std::move(summary), std::vector<std::string>{"Fastest"},
                                                         std::vector<std::string>{});
  return std::make_shared<carplay::CPTrip>(place(0, 0, "Home"), place(1, 1, name),
                                           std::vector<std::shared_ptr<carplay::CPRouteChoice>>{choice});
}

// A map template draws the window's root view in a bordered box, plus its map buttons, guidance,
// travel estimates, floating bar buttons and a navigation alert.
TEST_F(CarScreenTest, AMapShowsTheRootViewButtonsGuidanceAndItsAlert) {
  auto root = std::make_shared<BundleView>(CGRect{{0, 0}, {800, 480}});
  window->addSubview(root);
  auto map = std::make_shared<carplay::CPMapTemplate>();
  std::vector<std::shared_ptr<carplay::CPMapButton>> buttons;
  for (int i = 0; i < 3; ++i) {
    buttons.push_back(std::make_shared<carplay::CPMapButton>(nullptr));
    buttons.back()->setImage(solid(kRed));
  }
  // One button hidden and one disabled, so the test can check that hidden buttons take no place
  // and disabled ones fade.
  buttons[1]->setHidden(true);
  buttons[2]->setEnabled(false);
  map->setMapButtons(buttons);
  auto menu = std::make_shared<carplay::CPBarButton>(carplay::CPBarButtonType::Text, nullptr);
  menu->setTitle("Menu");
  map->setLeadingNavigationBarButtons({menu});
  auto trip = tripTo("Work");
  auto session = map->startNavigationSessionForTrip(trip);
  auto maneuver = std::make_shared<carplay::CPManeuver>();
  maneuver->setSymbolImage(solid(kGreen));
  maneuver->setInstructionVariants({"Turn left"});
  maneuver->setInitialTravelEstimates({{1.2, foundation::UnitLength::kilometers}, 60});
  session->setUpcomingManeuvers({maneuver});
  // 5 km and 600 seconds, shown as "5 km" and "10 min" in the trip estimates.
  map->updateTravelEstimatesForTripWithTimeRemainingColor({{5, foundation::UnitLength::kilometers}, 600}, trip,
                                                           carplay::CPTimeRemainingColor::Green);
  show(map);
  auto screen = layout();
  EXPECT_EQ(screen.texts("rootViewLabel"), (std::vector<std::string>{"BundleView"}));
  // x 1 is on the left edge of the 800-point root view's box, where its border is drawn.
  EXPECT_TRUE(near(at(1, 240), kDarkAccent));  // the box's border
  EXPECT_TRUE(near(at(500, 300), {38, 42, 46, 255}));  // plain ground: no map data
  // Hidden buttons take no place; the disabled one is faded.
  auto shown = screen.all("mapButton");
  ASSERT_EQ(shown.size(), 2u);
  // Buttons stack upward from the bottom-right corner: x = 800 - 16 - 48 = 736 and y = 480 - 16 -
  // 48 = 416, then 56 higher for the next visible one.
  EXPECT_EQ(shown[0]->frame, (CGRect{{736, 416}, {48, 48}}));
  EXPECT_EQ(shown[1]->frame, (CGRect{{736, 360}, {48, 48}}));
  EXPECT_TRUE(near(atCentre(screen.find("mapButtonImage")), kRed));
  // Guidance on the system gray 5 of the dark style.
  EXPECT_EQ(screen.texts("maneuverInstruction"), (std::vector<std::string>{"Turn left"}));
  EXPECT_EQ(screen.texts("maneuverDistance"), (std::vector<std::string>{"1.2 km"}));
  EXPECT_TRUE(near(at(300, 120), {44, 44, 46, 255}));
  EXPECT_TRUE(near(atCentre(screen.find("maneuverSymbol")), kGreen));
  EXPECT_EQ(screen.texts("tripTime"), (std::vector<std::string>{"10 min"}));
  EXPECT_EQ(screen.texts("tripDistance"), (std::vector<std::string>{"5 km"}));
  EXPECT_FALSE(screen.find("navigationAlert"));
  // The bar buttons float over the map on cards of their own; no bar behind them.
  EXPECT_EQ(screen.texts("barButton"), (std::vector<std::string>{"Menu"}));
  // A card for each bar button: "Menu" is 4 x 8.5 = 34 wide plus 8 on each side, 8 in from the
  // left and 4 down.
  EXPECT_EQ(screen.find("barButtonBackground")->frame, (CGRect{{8, 4}, {4 * 8.5 + 16, 36}}));
  EXPECT_FALSE(screen.find("navigationBar"));
  EXPECT_TRUE(screen.all("panButton").empty());
  // Panning adds four pan buttons. Only the layout is checked, so pixels stay cached until the
  // alert below resets them.
  map->showPanningInterfaceAnimated(false);
  EXPECT_EQ(layout().all("panButton").size(), 4u);

  auto ok = std::make_shared<carplay::CPAlertAction>("OK", carplay::CPAlertActionStyle::Default, nullptr);
  map->presentNavigationAlertAnimated(std::make_shared<carplay::CPNavigationAlert>(
                                          std::vector<std::string>{"Speed camera"}, std::vector<std::string>{"Ahead"},
                                          std::nullopt, ok, nullptr, 0),
                                      false);
  // Presenting the alert on the map does not go through present, so the cache is dropped by hand.
  pixels.reset();
  screen = layout();
  ASSERT_TRUE(screen.find("navigationAlert"));
  // 20 + title 17 + 4 + subtitle 15 + 16 + a 44-point button + 20, over the bottom edge.
  EXPECT_EQ(screen.find("navigationAlert")->frame, (CGRect{{220, 480 - 16 - 136}, {360, 136}}));
  EXPECT_EQ(screen.texts("alertTitle"), (std::vector<std::string>{"Speed camera"}));
  EXPECT_EQ(screen.texts("alertActionTitle"), (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(near(at(230, 480 - 16 - 128), {44, 44, 46, 255}));  // the card
}

// Trip previews show one trip at a time with a start button and an "n of m" count; selecting a
// preview switches the trip shown.
TEST_F(CarScreenTest, TripPreviewsShowTheSelectedTripAndTheStartButton) {
  auto map = std::make_shared<carplay::CPMapTemplate>();
  map->showTripPreviewsTextConfiguration({tripTo("Work", {"Via the ring"}), tripTo("Gym")},
                                         carplay::CPTripPreviewTextConfiguration{"Start", std::nullopt, std::nullopt});
  show(map);
  auto screen = layout();
  EXPECT_EQ(screen.texts("previewDestination"), (std::vector<std::string>{"Work"}));
  EXPECT_EQ(screen.texts("previewSummary"), (std::vector<std::string>{"Via the ring"}));
  EXPECT_EQ(screen.texts("previewInformation"), (std::vector<std::string>{"Fastest"}));
  EXPECT_EQ(screen.texts("startTitle"), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(screen.texts("previewCount"), (std::vector<std::string>{"1 of 2"}));
  EXPECT_TRUE(near(at(30, screen.find("startButton")->frame.origin.y + 4), kDarkAccent));
  // Only the layout is read after this selection, so the cached pixels are not reset.
  map->selectPreview(1, 0);
  screen = layout();
  EXPECT_EQ(screen.texts("previewDestination"), (std::vector<std::string>{"Gym"}));
  EXPECT_EQ(screen.texts("previewCount"), (std::vector<std::string>{"2 of 2"}));
}

// A point of interest at the given coordinates; every other optional field is left empty.
std::shared_ptr<carplay::CPPointOfInterest> pointAt(double lat, double lon, std::string title) {
  auto item = std::make_shared<mapkit::MKMapItem>(std::make_shared<mapkit::MKPlacemark>(mapkit::CLLocationCoordinate2D{lat, lon}));
  return std::make_shared<carplay::CPPointOfInterest>(item, std::move(title), "Open", std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, nullptr);
}

// Points are pinned on a map to the right of their list with one scale for both axes, north up.
// The selected point's pin is larger and tinted, and its row is marked.
TEST_F(CarScreenTest, PointsArePinnedByTheirCoordinatesBesideTheirList) {
  auto poi = std::make_shared<carplay::CPPointOfInterestTemplate>(
      "Stations", std::vector<std::shared_ptr<carplay::CPPointOfInterest>>{pointAt(10, 20, "West"), pointAt(12, 24, "North east"),
                                                                           pointAt(11, 22, "Middle")},
      0);
  show(poi);
  auto screen = layout();
  EXPECT_EQ(screen.texts("poiTitle"), (std::vector<std::string>{"West", "North east", "Middle"}));
  EXPECT_EQ(screen.texts("pinNumber"), (std::vector<std::string>{"1", "2", "3"}));
  // The map right of the 300-point list; one scale of 105 points a degree (the
  // longitudes fill 420 of its 500 points), centred and north up.
  struct Case {
    size_t pin;
    double x, y, side;
  };
  // Longitudes 20..24 span 4 degrees = 420 points at 105 a degree, centred on 22 at x 300 + 250 =
  // 550. Latitudes centre 11 at y 240, so West (10, 20) lands at (340, 345) and North east (12,
  // 24) at (760, 135).
  const Case cases[] = {{0, 340, 345, 28}, {1, 760, 135, 22}, {2, 550, 240, 22}};
  auto pins = screen.all("pin");
  ASSERT_EQ(pins.size(), 3u);
  for (const auto& c : cases)
    EXPECT_EQ(pins[c.pin]->frame, (CGRect{{c.x - c.side / 2, c.y - c.side / 2}, {c.side, c.side}})) << c.pin;
  // The selected point: its pin in the tint, its row marked.
  EXPECT_TRUE(near(at(340, 345 - 11), kDarkAccent));
  // 9 above the centre stays inside an unselected 22-point pin, which is drawn in red rather than
  // the tint.
  EXPECT_TRUE(near(at(760, 135 - 9), {255, 69, 58, 255}));
  // The selected row covers the first 56-point row under the bar; selecting index 1 moves it to 44
  // + 56 = 100.
  EXPECT_EQ(screen.find("poiSelected")->frame, (CGRect{{0, 44}, {300, 56}}));
  poi->setSelectedIndex(1);
  pixels.reset();
  screen = layout();
  EXPECT_EQ(screen.find("poiSelected")->frame.origin.y, 100);
  EXPECT_TRUE(near(at(760, 135 - 11), kDarkAccent));
}

// Modals are white cards in the light style, centred over the list, which is dimmed by half.
TEST_F(CarScreenTest, AlertsAndActionSheetsAreCardsOverTheDimmedScreen) {
  // Light style, so the list ground is white and half-dimming it gives 128.
  controller->setCarUserInterfaceStyle(uikit::UIUserInterfaceStyle::Light);
  auto action = [](const char* title, carplay::CPAlertActionStyle style) {
    return std::make_shared<carplay::CPAlertAction>(title, style, nullptr);
  };
  using Style = carplay::CPAlertActionStyle;
  struct Case {
    std::shared_ptr<carplay::CPTemplate> modal;
    CGRect card;
    std::vector<std::string> actions;
  };
  // Card heights: alert 20 + 17 + 16 + 44 + 8 + 44 + 20 = 169. Action sheet 20 + 17 + 6 + 15 + 16
  // + 3 x 44 + 2 x 8 + 20 = 242. Both cards are 360 wide and centred.
  const Case cases[] = {
      // 20 + title 17 + 16 + two 44-point buttons 8 apart + 20.
      {std::make_shared<carplay::CPAlertTemplate>(
           std::vector<std::string>{"Delete download?"},
           carplay::CPAlertActions{action("Delete", Style::Destructive), action("Cancel", Style::Cancel)}),
       {{220, (480 - 169) / 2.0}, {360, 169}},
       {"Delete", "Cancel"}},
      // The message 6 points under the title; three buttons.
      {std::make_shared<carplay::CPActionSheetTemplate>(
           "Sort by", "Choose an order",
           carplay::CPAlertActions{action("Name", Style::Default), action("Date", Style::Default),
                                   action("Cancel", Style::Cancel)}),
       {{220, (480 - 242) / 2.0}, {360, 242}},
       {"Name", "Date", "Cancel"}},
  };
  show(library());
  for (const auto& c : cases) {
    present(c.modal);
    auto screen = layout();
    EXPECT_EQ(screen.templateClass, c.modal->className());
    ASSERT_TRUE(screen.find("card"));
    EXPECT_EQ(screen.find("card")->frame, c.card) << c.modal->className();
    EXPECT_EQ(screen.texts("alertActionTitle"), c.actions);
    EXPECT_TRUE(near(at(100, 300), {128, 128, 128, 255}));  // the white list, dimmed by half
    EXPECT_TRUE(near(at(c.card.origin.x + 10, c.card.origin.y + 6), {255, 255, 255, 255}));
    // The red artwork shows through at half strength: 255 / 2 gives about 128.
    EXPECT_TRUE(near(atCentre(screen.find("artwork")), {128, 0, 0, 255}));  // the list is still under it
    // Dismissing does not reset the cache; the next present does, and the reset after the loop
    // covers the last case.
    controller->dismissTemplateAnimatedCompletion(false, nullptr);
    runUntilIdle();
  }
  pixels.reset();
  EXPECT_TRUE(near(at(100, 300), {255, 255, 255, 255}));
}

// Search, information, contact, voice control and a plain template each lay out their texts under
// their own roles; voice control is presented over a list.
TEST_F(CarScreenTest, OtherKindsShowTheirTexts) {
  auto search = std::make_shared<carplay::CPSearchTemplate>();
  search->setSearchText("jazz");
  search->setResults({item("Jazz Radio", "Station", nullptr)});
  auto information = std::make_shared<carplay::CPInformationTemplate>(
      "Trip", carplay::CPInformationTemplateLayout::TwoColumn,
      std::vector<std::shared_ptr<carplay::CPInformationItem>>{
          std::make_shared<carplay::CPInformationItem>("Distance", "12 km"),
          std::make_shared<carplay::CPInformationItem>("Time", "15 min")},
      std::vector<std::shared_ptr<carplay::CPTextButton>>{
          std::make_shared<carplay::CPTextButton>("Go", carplay::CPTextButtonStyle::Confirm, nullptr)});
  auto contact = std::make_shared<carplay::CPContact>("Ada", nullptr);
  contact->setSubtitle("Mobile");
  auto call = std::make_shared<carplay::CPContactCallButton>(nullptr);
  call->setTitle("Call");
  contact->setActions({call});
  auto voice = std::make_shared<carplay::CPVoiceControlTemplate>(std::vector<std::shared_ptr<carplay::CPVoiceControlState>>{
      std::make_shared<carplay::CPVoiceControlState>("listening", std::vector<std::string>{"Listening"}, nullptr, true),
      std::make_shared<carplay::CPVoiceControlState>("done", std::vector<std::string>{"Done"}, nullptr, false)});
  voice->activateVoiceControlStateWithIdentifier("done");
  struct Case {
    std::shared_ptr<carplay::CPTemplate> shown;
    bool presented;
    std::vector<std::pair<std::string, std::vector<std::string>>> texts;
  };
  const Case cases[] = {
      {search, false, {{"searchText", {"jazz"}}, {"itemText", {"Jazz Radio"}}, {"itemDetail", {"Station"}}}},
      {information, false,
       {{"title", {"Trip"}},
        {"informationTitle", {"Distance", "Time"}},
        {"informationDetail", {"12 km", "15 min"}},
        {"informationActionTitle", {"Go"}}}},
      {std::make_shared<carplay::CPContactTemplate>(contact), false,
       {{"contactName", {"Ada"}}, {"contactSubtitle", {"Mobile"}}, {"contactButtonTitle", {"Call"}}}},
      {voice, true, {{"voiceTitle", {"Done"}}}},
      {std::make_shared<carplay::CPTemplate>(), false, {{"title", {}}}},
  };
  for (const auto& c : cases) {
    if (c.presented) {
      show(library());
      present(c.shown);
    } else {
      show(c.shown);
    }
    auto screen = layout();
    EXPECT_EQ(screen.templateClass, c.shown->className());
    for (const auto& [role, texts] : c.texts) EXPECT_EQ(screen.texts(role), texts) << c.shown->className() << " " << role;
    controller->dismissTemplateAnimatedCompletion(false, nullptr);
    runUntilIdle();
  }
  // Two columns: the second item beside the first.
  show(information);
  auto screen = layout();
  // Two columns of (800 - 3 x 16) / 2 = 376 each, so the second column starts at 16 + 376 + 16 =
  // 408, 12 under the bar.
  EXPECT_EQ(screen.find("informationTitle", 1)->frame.origin, (coregraphics::CGPoint{16 + 376 + 16, 44 + 12}));
}

// Pixels of the rectangle (points) that pass the test.
size_t countPixels(const coregraphics::CGImageRef& image, double scale, CGRect r, const std::function<bool(Pixel)>& test) {
  // The rectangle is scaled to pixels and truncated, then clipped to the image. For example, {{16,
  // 13.5}, {40, 17}} at scale 2 scans x 32..111 and y 27..60.
  size_t count = 0;
  for (auto y = static_cast<size_t>(r.minY() * scale); y < static_cast<size_t>(r.maxY() * scale) && y < image->height(); ++y)
    for (auto x = static_cast<size_t>(r.minX() * scale); x < static_cast<size_t>(r.maxX() * scale) && x < image->width(); ++x)
      if (test(image->rgbaAt(x, y))) ++count;
  return count;
}

// On a 480 x 272 car, an alert with nine actions must keep its card on screen and keep its title,
// its first option and Cancel visible inside the card.
TEST_F(CarScreenTest, AnAlertOfManyActionsFitsASmallCarWithItsTitleAndCancel) {
  // The next window is created with this spec, so window is replaced right after it.
  carplay::CPWindow::setNextCar(carplay::CPScreenSpec{480, 272, 2});
  window = std::make_shared<carplay::CPWindow>();
  carplay::CPAlertActions actions;
  for (int i = 0; i < 8; ++i)
    actions.push_back(std::make_shared<carplay::CPAlertAction>("Option " + std::to_string(i), carplay::CPAlertActionStyle::Default, nullptr));
  actions.push_back(std::make_shared<carplay::CPAlertAction>("Cancel", carplay::CPAlertActionStyle::Cancel, nullptr));
  show(library());
  present(std::make_shared<carplay::CPAlertTemplate>(std::vector<std::string>{"Add to playlist"}, actions));
  auto screen = layout();
  ASSERT_TRUE(screen.find("card"));
  const CGRect card = screen.find("card")->frame;
  EXPECT_TRUE(card.minY() >= 0 && card.maxY() <= 272) << card.minY() << " " << card.maxY();
  ASSERT_TRUE(screen.find("cardTitle"));
  EXPECT_TRUE(screen.find("cardTitle")->frame.minY() >= card.minY());
  auto titles = screen.texts("alertActionTitle");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back(), "Cancel");
  EXPECT_EQ(titles.front(), "Option 0");
  for (auto* button : screen.all("alertButton")) EXPECT_TRUE(button->frame.maxY() <= card.maxY());
  // The Cancel button is on the screen: its own colour, not the dimmed list.
  auto buttons = screen.all("alertButton");
  // Renders the layout already checked, so the pixel is read under the exact Cancel frame that was
  // tested.
  auto image = carplay::renderCarScreen(screen);
  ASSERT_TRUE(image);
  const CGRect cancel = buttons.back()->frame;
  EXPECT_TRUE(cancel.minX() >= 0 && cancel.minY() >= 0 && cancel.maxY() <= 272);
  // 4 points inside Cancel's left edge at mid-height, doubled for scale 2; the pixel must match
  // the button's own colour, not the dimmed list.
  EXPECT_TRUE(near(image->rgbaAt(static_cast<size_t>((cancel.minX() + 4) * 2),
                                 static_cast<size_t>((cancel.minY() + cancel.size.height / 2) * 2)),
                   rgbaOf(buttons.back()->color)));
}

// Pushed grid and information templates get the system's "‹ Back" button in the accent colour; the
// pushed list gets none, and a root template has none either.
TEST_F(CarScreenTest, PushedTemplatesOfOtherKindsGetTheSystemsBackButton) {
  auto grid = std::make_shared<carplay::CPGridTemplate>("Genres", std::vector<std::shared_ptr<carplay::CPGridButton>>{});
  auto info = std::make_shared<carplay::CPInformationTemplate>("About", carplay::CPInformationTemplateLayout::Leading,
                                                              std::vector<std::shared_ptr<carplay::CPInformationItem>>{},
                                                              std::vector<std::shared_ptr<carplay::CPTextButton>>{});
  auto hidden = library();  // a list whose back button was hidden
  struct Case {
    std::shared_ptr<carplay::CPTemplate> pushed;
    bool back;
  };
  // Each case starts from a fresh library root and pops back to it, so pushes do not pile up.
  for (auto c : {Case{grid, true}, Case{info, true}, Case{hidden, false}}) {
    show(library());
    controller->pushTemplateAnimatedCompletion(c.pushed, false, nullptr);
    pixels.reset();
    auto screen = layout();
    auto texts = screen.texts("barButton");
    EXPECT_EQ(!texts.empty() && texts[0] == "\u2039 Back", c.back) << c.pushed->className();
    if (c.back) {
      auto frame = screen.find("barButton")->frame;
      auto image = carplay::renderCarScreen(screen);
      // Drawn in the accent colour of the bar.
      EXPECT_GT(countPixels(image, 2, frame, [](Pixel p) { return p[2] > 200 && p[0] < 80; }), 20u) << c.pushed->className();
    }
    controller->popToRootTemplateAnimatedCompletion(false, nullptr);
    runUntilIdle();
  }
  // At the root there is none.
  show(grid);
  EXPECT_TRUE(layout().texts("barButton").empty());
}

// Lays out and renders with the Pango measurer so that a colour emoji in a row's text is drawn
// with its own colours.
TEST_F(CarScreenTest, AnEmojiIsDrawnInItsColours) {
  auto list = std::make_shared<carplay::CPListTemplate>(
      "Moods", carplay::CPListSections{std::make_shared<carplay::CPListSection>(
                   std::vector<std::shared_ptr<carplay::CPListTemplateItem>>{item("\U0001F34E Apple", std::nullopt, nullptr)},
                   std::nullopt, std::nullopt)});
  show(list);
  swiftui::PangoTextMeasurer pango;
  auto screen = carplay::layoutCarScreen(*controller, *window, pango);
  auto image = carplay::renderCarScreen(screen);
  ASSERT_TRUE(image && screen.find("itemText"));
  // A red apple: saturated red pixels, which no text colour of the car has.
  EXPECT_GT(countPixels(image, 2, screen.find("itemText")->frame,
                        [](Pixel p) { return p[0] > 180 && p[1] < 90 && p[2] < 90; }),
            20u);
}

// Distances are rounded to one decimal place, and a trailing zero decimal is dropped.
TEST_F(CarScreenTest, DistancesKeepADecimalThatIsNotZero) {
  struct Case {
    double value;
    foundation::UnitLength unit;
    const char* shown;
  };
  // 1.25 rounds to "1.3"; 9.96 rounds to 10.0 and shows as "10"; 0.04 miles rounds to "0 mi".
  for (auto c : {Case{12.5, foundation::UnitLength::kilometers, "12.5 km"}, Case{12, foundation::UnitLength::kilometers, "12 km"},
                 Case{1.25, foundation::UnitLength::kilometers, "1.3 km"}, Case{9.96, foundation::UnitLength::kilometers, "10 km"},
                 Case{350, foundation::UnitLength::meters, "350 m"}, Case{0.04, foundation::UnitLength::miles, "0 mi"}}) {
    auto map = std::make_shared<carplay::CPMapTemplate>();
    auto session = map->startNavigationSessionForTrip(tripTo("Work"));
    auto maneuver = std::make_shared<carplay::CPManeuver>();
    maneuver->setInstructionVariants({"Ahead"});
    maneuver->setInitialTravelEstimates({{c.value, c.unit}, 60});
    session->setUpcomingManeuvers({maneuver});
    show(map);
    EXPECT_EQ(layout().texts("maneuverDistance"), (std::vector<std::string>{c.shown})) << c.value;
  }
}

// When no PNG can be drawn, drawCarScreen returns empty bytes and says why in failure: either the
// bitmap would be too large, or the window has no width.
TEST_F(CarScreenTest, APictureBeyondTheBitmapLimitSaysSo) {
  struct Case {
    carplay::CPScreenSpec car;
    const char* failure;
  };
  // 4096 points at scale 4 give 16384 pixels a side.
  for (auto c : {Case{{4096, 4096, 4}, "the car screen would be 16384 x 16384 pixels, more than a bitmap may hold"},
                 Case{{0, 480, 2}, "the car window has no size to draw"}}) {
    carplay::CPWindow::setNextCar(c.car);
    window = std::make_shared<carplay::CPWindow>();
    show(library());
    auto image = carplay::drawCarScreen(*controller, *window, measurer);
    EXPECT_TRUE(image.png.empty());
    EXPECT_EQ(image.failure, c.failure);
  }
}

}  // namespace
