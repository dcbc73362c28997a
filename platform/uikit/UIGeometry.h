#pragma once
// Insets of a rectangle's edges, in points.
#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

struct UIEdgeInsets {
  coregraphics::CGFloat top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

}  // namespace uikit
