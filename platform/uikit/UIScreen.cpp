#include "platform/uikit/UIScreen.h"

#include <cmath>

namespace uikit {

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

void UIScreen::setScale(CGFloat scale) {
  if (scale > 0 && std::isfinite(scale)) scale_.store(scale);
}

}  // namespace uikit
