/*
 * Builds windows and connects them to their scene and the application. Each constructor ends in
 * the frame constructor, so every window starts hidden. The default and scene windows take the
 * phone's safe-area insets, and a window made from a frame alone has none. setRootViewController
 * swaps the window's content, and makeKeyAndVisible shows the window and registers it.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScene.h"

namespace uikit {

UIWindow::UIWindow() : UIWindow(kUIScreenBounds) { safeAreaInsets_ = kUIScreenSafeAreaInsets; }

UIWindow::UIWindow(coregraphics::CGRect frame) : UIView(frame) { setHidden(true); }

UIWindow::UIWindow(const std::shared_ptr<UIWindowScene>& windowScene)
    : UIWindow(windowScene ? windowScene->screenBounds() : kUIScreenBounds) {
  windowScene_ = windowScene;
  safeAreaInsets_ = kUIScreenSafeAreaInsets;
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  // Setting the same controller again skips both callbacks but still removes its view, resizes it
  // to the window and adds it back.
  const bool changed = controller != rootViewController_;
  if (rootViewController_) {
    if (changed) rootViewController_->viewWillDisappear(false);
    // The old view is removed only when loaded, so replacing a root never loads a view just to
    // drop it.
    if (rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
  }
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  if (changed) rootViewController_->viewWillAppear(false);
  auto content = rootViewController_->view();
  content->setFrame(bounds());
  addSubview(content);
}

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  // shared_from_this needs the window to be owned by a shared pointer; the static cast holds
  // because this object is a UIWindow.
  if (auto scene = windowScene()) scene->addWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
  if (auto app = UIApplication::sharedApplication()) {
    auto self = std::static_pointer_cast<UIWindow>(shared_from_this());
    app->addWindow(self);
    // Whichever window calls this last becomes the key window.
    app->setKeyWindow(self);
  }
}

bool UIWindow::isKeyWindow() const {
  auto app = UIApplication::sharedApplication();
  // Compared by address; with no application, no window is key.
  return app && app->keyWindow().get() == this;
}

}  // namespace uikit
