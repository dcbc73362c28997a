/*
 * Derives the widget's band, artwork and tile sizes from the family and the offered size, all in
 * points.
 */
#include "QuorviWidgetExtension/WidgetGeometry.h"

WidgetGeometry computeGeometry(WidgetFamily family, double width, double height, const Item& firstItem) {
  WidgetGeometry g;
  // Circular accessories only get a centred logo at 90% of the width, for example 68.4 with 3.8
  // padding for width 76; every other field stays zero.
  if (family == WidgetFamily::accessoryCircular) {
    g.logoSide = 0.9 * width;
    g.logoPadding = (width - g.logoSide) / 2;
    return g;
  }
  // Four tiles across after 68 points of margins and gaps; for example, width 364 gives 74.
  g.tileSide = (width - 68) / 4;
  // Small reserves a quarter of the height, medium one tile row, and large two rows plus 20 points
  // of spacing.
  double gridBase = family == WidgetFamily::systemSmall    ? height / 4
                    : family == WidgetFamily::systemMedium ? g.tileSide
                                                           : 2 * g.tileSide + 12 + 8;
  g.gridHeight = gridBase + 24;
  g.topHeight = height - g.gridHeight;
  g.artworkSide = family == WidgetFamily::systemLarge ? g.topHeight - 8 - 24 : g.topHeight - 24;
  g.cornerRadius = family == WidgetFamily::systemSmall ? 9 : family == WidgetFamily::systemMedium ? 7.5 : 11;
  // A small widget whose first item has only a name gives the artwork the room of the subtitle.
  if (family == WidgetFamily::systemSmall && !firstItem.description && !firstItem.artistName &&
      !firstItem.name.empty()) {
    g.topHeight += 24;
    g.gridHeight -= 24;
    g.artworkSide += 24;
  }
  return g;
}
