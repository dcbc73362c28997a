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

}  // namespace uikit
