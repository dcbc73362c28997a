#pragma once
// The device's main screen: its scale, which the image contexts take when asked
// for scale 0, and its bounds in points.
#include <atomic>

#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

using coregraphics::CGFloat;

class UIScreen {
 public:
  static UIScreen& mainScreen();

  // Pixels per point; 3 as on the phone until the host or a test says otherwise.
  CGFloat scale() const { return scale_.load(); }
  // Ignored unless positive and finite.
  void setScale(CGFloat scale);
  // 390 x 844 points, the phone's portrait screen, until the host or a test says otherwise.
  coregraphics::CGRect bounds() const;
  // Ignored unless both sides are positive and finite.
  void setBounds(coregraphics::CGRect bounds);

 private:
  std::atomic<CGFloat> scale_{3.0};
  std::atomic<CGFloat> width_{390}, height_{844};
};

}  // namespace uikit
