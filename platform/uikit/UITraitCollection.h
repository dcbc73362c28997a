#pragma once
// The traits a screen shows its content with: the interface style and the scale.
#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

enum class UIUserInterfaceStyle : long { Unspecified = 0, Light = 1, Dark = 2 };

struct UITraitCollection {
  UIUserInterfaceStyle userInterfaceStyle = UIUserInterfaceStyle::Unspecified;
  coregraphics::CGFloat displayScale = 0;  // 0: not specified

  static UITraitCollection traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyle style) {
    return UITraitCollection{style, 0};
  }
  static UITraitCollection traitCollectionWithDisplayScale(coregraphics::CGFloat scale) {
    return UITraitCollection{UIUserInterfaceStyle::Unspecified, scale};
  }
  bool operator==(const UITraitCollection&) const = default;
};

}  // namespace uikit
