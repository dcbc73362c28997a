#pragma once
// Sizes of the widget's bands, artwork and tiles for a family and the offered size.
#include "QuorviWidgetExtension/Shared.h"
#include "platform/widgetkit/Widget.h"

using widgetkit::WidgetFamily;

struct WidgetGeometry {
  double tileSide = 0;       // t
  double gridHeight = 0;     // G, after the small-family rule
  double topHeight = 0;      // T, after the small-family rule
  double artworkSide = 0;    // S, after the small-family rule
  double cornerRadius = 0;   // r
  // Accessory circular: the logo's frame side and its padding on each edge.
  double logoSide = 0;
  double logoPadding = 0;
};

WidgetGeometry computeGeometry(WidgetFamily family, double width, double height, const Item& firstItem);
