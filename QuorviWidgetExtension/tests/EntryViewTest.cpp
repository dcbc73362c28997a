/*
 * Lays out and draws the widget's entry view for each family, then checks the placed tree and the
 * pixels. Each case builds a SimpleEntry from numbered items, calls QuorviWidgetEntryView::body at
 * the family's size and places the result with a LayoutEngine. Most cases use the fixed measurer,
 * so frames come out as exact numbers. Those that check real glyphs or text breaking use Pango.
 * Results are read through findAll, hitTest, layoutLines and rendered bitmaps, whole or in bands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QuorviWidgetExtension/ConfigurationIntent.h"
#include "QuorviWidgetExtension/QuorviWidget.h"
#include "QuorviWidgetExtension/QuorviWidgetEntryView.h"
#include "QuorviWidgetExtension/tests/WidgetFixtures.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/tests/ImageFixtures.h"

using namespace swiftui;
using widgetkit::WidgetFamily;

namespace {
// A blank 10 by 10 bitmap at scale 1; what it holds does not matter, only that an item has a
// picture to show.
std::shared_ptr<uikit::UIImage> picture() {
  auto context = coregraphics::CGContext::createBitmap(10, 10, 1, true);
  return uikit::UIImage::imageWithCGImage(context->makeImage(), 1);
}

bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes that follow. For example, 0xE2 >> 4 is
    // 0xE, so two follow. 0xFF >> 3 is 0x1F and a stray 0x80 matches no pattern, so both fall to
    // 4, which marks the byte invalid.
    const std::size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // This also rejects a sequence cut short by the end. A lone trailing "\xE2" at i = 0 in a
    // one-byte string needs i + 2 < 1, so it fails. A complete "\xE2\x80\xA6" passes because 0 + 2
    // < 3.
    if (more == 4 || (more > 0 && i + more >= text.size())) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// The id, name and deeplink all end in n, so a hitTest result names the item by its number: entry
// index i holds item i + 1.
Item makeItem(int n, bool artist = false) {
  Item item;
  item.id = std::to_string(n);
  item.name = "Item " + item.id;
  item.deeplink = "quorvimusic://app/item/" + item.id;
  item.isArtist = artist;
  return item;
}

// n items, each with its own picture.
SimpleEntry entryWith(int n, double luminance = 0.5) {
  SimpleEntry entry;
  for (int i = 0; i < n; ++i) {
    Item item = makeItem(i + 1);
    // Index i points at images[i], so each item draws its own picture. Later cases break this on
    // purpose by setting an out-of-range index.
    item.index = i;
    entry.items.push_back(item);
    entry.images.push_back(picture());
  }
  // "Open" is the text shown when the first item has no name; luminance sets the opacity of the
  // overlays.
  entry.texts.widgetOpenApp = "Open";
  entry.bgColor = {0.1, 0.2, 0.3, 1};
  entry.luminance = luminance;
  return entry;
}

class EntryViewTest : public quorvi_testing::TestEnvironment {
 protected:
  // The tree is built and laid out at the same family size, so the top-level frame matches the
  // widget.
  Placed lay(const SimpleEntry& entry, WidgetFamily family) {
    view = QuorviWidgetEntryView{entry, family}.body(widgetkit::widgetFamilySize(family));
    return engine.layout(view, widgetkit::widgetFamilySize(family));
  }
  // The white 0.2 backgrounds of artwork and tiles, in drawing order.
  std::vector<CGRect> artworkFrames(const Placed& placed) {
    std::vector<CGRect> out;
    // Only the artwork's and tiles' backgrounds are expected to use exactly white(0.2), so their
    // count equals the number of drawn pictures.
    for (auto* shape : findAll(placed, NodeKind::shape))
      if (shape->environment.foreground == white(0.2)) out.push_back(shape->frame);
    return out;
  }
  View view;
  widget_testing::FixedMeasurer measurer;
  // The engine is built from measurer, which works only because measurer is declared above it and
  // so is constructed first.
  LayoutEngine engine{measurer};
};
}  // namespace

TEST_F(EntryViewTest, MediumPlacesArtworkHeaderAndOneRowOfTiles) {
  auto placed = lay(entryWith(3), WidgetFamily::systemMedium);
  auto frames = artworkFrames(placed);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (CGRect{{16, 16}, {42.5, 42.5}}));
  // Two tiles of 67.5 + 12 centred in 338, below the 66.5-point upper band and its 8 of padding.
  EXPECT_EQ(frames[1], (CGRect{{95.5, 74.5}, {67.5, 67.5}}));
  EXPECT_EQ(frames[2], (CGRect{{175, 74.5}, {67.5, 67.5}}));
  EXPECT_EQ(hitTest(placed, {120, 100}), "quorvimusic://app/item/2");
  EXPECT_EQ(hitTest(placed, {200, 100}), "quorvimusic://app/item/3");
  // Point (30, 30) lies inside the 16 to 58.5 artwork square.
  EXPECT_EQ(hitTest(placed, {30, 30}), "quorvimusic://app/item/1");
  // Point (20, 100) is below the artwork and left of the tiles, yet it still gives item 1, so the
  // first item's link covers more than its artwork.
  EXPECT_EQ(hitTest(placed, {20, 100}), "quorvimusic://app/item/1");
}

TEST_F(EntryViewTest, LargeShowsTwoRowsOfAtMostFourTiles) {
  auto placed = lay(entryWith(12), WidgetFamily::systemLarge);
  auto frames = artworkFrames(placed);
  // With 12 items only nine pictures are drawn: two rows of four tiles hold items 2 to 9, and
  // items 10 to 12 are dropped.
  ASSERT_EQ(frames.size(), 9u);  // artwork and items 2 to 9
  EXPECT_EQ(frames[0].size, (CGSize{143, 143}));
  EXPECT_EQ(frames[1].origin.x, 16);  // four tiles take W - 20, centred: 10 + 6
  // frames[5] opens the second row, one tile side plus the 12-point gap below frames[1].
  EXPECT_EQ(frames[5].origin.y - frames[1].origin.y, 67.5 + 12);
  EXPECT_EQ(hitTest(placed, {frames[8].origin.x + 5, frames[8].origin.y + 5}), "quorvimusic://app/item/9");
  auto one = artworkFrames(lay(entryWith(1), WidgetFamily::systemLarge));
  // A single item draws its artwork and no empty tiles.
  EXPECT_EQ(one.size(), 1u);
}

TEST_F(EntryViewTest, SmallGrowsTheArtworkWhenTheFirstItemHasOnlyAName) {
  auto nameOnly = artworkFrames(lay(entryWith(1), WidgetFamily::systemSmall));
  // With only a name, the artwork takes 94.5; a description shrinks it by 24, to 70.5.
  EXPECT_EQ(nameOnly[0].size, (CGSize{94.5, 94.5}));
  SimpleEntry described = entryWith(1);
  described.items[0].description = "About it";
  auto placed = lay(described, WidgetFamily::systemSmall);
  EXPECT_EQ(artworkFrames(placed)[0].size, (CGSize{70.5, 70.5}));
  auto texts = findAll(placed, NodeKind::text);
  ASSERT_EQ(texts.size(), 2u);
  // The name keeps to one line; the description may wrap to two.
  EXPECT_EQ(texts[0]->environment.lineLimit, 1);
  EXPECT_EQ(texts[1]->environment.lineLimit, 2);
  EXPECT_DOUBLE_EQ(texts[1]->environment.font.size, 10.2);
  EXPECT_EQ(texts[1]->environment.font.weight, FontWeight::medium);
  EXPECT_EQ(texts[1]->environment.foreground, white(0.6));
  EXPECT_EQ(texts[0]->environment.font.family, "Satoshi Variable");
}

TEST_F(EntryViewTest, UnnamedFirstItemShowsTheCallToOpenAndNoSubtitle) {
  SimpleEntry entry = entryWith(2);
  // With an empty name, the artist name is not used as a subtitle; the call-to-open text takes the
  // name's place.
  entry.items[0].name = "";
  entry.items[0].artistName = "Someone";
  auto medium = lay(entry, WidgetFamily::systemMedium);
  auto texts = findAll(medium, NodeKind::text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->node->text, "Open");
  EXPECT_DOUBLE_EQ(texts[0]->environment.font.size, 12);
  auto largePlaced = lay(entry, WidgetFamily::systemLarge);
  auto large = findAll(largePlaced, NodeKind::text);
  // The large family scales the 12-point text by 1.3, to 15.6, and lets it wrap to two lines.
  EXPECT_DOUBLE_EQ(large[0]->environment.font.size, 12 * 1.3);
  EXPECT_EQ(large[0]->environment.lineLimit, 2);
}

TEST_F(EntryViewTest, OverlaysFollowLuminanceAndVanishWithoutPictures) {
  auto opacities = [&](const SimpleEntry& entry, WidgetFamily family) {
    std::vector<double> out;
    auto placed = lay(entry, family);
    // Black translucent shapes are the overlays. The white(0.2) backgrounds have a non-zero red
    // and opaque shapes have alpha 1, so neither is counted.
    for (auto* shape : findAll(placed, NodeKind::shape))
      if (shape->environment.foreground.red == 0 && shape->environment.foreground.alpha < 1)
        out.push_back(shape->environment.foreground.alpha);
    return out;
  };
  auto dark = opacities(entryWith(2, 0), WidgetFamily::systemMedium);
  ASSERT_EQ(dark.size(), 2u);
  // At luminance 0, the medium family's two overlays differ: 0.52 and 0.6. At luminance 1, both
  // small overlays are 0.26.
  EXPECT_DOUBLE_EQ(dark[0], 0.52);
  EXPECT_DOUBLE_EQ(dark[1], 0.6);
  auto light = opacities(entryWith(2, 1), WidgetFamily::systemSmall);
  EXPECT_DOUBLE_EQ(light[0], 0.26);
  EXPECT_DOUBLE_EQ(light[1], 0.26);
  SimpleEntry bare = entryWith(2);
  bare.images.clear();
  // With no pictures, no overlay is drawn at all.
  EXPECT_TRUE(opacities(bare, WidgetFamily::systemMedium).empty());
}

TEST_F(EntryViewTest, PicturesNeedAValidIndexAndArtistsAreClippedToCircles) {
  SimpleEntry entry = entryWith(3);
  entry.items[1].index = 9;     // beyond the pictures
  entry.items[2].index = -1;    // negative
  entry.items[0].isArtist = true;
  auto placed = lay(entry, WidgetFamily::systemMedium);
  // Index 9 is past the three pictures and -1 is negative, so items 2 and 3 draw no picture.
  EXPECT_EQ(findAll(placed, NodeKind::image).size(), 2u);  // the first item's picture and the logo
  auto clips = findAll(placed, NodeKind::clip);
  ASSERT_GE(clips.size(), 2u);
  // The artwork's background: the rounded square is applied first, the circle around it.
  EXPECT_EQ(clips[0]->node->shape.kind, ShapeKind::circle);
  EXPECT_EQ(clips[1]->node->shape.kind, ShapeKind::roundedRectangle);
  EXPECT_DOUBLE_EQ(clips[1]->node->shape.cornerRadius, 7.5);
}

TEST_F(EntryViewTest, BadDeepLinksDrawWithoutLinksAndCircularShowsOnlyTheLogo) {
  SimpleEntry entry = entryWith(2);
  entry.items[1].deeplink = "not a link";
  auto placed = lay(entry, WidgetFamily::systemMedium);
  // A bad deeplink on one tile means no link nodes are placed at all. Item 1's target is still
  // found by hitTest, so it does not rely on a link node.
  EXPECT_TRUE(findAll(placed, NodeKind::link).empty());
  // (170, 100) falls in the single tile, centred from 135.25 to 202.75. With that tile's link bad,
  // the hit reaches item 1's URL.
  EXPECT_EQ(hitTest(placed, {170, 100}), "quorvimusic://app/item/1");
  entry.items[0].deeplink = "also bad";
  // Once the first item's link is bad too, nothing answers the tap.
  EXPECT_EQ(hitTest(lay(entry, WidgetFamily::systemMedium), {30, 30}), std::nullopt);

  auto circular = lay(entryWith(1), WidgetFamily::accessoryCircular);
  EXPECT_TRUE(findAll(circular, NodeKind::text).empty());
  EXPECT_EQ(findAll(circular, NodeKind::image).size(), 1u);
  // The circular family shows the logo alone and has no tap target.
  EXPECT_EQ(hitTest(circular, {38, 38}), std::nullopt);
}

TEST_F(EntryViewTest, DeclarationNamesTheKindFamiliesAndGalleryTexts) {
  auto configuration = QuorviWidget().body();
  EXPECT_EQ(configuration.kind, "QuorviWidget");
  EXPECT_EQ(configuration.supportedFamilies,
            (std::vector<WidgetFamily>{WidgetFamily::accessoryCircular, WidgetFamily::systemSmall,
                                       WidgetFamily::systemMedium, WidgetFamily::systemLarge}));
  EXPECT_EQ(configuration.description, "HomeString_widgetSubtitle.");
  // The response code check accepts 6 and rejects its neighbour 7 and a negative value.
  EXPECT_TRUE(configurationIntentResponseCode(6));
  EXPECT_FALSE(configurationIntentResponseCode(7));
  EXPECT_FALSE(configurationIntentResponseCode(-1));
}

// The program draws the widget a band of rows at a time so that it never holds two
// bitmaps of it: the picture is the one that one whole render gives.
TEST_F(EntryViewTest, ABandedRenderIsTheWholeRender) {
  SimpleEntry entry = entryWith(9, 0.3);
  // A multibyte name and a long artist name give real wrapping and truncation under Pango.
  entry.items[0].name = "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B";  // 夜に駆ける
  entry.items[0].artistName = "Songs for a long drive home tonight";
  entry.items[3].isArtist = true;
  for (std::size_t i = 0; i < entry.images.size(); ++i) {
    // Each picture fills only its top 12 of 20 rows, in a colour that moves from blue at i = 0
    // towards red. Picture edges then fall inside the drawn artwork and tiles.
    auto context = coregraphics::CGContext::createBitmap(30, 20, 1, false);
    context->setFillColor({i / 9.0, 0.5, 1 - i / 9.0, 0.8});
    context->fillRect({{0, 0}, {30, 12}});
    entry.images[i] = uikit::UIImage::imageWithCGImage(context->makeImage(), 1);
  }
  // The real Pango measurer is used here so that the rendered glyphs are exercised, not fixed
  // boxes.
  PangoTextMeasurer pango;
  LayoutEngine real{pango};
  const auto size = widgetkit::widgetFamilySize(WidgetFamily::systemLarge);
  auto tree = QuorviWidgetEntryView{entry, WidgetFamily::systemLarge}.body(size);
  auto placed = real.layout(tree, size);
  const double scale = 3;
  const std::size_t width = static_cast<std::size_t>(size.width * scale), height = static_cast<std::size_t>(size.height * scale);
  // The reference is one bitmap of the whole widget at 3x.
  auto whole = coregraphics::CGContext::createBitmap(width, height, scale, false);
  render(placed, *whole);
  auto expected = whole->makeImage();
  // The band heights run from a single row up to 5000 rows.
  for (std::size_t band : {1u, 7u, 128u, 5000u}) {
    auto banded = renderImage(placed, width, height, scale, band);
    ASSERT_TRUE(banded) << band;
    // Shapes and text are the same to the pixel; a picture is sampled at positions
    // rounded apart by the band's offset, so an edge within one may differ by one level.
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width * 4; ++x) {
        // Each row holds 4 bytes per pixel, so x runs over width * 4 bytes and compares each
        // channel separately.
        const int d = std::abs(int(banded->row(y)[x]) - int(expected->row(y)[x]));
        worst = std::max(worst, d);
        differing += d != 0;
      }
    EXPECT_LE(worst, 1) << "bands of " << band;
    EXPECT_LT(differing, width * 4) << "bands of " << band;  // at most a row's worth of bytes
  }
  // A zero width or a zero scale gives no image.
  EXPECT_FALSE(renderImage(placed, 0, height, scale));
  EXPECT_FALSE(renderImage(placed, width, height, 0));
}

// A record's name of bytes that are not text (each drawn as a replacement character),
// a few hundred or tens of thousands of them: every family lays it out and draws it
// within its frame, cut to its lines and ending in the ellipsis.
TEST_F(EntryViewTest, ANameOfBytesThatAreNotTextIsCutToItsLines) {
  // U+FFFD in UTF-8, the character drawn in place of each invalid byte.
  const std::string replacement = "\xEF\xBF\xBD";
  for (std::size_t length : {300u, 20000u}) {
    SimpleEntry entry = entryWith(2);
    // 0xE2 opens a three-byte sequence, but each one is followed by another 0xE2, not a
    // continuation byte. Every one is therefore invalid, and so is every 0xFF.
    entry.items[0].name = "Night " + std::string(length, '\xE2') + " Drive";
    entry.items[0].artistName = std::string(length, '\xFF');
    PangoTextMeasurer pango;
    LayoutEngine real{pango};
    for (auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
      const auto size = widgetkit::widgetFamilySize(family);
      auto tree = QuorviWidgetEntryView{entry, family}.body(size);
      auto placed = real.layout(tree, size);
      auto texts = findAll(placed, NodeKind::text);
      // Two texts: the name and, below it, the artist name.
      ASSERT_EQ(texts.size(), 2u) << length;
      for (auto* text : texts) {
        EXPECT_LE(text->frame.origin.x + text->frame.size.width, size.width) << length;
        EXPECT_LE(text->frame.origin.y + text->frame.size.height, size.height) << length;
        const int limit = text->environment.lineLimit;
        // Breaking the text again with the same font, width and limit gives the lines that were
        // actually drawn.
        auto lines = layoutLines(text->node->text, text->environment.font, text->frame.size.width, limit);
        ASSERT_GE(lines.size(), 1u);
        ASSERT_LE(lines.size(), static_cast<std::size_t>(limit)) << length;
        const std::string& last = lines.back().text;
        ASSERT_GE(last.size(), 3u);
        // The last line must end in the ellipsis, encoded as E2 80 A6.
        EXPECT_EQ(last.substr(last.size() - 3), "\xE2\x80\xA6") << length;
        for (auto& line : lines) {
          EXPECT_TRUE(isUtf8(line.text)) << length;
          // The 0.01 allows for rounding in the measured widths.
          EXPECT_LE(line.width, text->frame.size.width + 0.01);
        }
        // What shows is the start of the text, each stray byte as one replacement character.
        std::string shown;
        for (auto& line : lines) shown += line.text;
        // Removing the three ellipsis bytes leaves only the text that came from the record.
        shown.resize(shown.size() - 3);
        std::string whole;
        for (std::size_t i = 0; i < length; ++i) whole += replacement;
        // texts[0] is the name, so it keeps its "Night " and " Drive" around the replacements; the
        // artist line is replacements only.
        if (texts[0] == text) whole = "Night " + whole + " Drive";
        EXPECT_FALSE(shown.empty());
        // What is shown must be a leading part of the full replaced text: nothing skipped, nothing
        // reordered.
        EXPECT_EQ(whole.compare(0, shown.size(), shown), 0) << shown;
      }
      auto picture = renderImage(placed, static_cast<std::size_t>(size.width), static_cast<std::size_t>(size.height), 1);
      EXPECT_TRUE(picture);
    }
  }
}

// Where the upper and lower bands meet, every row of pixels is the upper band's colour,
// the lower's or a mix of the two, never lighter than both, also where the edge falls
// on half a pixel (small and medium at 3x) and where both overlays are the same.
TEST_F(EntryViewTest, TheRowsWhereTheBandsMeetAreOneBandsOrAMix) {
  // Pictures and layout use a 3x screen for the rest of this case.
  image_fixtures::ScreenScale screen(3);
  struct Case {
    const char* name;
    WidgetFamily family;
    bool described;
    double luminance;
    double edge;  // the bands' edge, in pixels
  };
  const Case cases[] = {
      {"small, equal overlays", WidgetFamily::systemSmall, true, 0, 283.5},
      {"small, name only", WidgetFamily::systemSmall, false, 0.4, 355.5},
      {"medium", WidgetFamily::systemMedium, false, 0, 199.5},
      {"medium, light", WidgetFamily::systemMedium, true, 1, 199.5},
      {"large", WidgetFamily::systemLarge, false, 0.5, 525},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleEntry entry = entryWith(9, c.luminance);
    if (c.described) entry.items[0].description = "About it";
    const auto size = widgetkit::widgetFamilySize(c.family);
    auto placed = engine.layout(QuorviWidgetEntryView{entry, c.family}.body(size), size);
    // At 3x, a band edge at 94.5 points lands on pixel 283.5, between two rows.
    const std::size_t width = static_cast<std::size_t>(size.width * 3), height = static_cast<std::size_t>(size.height * 3);
    auto image = renderImage(placed, width, height, 3);
    ASSERT_TRUE(image);
    const std::size_t x = 2;  // left of the artwork, tiles and texts
    // Rows 3 and height - 3 lie well inside the upper and lower bands.
    const auto upper = image->rgbaAt(x, 3), lower = image->rgbaAt(x, height - 3);
    // Without an overlay, blue from bgColor would be 0.3 * 255 = 76.5. Below 66.5 shows that each
    // band is darkened.
    EXPECT_LT(upper[2], 0.3 * 255 - 10);  // both bands are overlaid
    EXPECT_LT(lower[2], 0.3 * 255 - 10);
    // This checks the five rows around the edge; for 283.5 the cast gives 283, so rows 281 to 285.
    for (std::size_t y = static_cast<std::size_t>(c.edge) - 2; y <= static_cast<std::size_t>(c.edge) + 2; ++y) {
      const auto pixel = image->rgbaAt(x, y);
      for (int channel = 0; channel < 3; ++channel) {
        // A 1-level tolerance each way allows for rounding in the blend.
        EXPECT_GE(pixel[channel] + 1, std::min(upper[channel], lower[channel])) << "row " << y;
        EXPECT_LE(pixel[channel], std::max(upper[channel], lower[channel]) + 1) << "row " << y;
      }
    }
  }
}
