/*
 * Holds the screens' shared settings. There is one static main screen, and a fixed pool of further
 * screens of which an atomic count picks how many screens() lists. The atomic scale and size
 * change only for valid values.
 */
#include "platform/uikit/UIScreen.h"

#include <cmath>

namespace uikit {

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

namespace {
std::atomic<int> gScreenCount{1};
}  // namespace

std::vector<UIScreen*> UIScreen::screens() {
  // The pool exists once; a count of 3 lists the main screen, then the pool's first two.
  static UIScreen external[kUIScreenMaxCount - 1];
  std::vector<UIScreen*> all{&mainScreen()};
  for (int i = 1; i < gScreenCount.load(); ++i) all.push_back(&external[i - 1]);
  return all;
}

void UIScreen::setScreenCount(int count) {
  if (count >= 1 && count <= kUIScreenMaxCount) gScreenCount.store(count);
}

void UIScreen::setScale(CGFloat scale) {
  if (scale > 0 && std::isfinite(scale)) scale_.store(scale);
}

coregraphics::CGRect UIScreen::bounds() const { return {{0, 0}, {width_.load(), height_.load()}}; }

void UIScreen::setBounds(coregraphics::CGRect bounds) {
  auto w = bounds.size.width, h = bounds.size.height;
  // Written negated so that NaN sides are refused too.
  if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return;
  width_.store(w);
  height_.store(h);
}

}  // namespace uikit
