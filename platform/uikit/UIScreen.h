#pragma once
// The device's main screen. Only its scale is modelled: the image contexts take
// it when asked for scale 0.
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

 private:
  std::atomic<CGFloat> scale_{3.0};
};

}  // namespace uikit
