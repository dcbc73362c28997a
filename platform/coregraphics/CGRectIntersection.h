#pragma once
// Whether two rectangles intersect.
#include <algorithm>

#include "platform/coregraphics/CGGeometry.h"

namespace coregraphics {

// Two rectangles intersect when they overlap by a positive width and a positive
// height: rectangles that only touch along an edge, and empty ones, do not.
inline bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) {
  return std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX()) > 0 &&
         std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY()) > 0;
}

}  // namespace coregraphics
