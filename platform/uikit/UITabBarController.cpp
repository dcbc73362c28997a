/*
 * Draws a tab bar's titles and keeps a tab bar controller's children, content view and bar in
 * place. The bar is created in viewDidLoad, so tabBar() loads the view first. Setting the children
 * replaces the old ones, shows the first child's view under the bar and lays out. layoutSubviews
 * pins the bar to the bottom and fits the children's views above it.
 */
#include "platform/uikit/UITabBarController.h"

#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {
const coregraphics::CGColor kBarColor{0.97, 0.97, 0.97, 1};
const coregraphics::CGColor kTitleColor{0.56, 0.56, 0.58, 1};
const coregraphics::CGColor kSelectedTitleColor{0.0, 0.48, 1.0, 1};
}  // namespace

UITabBar::UITabBar() { setBackgroundColor(kBarColor); }

void UITabBar::drawRect(const coregraphics::CGRect& rect) {
  if (titles_.empty()) return;
  // Each title gets an equal slot: a 390-point bar with 3 titles gives 130-point slots starting at
  // 0, 130 and 260.
  const auto slot = rect.width() / double(titles_.size());
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    NSStringAttributes attributes;
    attributes.font = UIFont::systemFontOfSize(10);
    attributes.alignment = NSTextAlignment::Center;
    attributes.foregroundColor = i == selected_ ? kSelectedTitleColor : kTitleColor;
    auto box = NSStringBoundingRectWithSize(titles_[i], {slot, kUITabBarHeight}, attributes);
    // Titles end 6 points above the bar's own height, so the safe-area growth below it stays
    // empty.
    NSStringDrawInRect(titles_[i], {{slot * double(i), kUITabBarHeight - 6 - box.height()}, {slot, box.height()}},
                       attributes);
  }
}

std::shared_ptr<UITabBar> UITabBarController::tabBar() {
  (void)view();
  return tabBar_;
}

void UITabBarController::viewDidLoad() {
  tabBar_ = std::make_shared<UITabBar>();
  view()->addSubview(tabBar_);
}

void UITabBarController::setViewControllersWithTitles(const std::vector<std::shared_ptr<UIViewController>>& controllers,
                                                      const std::vector<std::string>& titles) {
  // The loop ends only as removeFromParentViewController takes each child out of the list.
  while (!childViewControllers().empty()) {
    auto child = childViewControllers().back();
    if (child->isViewLoaded()) child->view()->removeFromSuperview();
    child->removeFromParentViewController();
  }
  for (auto& child : controllers) addChildViewController(child);
  tabBar()->setItemTitles(titles);
  tabBar()->setSelectedIndex(0);
  if (!controllers.empty()) {
    auto content = controllers.front()->view();
    view()->addSubview(content);
    view()->addSubview(tabBar_);  // the bar stays on top
  }
  layoutSubviews();
}

void UITabBarController::layoutSubviews() {
  auto root = view();
  const auto bounds = root->bounds();
  // Outside a window there is no safe area. Example: bounds 390 × 844 and a bottom inset of 34
  // give an 83-point bar at y 761, with children 761 points tall.
  const double bottom = root->window() ? root->safeAreaInsets().bottom : 0;
  const double height = kUITabBarHeight + bottom;
  tabBar_->setFrame({{0, bounds.height() - height}, {bounds.width(), height}});
  for (auto& child : childViewControllers())
    if (child->isViewLoaded()) child->view()->setFrame({{0, 0}, {bounds.width(), bounds.height() - height}});
}

}  // namespace uikit
