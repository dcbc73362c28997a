/*
 * Checks the chain from an extracted hex colour to its relative luminance, then its percentage
 * step, then the adjusted background, along with the step table's edges and hex parsing.
 */
#include <gtest/gtest.h>

#include "QuorviWidgetExtension/BackgroundColor.h"

TEST(BackgroundColorTest, ArtworkBackgroundsGiveTheirLuminanceStepAndWidgetBackground) {
  struct Case {
    const char* extracted;
    double luminance;
    int step;
    const char* background;
  } cases[] = {
      {"#000000", 0.0, 20, "#333333"},
      {"#FFFFFF", 1.0, -75, "#404040"},
      {"#FF0000", 0.2126, -20, "#CC0000"},
      {"#121116", 0.0059, 20, "#454449"},
  };
  // For example, #FF0000 has luminance 0.2126 and step -20, so red drops by 51, from 255 to 204,
  // giving #CC0000.
  for (auto& c : cases) {
    double l = relativeLuminance(parseHexColor(c.extracted));
    EXPECT_NEAR(l, c.luminance, 1e-4) << c.extracted;
    EXPECT_EQ(backgroundStep(l), c.step) << c.extracted;
    EXPECT_EQ(adjustHexColor(c.extracted, backgroundStep(l)), c.background) << c.extracted;
  }
}

TEST(BackgroundColorTest, StepTableBoundariesAndRoundedChanges) {
  EXPECT_EQ(backgroundStep(0.01), 20);
  // A luminance of exactly 0.01 stays in the +20 band; anything above it falls to +10.
  EXPECT_EQ(backgroundStep(0.0100001), 10);
  EXPECT_EQ(backgroundStep(0.1), 0);
  EXPECT_EQ(backgroundStep(0.5), -45);
  // -45 * 2.55 = -114.75 -> -115; +10 * 2.55 = 25.5 -> 26 (halves away from zero).
  EXPECT_EQ(adjustHexColor("#808080", -45), "#0D0D0D");
  EXPECT_EQ(adjustHexColor("#000000", 10), "#1A1A1A");
  // 240 + 51 clamps at 255. Unparsable text is adjusted from black, 0 + 51 = 0x33, unlike
  // parseHexColor's white fallback.
  EXPECT_EQ(adjustHexColor("#F0F0F0", 20), "#FFFFFF");
  EXPECT_EQ(adjustHexColor("not hex", 20), "#333333");
}

TEST(BackgroundColorTest, HexParseAcceptsCaseAndOptionalHashElseWhite) {
  EXPECT_EQ(parseHexColor("#a0B1c2"), (RGB{0xa0, 0xb1, 0xc2}));
  EXPECT_EQ(parseHexColor("a0b1c2"), (RGB{0xa0, 0xb1, 0xc2}));
  for (const char* bad : {"", "#fff", "#12345g", "##123456", "#1234567"})
    EXPECT_EQ(parseHexColor(bad), (RGB{255, 255, 255})) << bad;
}
