#include <gtest/gtest.h>

#include "platform/coregraphics/CGContext.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/testing/TestEnvironment.h"

using namespace swiftui;

namespace {
const Font kBold{"Satoshi Variable", 12, FontWeight::bold};
const std::string kEllipsis = "\xE2\x80\xA6";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Pixels of the bitmap that the text inked.
std::size_t inked(const std::string& text, const Font& font) {
  auto context = coregraphics::CGContext::createBitmap(300, 40, 1, false);
  drawText(context->cairoContext(), text, font, {{0, 0}, {300, 40}}, 1, {0, 0, 0, 1});
  auto image = context->makeImage();
  std::size_t count = 0;
  for (std::size_t y = 0; y < image->height(); ++y)
    for (std::size_t x = 0; x < image->width(); ++x) count += image->rgbaAt(x, y)[3] > 0;
  return count;
}
}  // namespace

class TextTest : public quorvi_testing::TestEnvironment {};

TEST_F(TextTest, JapaneseAndChineseTitlesDrawTheirGlyphsNotBoxes) {
  const std::string japanese = "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B";  // 夜に駆ける
  const std::string chinese = "\xE6\x99\xB4\xE5\xA4\xA9";                                     // 晴天
  for (const std::string& title : {japanese, chinese, japanese + " - YOASOBI"}) {
    EXPECT_EQ(unknownGlyphCount(title, kBold), 0) << title;
    EXPECT_GT(inked(title, kBold), 50u) << title;
  }
  // The ideographs come from the chain's CJK family; the Latin from DejaVu.
  auto families = familiesUsed(japanese + " - YOASOBI", kBold);
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(families.front().rfind("Noto Sans CJK", 0), 0u) << families.front();
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());
  // Arabic still shapes in DejaVu.
  EXPECT_EQ(unknownGlyphCount("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", kBold), 0);
}

// Each script of the chain draws its own glyphs, from its own family; emoji in colour.
TEST_F(TextTest, TitlesInEveryScriptDrawTheirGlyphsNotBoxes) {
  struct Case {
    std::string title, family;
  };
  const Case cases[] = {
      {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE", "Noto Sans Devanagari"},  // नमस्ते दुनिया
      {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA7\xE0\xB9\x82\xE0\xB8\xA5\xE0\xB8\x81", "Noto Sans Thai"},  // สวัสดีชาวโลก
      {"\xE0\xAE\xB5\xE0\xAE\xA3\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAE\xAE\xE0\xAF\x8D \xE0\xAE\x89\xE0\xAE\xB2\xE0\xAE\x95\xE0\xAE\xAE\xE0\xAF\x8D", "Noto Sans Tamil"},  // வணக்கம் உலகம்
      {"\xE0\xA6\x93\xE0\xA6\xB9\xE0\xA7\x87 \xE0\xA6\xAC\xE0\xA6\xBF\xE0\xA6\xB6\xE0\xA7\x8D\xE0\xA6\xAC", "Noto Sans Bengali"},  // ওহে বিশ্ব
      {"\xF0\x9F\x98\x80\xF0\x9F\x8E\xB5", "Noto Color Emoji"},  // 😀🎵
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknownGlyphCount(c.title, kBold), 0) << c.family;
    EXPECT_EQ(unknownGlyphCount(c.title + " - Live", kBold), 0) << c.family;
    auto families = familiesUsed(c.title, kBold);
    EXPECT_NE(std::find(families.begin(), families.end(), c.family), families.end()) << c.family;
    EXPECT_GT(inked(c.title, kBold), 50u) << c.family;
  }
  // The emoji keep their colours: some inked pixels are far from grey.
  auto context = coregraphics::CGContext::createBitmap(100, 40, 1, false);
  drawText(context->cairoContext(), "\xF0\x9F\x98\x80", kBold, {{0, 0}, {100, 40}}, 1, {0, 0, 0, 1});
  auto image = context->makeImage();
  std::size_t coloured = 0;
  for (std::size_t y = 0; y < image->height(); ++y)
    for (std::size_t x = 0; x < image->width(); ++x) {
      auto p = image->rgbaAt(x, y);
      coloured += p[3] > 128 && std::abs(int(p[0]) - int(p[2])) > 60;
    }
  EXPECT_GT(coloured, 20u);
}

TEST_F(TextTest, LongWordsBreakWithoutHyphens) {
  // Each line but the last is as wide as its own characters: no hyphen was added.
  for (CGFloat width : {40.0, 55.0, 70.0}) {
    auto lines = layoutLines("Supercalifragilisticexpialidocious", kBold, width, 0);
    ASSERT_GT(lines.size(), 1u) << width;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      joined += lines[i].text;
      if (i + 1 == lines.size()) break;
      const auto alone = layoutLines(lines[i].text, kBold, infinity, 0);
      ASSERT_EQ(alone.size(), 1u);
      EXPECT_NEAR(lines[i].width, alone[0].width, 0.01) << width << " line " << i;
    }
    EXPECT_EQ(joined, "Supercalifragilisticexpialidocious");
  }
}

TEST_F(TextTest, TruncatedTextEndsInAnEllipsisRightAfterTheLastVisibleCharacter) {
  const std::string text = "Songs for a long drive home tonight";
  for (int limit : {1, 2}) {
    for (CGFloat width = 30; width <= 230; width += 1) {
      auto lines = layoutLines(text, kBold, width, limit);
      ASSERT_LE(lines.size(), static_cast<std::size_t>(limit)) << width;
      EXPECT_LE(lines.back().width, width + 0.01) << width;
      const std::string& last = lines.back().text;
      if (!endsWith(last, kEllipsis)) {
        // Only a text that fits whole is shown without an ellipsis.
        std::string joined;
        for (const auto& line : lines) joined += line.text;
        EXPECT_EQ(joined, text) << width;
        continue;
      }
      const std::string before = last.substr(0, last.size() - kEllipsis.size());
      if (!before.empty()) EXPECT_NE(before.back(), ' ') << "\"" << last << "\" at " << width;
    }
  }
  // What fits stays as it is.
  auto whole = layoutLines("Jazz", kBold, 200, 1);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].text, "Jazz");
}

// The layout measures in points at scale 1 and draws at the screen's: a text given
// exactly its measured width keeps its lines at every scale, whole and without an
// ellipsis.
TEST_F(TextTest, TextGivenItsMeasuredWidthIsDrawnWholeAtEveryScale) {
  PangoTextMeasurer measurer;
  const Font medium{"Satoshi Variable", 10.2, FontWeight::medium};
  const std::string titles[] = {"\xE3\x83\xA8\xE3\x82\xA2\xE3\x82\xBD\xE3\x83\x93",  // ヨアソビ
                                "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B", "Open Quorvi",
                                "Daft Punk", "Illuminated Lights of the City"};
  for (const auto& title : titles) {
    for (const Font& font : {kBold, medium}) {
      const CGSize size = measurer.measure(title, font, 400, 1);
      for (CGFloat scale : {1.0, 2.0, 3.0}) {
        auto lines = layoutLines(title, font, size.width, 1, scale);
        ASSERT_EQ(lines.size(), 1u) << title << " at " << scale;
        EXPECT_EQ(lines[0].text, title) << "at scale " << scale;
      }
    }
  }
}

// A layout pass asks for the same sizes over and over: each is laid out once, and
// the sizes kept stay within their bound, the least recently used going first.
TEST_F(TextTest, MeasurementsAreKeptWithinTheirBound) {
  PangoTextMeasurer measurer, fresh;
  const Font medium{"Satoshi Variable", 10.2, FontWeight::medium};
  struct Case {
    std::string text;
    Font font;
    CGFloat width;
    int lines;
  };
  const Case cases[] = {{"Songs for a long drive home tonight", kBold, 80, 2},
                        {"Songs for a long drive home tonight", kBold, 80, 1},
                        {"Songs for a long drive home tonight", kBold, 81, 2},
                        {"Songs for a long drive home tonight", medium, 80, 2},
                        {"Songs for a long drive home", kBold, 80, 2},
                        {"Songs for a long drive home tonight", kBold, infinity, 0}};
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      const CGSize size = measurer.measure(c.text, c.font, c.width, c.lines);
      EXPECT_EQ(size, fresh.measure(c.text, c.font, c.width, c.lines)) << c.text << " at " << c.width;
    }
  EXPECT_EQ(measurer.layoutsMade(), std::size(cases));  // each key is its own entry

  for (std::size_t i = 0; i < PangoTextMeasurer::kCacheEntries + 10; ++i)
    measurer.measure("Track " + std::to_string(i), kBold, 100, 1);
  EXPECT_EQ(measurer.cachedEntries(), PangoTextMeasurer::kCacheEntries);
  const std::size_t made = measurer.layoutsMade();
  measurer.measure("Track " + std::to_string(PangoTextMeasurer::kCacheEntries + 9), kBold, 100, 1);
  EXPECT_EQ(measurer.layoutsMade(), made);  // the newest is kept
  measurer.measure(cases[0].text, cases[0].font, cases[0].width, cases[0].lines);
  EXPECT_EQ(measurer.layoutsMade(), made + 1);  // the oldest went

  // Long texts count against the bytes kept, not only the entries.
  const std::string longText(PangoTextMeasurer::kCacheBytes / 16, 'a');
  for (char c = 'a'; c < 'a' + 20; ++c) measurer.measure(std::string(1, c) + longText, kBold, 100, 1);
  EXPECT_LE(measurer.cachedEntries(), 16u);
}
