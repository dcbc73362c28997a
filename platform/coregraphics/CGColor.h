#pragma once
// An sRGB colour: red, green, blue and alpha, each 0..1.
#include "platform/coregraphics/CGGeometry.h"

namespace coregraphics {

struct CGColor {
  CGFloat red = 0;
  CGFloat green = 0;
  CGFloat blue = 0;
  CGFloat alpha = 1;
  bool operator==(const CGColor&) const = default;
};

}  // namespace coregraphics
