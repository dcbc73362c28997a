/*
 * Checks computeGeometry's sizes for each widget family at its system size in points. Without a
 * subtitle, the small family moves 24 points from the grid to the top area (grid 63.5 to 39.5, top
 * 94.5 to 118.5), and its artwork grows by the same 24 points.
 */
#include <gtest/gtest.h>

#include "QuorviWidgetExtension/WidgetGeometry.h"

TEST(WidgetGeometryTest, FamiliesAtTheirSystemSizes) {
  Item withSubtitle;
  withSubtitle.name = "A";
  withSubtitle.description = "d";
  Item nameOnly;
  nameOnly.name = "A";
  struct Case {
    WidgetFamily family;
    double w, h;
    const Item* item;
    double t, G, T, S, r;
  } cases[] = {
      {WidgetFamily::systemSmall, 158, 158, &withSubtitle, 22.5, 63.5, 94.5, 70.5, 9},
      {WidgetFamily::systemSmall, 158, 158, &nameOnly, 22.5, 39.5, 118.5, 94.5, 9},
      {WidgetFamily::systemMedium, 338, 158, &nameOnly, 67.5, 91.5, 66.5, 42.5, 7.5},
      {WidgetFamily::systemLarge, 338, 354, &nameOnly, 67.5, 179, 175, 143, 11},
  };
  for (auto& c : cases) {
    auto g = computeGeometry(c.family, c.w, c.h, *c.item);
    EXPECT_DOUBLE_EQ(g.tileSide, c.t);
    EXPECT_DOUBLE_EQ(g.gridHeight, c.G);
    EXPECT_DOUBLE_EQ(g.topHeight, c.T);
    EXPECT_DOUBLE_EQ(g.artworkSide, c.S);
    EXPECT_DOUBLE_EQ(g.cornerRadius, c.r);
  }
  // An empty name shows the call-to-open text below, so the rule does not apply.
  Item unnamed;
  // With an empty name, the top height stays at the subtitle value of 94.5, not 118.5.
  EXPECT_DOUBLE_EQ(computeGeometry(WidgetFamily::systemSmall, 158, 158, unnamed).topHeight, 94.5);
}

TEST(WidgetGeometryTest, AccessoryCircularLogoFrame) {
  auto g = computeGeometry(WidgetFamily::accessoryCircular, 76, 76, Item{});
  EXPECT_DOUBLE_EQ(g.logoSide, 68.4);
  // 68.4 is 90% of the 76-point side, and 3.8 is half of the 7.6 points left over. The check
  // allows for floating-point rounding.
  EXPECT_NEAR(g.logoPadding, 3.8, 1e-12);
}
