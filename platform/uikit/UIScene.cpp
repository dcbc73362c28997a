/*
 * Keeps a window scene's windows as weak references, so the scene never keeps a window alive;
 * windows() returns those still alive, in the order they were added.
 */
#include "platform/uikit/UIScene.h"

#include <algorithm>

#include "platform/uikit/UIWindow.h"

namespace uikit {

coregraphics::CGRect UIWindowScene::screenBounds() const { return kUIScreenBounds; }

std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (auto& weak : windows_)
    if (auto window = weak.lock()) out.push_back(window);
  return out;
}

void UIWindowScene::addWindow(const std::shared_ptr<UIWindow>& window) {
  // Dropping expired entries and any earlier entry for this window means re-adding a window moves
  // it to the end rather than listing it twice.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const std::weak_ptr<UIWindow>& w) {
                                  auto live = w.lock();
                                  return !live || live == window;
                                }),
                 windows_.end());
  windows_.push_back(window);
}

}  // namespace uikit
