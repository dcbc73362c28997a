/*
 * Checks the layer compositor, which draws picture layers (asset names or fetched addresses) and
 * text layers onto a canvas, then either answers a base64 PNG data URI or writes a PNG file and
 * answers its file URL. The fixture places the app bundle in a temporary home with a 100 × 50 card
 * asset, red on the left half and blue on the right. It also sets the screen scale to 1 so pixel
 * and point coordinates coincide. `generate` calls the runtime module and drains the event loop
 * before reading the settled promise, and `picture` decodes a data-URI answer back into an image
 * for pixel checks. Colour parsing, layer reading and picture lookup are also called directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ImageGenerator.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;

namespace {

// A picture of `w` × `h` pixels: red left of `split`, blue from there.
std::string twoColourPNG(double w, double h, double split) {
  // Scale 1 makes one point one pixel, and the non-opaque context leaves anything unfilled
  // transparent; with split equal to w the blue rectangle has width 0, so the picture is all red.
  uikit::UIGraphicsBeginImageContextWithOptions({w, h}, false, 1);
  auto context = uikit::UIGraphicsGetCurrentContext();
  context->setFillColor({1, 0, 0, 1});
  context->fillRect({{0, 0}, {split, h}});
  context->setFillColor({0, 0, 1, 1});
  context->fillRect({{split, 0}, {w - split, h}});
  auto png = uikit::UIImagePNGRepresentation(uikit::UIGraphicsGetImageFromCurrentImageContext());
  uikit::UIGraphicsEndImageContext();
  return std::string(png->begin(), png->end());
}

class ImageGeneratorTest : public quorvi_testing::TestEnvironment {
 protected:
  // The card is written as Assets/card.png, which the uri "card" resolves to.
  ImageGeneratorTest() {
    uikit::UIScreen::mainScreen().setScale(1);
    foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
    quorvi_testing::writeFile(home.file("Quorvi.app/Assets/card.png"), twoColourPNG(100, 50, 50));
    std::filesystem::create_directories(home.file("Documents"));
  }
  // Sets the scale back to 3 whatever the test set, so tests that change it need no cleanup of
  // their own.
  ~ImageGeneratorTest() override { uikit::UIScreen::mainScreen().setScale(3); }

  runtime::Settlement generate(const Value& layers, const Value& config) {
    // The module receives two arguments, an object holding `layers` and then the config;
    // runUntilIdle lets the asynchronous work settle before the pending result is read.
    auto pending = harness.call("ImageGenerator", "generate", Value::array({Value{{"layers", layers}}, config}));
    runUntilIdle();
    EXPECT_TRUE(pending->has_value());
    return pending->value_or(runtime::Settlement{});
  }
  // The composed picture of a data-URI answer.
  std::shared_ptr<uikit::UIImage> picture(const Value& layers, double w, double h) {
    auto settled = generate(layers, Value{{"width", w}, {"height", h}, {"base64", true}});
    EXPECT_TRUE(settled.fulfilled);
    auto uri = foundation::decodeDataURI(settled.value.get<std::string>(), 64 << 20);
    return uri ? uikit::UIImage::imageWithData(uri->data) : nullptr;
  }
  static int alpha(const uikit::UIImage& image, std::size_t x, std::size_t y) { return image.CGImage()->rgbaAt(x, y)[3]; }
  static bool isRed(const uikit::UIImage& image, std::size_t x, std::size_t y) {
    auto p = image.CGImage()->rgbaAt(x, y);
    return p[0] > 200 && p[2] < 50 && p[3] > 200;
  }
  static bool isBlue(const uikit::UIImage& image, std::size_t x, std::size_t y) {
    auto p = image.CGImage()->rgbaAt(x, y);
    return p[2] > 200 && p[0] < 50 && p[3] > 200;
  }
  // The first and last columns with ink.
  static std::pair<int, int> inkColumns(const uikit::UIImage& image) {
    // Scans column by column and leaves each column at its first pixel with alpha above 128, so
    // `first` is the leftmost inked column and `last` the rightmost; both stay -1 on a blank
    // image.
    int first = -1, last = -1;
    auto cg = image.CGImage();
    for (std::size_t x = 0; x < cg->width(); ++x)
      for (std::size_t y = 0; y < cg->height(); ++y)
        if (cg->rgbaAt(x, y)[3] > 128) {
          if (first < 0) first = int(x);
          last = int(x);
          break;
        }
    return {first, last};
  }

  runtime_testing::RuntimeHarness harness{home.path()};
};

TEST_F(ImageGeneratorTest, AShearMovesRowsSidewaysAndTheCompensationCutsTheRightPart) {
  Value card{{"uri", "card"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}};
  auto plain = picture(Value::array({card}), 100, 50);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(isRed(*plain, 10, 49));
  EXPECT_TRUE(isBlue(*plain, 90, 0));

  card["skewY"] = 45;
  auto sheared = picture(Value::array({card}), 100, 50);
  ASSERT_TRUE(sheared);
  // Row y comes from picture column x / √2 − y: the top row keeps its colours,
  // the bottom row starts clear and shows red where the top shows blue.
  EXPECT_TRUE(isRed(*sheared, 10, 0));
  EXPECT_TRUE(isBlue(*sheared, 90, 0));
  EXPECT_EQ(alpha(*sheared, 10, 49), 0);
  // Tracing the mapping: at (90, 49) the source column is 90 / √2 − 49 ≈ 14.6, which is red; at
  // (10, 49) it falls below zero, so the pixel is clear. The largest bottom-row source column, 99
  // / √2 − 49 ≈ 21, stays under the split at 50.
  EXPECT_TRUE(isRed(*sheared, 90, 49));
  // Picture columns past 100 / √2 never reach the canvas: no blue at the bottom.
  for (std::size_t x = 0; x < 100; ++x) EXPECT_FALSE(isBlue(*sheared, x, 49)) << x;
}

TEST_F(ImageGeneratorTest, RoundedCornersAreClear) {
  // With radius 20 the pixels next to two opposite corners are clear, while (20, 25), on the
  // midline of the left edge, stays red.
  auto rounded = picture(Value::array({Value{{"uri", "card"}, {"width", 100}, {"height", 50}, {"radius", 20}}}), 100, 50);
  ASSERT_TRUE(rounded);
  EXPECT_EQ(alpha(*rounded, 1, 1), 0);
  EXPECT_EQ(alpha(*rounded, 98, 48), 0);
  EXPECT_TRUE(isRed(*rounded, 20, 25));
  EXPECT_TRUE(isBlue(*rounded, 80, 2));  // the top edge between the corners stays
}

TEST_F(ImageGeneratorTest, AlignmentMovesTheMeasuredBoxOnly) {
  auto text = [](const char* alignment) {
    return Value{{"text", "Hello"}, {"fontSize", 20}, {"color", "#000000"}, {"opacity", 1},
                 {"x", 0},          {"y", 0},         {"width", 300},       {"height", 40}, {"alignment", alignment}};
  };
  struct Case {
    const char* alignment;
    double expectedCentre;  // of the ink, in points; the ink is about 50 points wide
  };
  // With ink about 50 points wide, "left" centres near 25 and "right" near 300 − 25 = 275.
  // Upper-case "LEFT" and the unknown "middle" both land at the centre like "center", so matching
  // is case-sensitive and any other value falls back to centring.
  const Case cases[] = {{"left", 25}, {"right", 275}, {"center", 150}, {"LEFT", 150}, {"middle", 150}};
  for (const auto& c : cases) {
    auto image = picture(Value::array({text(c.alignment)}), 300, 40);
    ASSERT_TRUE(image);
    auto [first, last] = inkColumns(*image);
    ASSERT_GE(first, 0) << c.alignment;
    EXPECT_NEAR((first + last) / 2.0, c.expectedCentre, 12) << c.alignment;
  }
}

// At the phone's scale a line that fits its box is drawn whole, on one line: its ink
// starts at the box's left edge for "left" and ends at its right edge for "right".
TEST_F(ImageGeneratorTest, ALineThatFitsItsBoxIsDrawnWholeAtThePhonesScale) {
  constexpr double kScale = 3, kX = 20, kBoxWidth = 340, kBoxHeight = 60;
  uikit::UIScreen::mainScreen().setScale(kScale);
  struct Case {
    const char* text;
    int fontSize;
  };
  // Several lengths and font sizes, ending with a non-ASCII line that contains a space.
  const Case cases[] = {{"Songs for a long drive home", 16},
                        {"Hello brave new world", 17},
                        {"The quick brown fox jumps", 12},
                        {"Illuminated Lights", 32},
                        {"\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B \xE6\x99\xB4\xE5\xA4\xA9", 23}};
  for (const auto& c : cases) {
    uikit::NSStringAttributes attributes;
    attributes.font = uikit::UIFont::systemFontOfSize(c.fontSize);
    const auto measured = uikit::NSStringBoundingRectWithSize(c.text, {kBoxWidth, kBoxHeight}, attributes).size;
    // Measured with the same font, each case must leave at least 20 points of slack in the
    // 340-point box, so a failure below cannot come from text that really overflows.
    ASSERT_LT(measured.width, kBoxWidth - 20) << c.text;
    for (const char* alignment : {"left", "right"}) {
      Value layer{{"text", c.text}, {"fontSize", c.fontSize}, {"color", "#000000"}, {"opacity", 1},
                  {"x", kX},        {"y", 0},                 {"width", kBoxWidth}, {"height", kBoxHeight},
                  {"alignment", alignment}};
      // The canvas is 20 + 340 + 20 = 380 points, checked as 1140 pixels at scale 3.
      auto image = picture(Value::array({layer}), kX + kBoxWidth + 20, kBoxHeight);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->CGImage()->width(), std::size_t((kX + kBoxWidth + 20) * kScale));
      // One line: every inked row lies within one line's height.
      int top = -1, bottom = -1;
      auto cg = image->CGImage();
      for (std::size_t y = 0; y < cg->height(); ++y)
        for (std::size_t x = 0; x < cg->width(); ++x)
          if (cg->rgbaAt(x, y)[3] > 128) {
            if (top < 0) top = int(y);
            bottom = int(y);
            break;
          }
      ASSERT_GE(top, 0) << c.text;
      // A wrapped second line would push the inked span past one measured line height in pixels.
      EXPECT_LT(bottom - top, measured.height * kScale) << c.text << " " << alignment;
      // Whole: the ink spans the measured width, from the edge the alignment names.
      auto [first, last] = inkColumns(*image);
      // Expected left edge in points: 20 for "left"; for "right" with a measured width of 200 it
      // is 20 + 340 − 200 = 160, so the ink should end at 360.
      const double left = std::string(alignment) == "left" ? kX : kX + kBoxWidth - measured.width;
      EXPECT_NEAR(first / kScale, left, 3) << c.text << " " << alignment;
      // Pixel columns are divided by the scale; `last + 1` turns the last inked column into its
      // right edge, and 3 points of tolerance is 9 pixels.
      EXPECT_NEAR((last + 1) / kScale, left + measured.width, 3) << c.text << " " << alignment;
    }
  }
}

TEST_F(ImageGeneratorTest, TextWithoutOpacityLeavesNoInk) {
  // No opacity is given, and a missing opacity on a text layer reads as 0, so nothing is drawn.
  auto image = picture(Value::array({Value{{"text", "Hello"}, {"fontSize", 20}, {"width", 100}, {"height", 40}}}), 100, 40);
  ASSERT_TRUE(image);
  EXPECT_EQ(inkColumns(*image).first, -1);
  // A font size with a fraction counts as absent, not as a crash.
  auto fractional = picture(
      Value::array({Value{{"text", "Hi"}, {"fontSize", 12.5}, {"opacity", 1}, {"width", 100}, {"height", 40}}}), 100, 40);
  EXPECT_TRUE(fractional);
}

TEST_F(ImageGeneratorTest, ColoursAreSixHexDigitsWithAnOptionalSignOrWhite) {
  // Only exactly six hexadecimal digits are accepted, in either case and with at most one leading
  // '#': ff8000 gives 255, 128, 0. The three-digit form, names, five digits, a doubled '#' and
  // surrounding spaces all fall back to white.
  const std::pair<const char*, std::array<int, 3>> cases[] = {
      {"#ff8000", {255, 128, 0}}, {"FF8000", {255, 128, 0}}, {"#Ff8000", {255, 128, 0}},
      {"#fff", {255, 255, 255}},  {"red", {255, 255, 255}},  {"#12345", {255, 255, 255}},
      {"##ff8000", {255, 255, 255}}, {"#ff8000 ", {255, 255, 255}}, {" #ff8000", {255, 255, 255}},
      {"#\xd9\xa1\xd9\xa2\xd9\xa3", {255, 255, 255}},  // digits other than ASCII
  };
  for (auto& [text, rgb] : cases) EXPECT_EQ(ImageGenerator::parseColor(text), rgb) << text;
}

TEST_F(ImageGeneratorTest, LayerKindsAndTheListRule) {
  // A `uri` key makes the entry a picture layer even when its value is null and a `text` key is
  // present; the null reads as an empty uri.
  auto both = ImageGenerator::layersFrom(Value{{"layers", Value::array({Value{{"uri", nullptr}, {"text", "x"}}})}});
  ASSERT_EQ(both.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<PictureLayer>(both[0]));
  EXPECT_EQ(std::get<PictureLayer>(both[0]).uri, "");
  auto text = ImageGenerator::layersFrom(Value{{"layers", Value::array({Value{{"text", "x"}, {"width", "wide"}}})}});
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(std::get<TextLayer>(text[0]).width, 0);     // wrong type: the default
  EXPECT_EQ(std::get<TextLayer>(text[0]).opacity, 0);
  EXPECT_EQ(std::get<TextLayer>(text[0]).color, "#FFFFFF");
  // One entry that is not an object empties the whole list instead of being skipped on its own.
  EXPECT_TRUE(ImageGenerator::layersFrom(Value{{"layers", Value::array({Value{{"uri", "card"}}, 3})}}).empty());
  // A `layers` value that is not an array, or an argument that is not an object, also gives an
  // empty list.
  EXPECT_TRUE(ImageGenerator::layersFrom(Value{{"layers", "card"}}).empty());
  EXPECT_TRUE(ImageGenerator::layersFrom(Value::array()).empty());
}

TEST_F(ImageGeneratorTest, AFailedFetchFallsBackToTheAssetOfThatNameButNeverToAPath) {
  quorvi_testing::LoopbackServer server;
  server.respondWithStatus("/missing", 404);
  const std::string uri = server.url("/missing");
  // An asset whose name is exactly the address.
  quorvi_testing::writeFile(home.file("Quorvi.app/Assets/") + uri + ".png", twoColourPNG(10, 10, 10));
  // The address answers 404, so the lookup falls back to the asset named exactly after it, and
  // only one request is made.
  auto fallback = ImageGenerator::pictureFor(uri);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->size(), (coregraphics::CGSize{10, 10}));
  EXPECT_EQ(server.requestsFor("/missing").size(), 1u);

  // A served picture is used as it is.
  server.serve("/art.png", twoColourPNG(30, 20, 5), "image/png");
  auto fetched = ImageGenerator::pictureFor(server.url("/art.png"));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->size(), (coregraphics::CGSize{30, 20}));

  // A file with "http" in its URL is not read, and a path is not an asset name.
  const std::string file = home.file("outside.png");
  quorvi_testing::writeFile(file, twoColourPNG(10, 10, 5));
  // The file exists, yet neither a file URL containing "http" nor a bare absolute path loads it,
  // while the plain asset name still does.
  EXPECT_FALSE(ImageGenerator::pictureFor("file://" + file + "?http"));
  EXPECT_FALSE(ImageGenerator::pictureFor(file));
  EXPECT_TRUE(ImageGenerator::pictureFor("card"));
}

TEST_F(ImageGeneratorTest, AnEmptyBase64CanvasAnswersThePrefixAlone) {
  // Zero, zero-height, negative and 10,000,000-point canvases all fulfil with the bare prefix and
  // no image data, rather than rejecting.
  for (auto [w, h] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {-5.0, 10.0}, {1e7, 10.0}}) {
    auto settled = generate(Value::array(), Value{{"width", w}, {"height", h}, {"base64", true}});
    ASSERT_TRUE(settled.fulfilled);
    EXPECT_EQ(settled.value, "data:image/png;base64,") << w << " × " << h;
  }
}

TEST_F(ImageGeneratorTest, FileModeWritesThePNGAtTheScreensScaleAndAnswersItsFileURL) {
  uikit::UIScreen::mainScreen().setScale(2);
  const std::string path = home.file("Documents/my card #1.png");
  auto settled = generate(Value::array({Value{{"uri", "card"}, {"width", 60}, {"height", 40}}}),
                          Value{{"width", 60}, {"height", 40}, {"filePath", path}});
  ASSERT_TRUE(settled.fulfilled);
  // The answered URL uses the canonical Documents path, so symlinks in the temporary home are
  // resolved; the space becomes %20 and '#' becomes %23.
  std::string folder = std::filesystem::canonical(home.file("Documents")).string();
  EXPECT_EQ(settled.value, "file://" + foundation::NSURL::percentEncodePath(folder) + "/my%20card%20%231.png");
  auto written = uikit::UIImage::imageWithContentsOfFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->CGImage()->width(), 120u);
  EXPECT_EQ(written->CGImage()->height(), 80u);
}

TEST_F(ImageGeneratorTest, FileModeNeverResolvesWithoutAWrite) {
  std::filesystem::create_directories(home.file("Library/Caches"));
  std::filesystem::create_directories(home.file("elsewhere"));
  std::filesystem::create_directory_symlink(home.file("elsewhere"), home.file("Documents/link"));
  const std::string older = home.file("Documents/older.png");
  quorvi_testing::writeFile(older, "older");
  const Value card = Value::array({Value{{"uri", "card"}, {"width", 10}, {"height", 10}}});
  struct Case {
    Value layers;
    double size;
    std::string filePath;
  };
  // Rejected targets: an empty or relative path, a folder outside Documents, one reached through
  // ".." or through a symlink out of Documents, a missing folder, Documents itself, and a
  // zero-size canvas whose file already exists.
  const Case cases[] = {
      {card, 10, ""},
      {card, 10, "relative.png"},
      {card, 10, home.file("elsewhere/x.png")},
      {card, 10, home.file("Documents/../elsewhere/x.png")},
      {card, 10, home.file("Documents/link/x.png")},
      {card, 10, home.file("Documents/missing-folder/x.png")},
      {card, 10, home.file("Documents")},
      {card, 0, older},  // no picture: the older file stays
  };
  for (const auto& c : cases) {
    auto settled = generate(c.layers, Value{{"width", c.size}, {"height", c.size}, {"filePath", c.filePath}});
    EXPECT_FALSE(settled.fulfilled) << c.filePath;
    EXPECT_EQ(settled.rejection.code, "error save") << c.filePath;
    EXPECT_EQ(settled.rejection.message, "idk");
    ASSERT_TRUE(settled.rejection.error) << c.filePath;
    EXPECT_FALSE(settled.rejection.error->localizedDescription().empty());
  }
  // The zero-size case left the older file untouched, and neither the ".." case nor the symlink
  // case wrote into the outside folder.
  EXPECT_EQ(quorvi_testing::readFile(older), "older");
  EXPECT_FALSE(std::filesystem::exists(home.file("elsewhere/x.png")));
  // Library/Caches is accepted too, so the allowed folders are not limited to Documents.
  auto caches = generate(card, Value{{"width", 10}, {"height", 10}, {"filePath", home.file("Library/Caches/c.png")}});
  EXPECT_TRUE(caches.fulfilled);
}

}  // namespace
