#pragma once
// The device's screens. The main screen's scale is what the image contexts take
// when asked for scale 0, and its bounds are in points; further screens (an external
// display, a mirrored AirPlay screen) are counted, and the host or a test sets how many.
#include <atomic>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

using coregraphics::CGFloat;

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // The attached screens, the main screen first.
  static std::vector<UIScreen*> screens();
  // From 1 (the main screen alone) to kUIScreenMaxCount; other counts are ignored.
  static void setScreenCount(int count);
  static constexpr int kUIScreenMaxCount = 8;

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
