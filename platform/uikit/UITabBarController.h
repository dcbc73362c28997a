#pragma once
// A tab bar (a strip of item titles over its background) and the controller that
// shows it along the bottom of its view, above the selected child's view.
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace uikit {

// The bar's own height, above the bottom safe area.
inline constexpr coregraphics::CGFloat kUITabBarHeight = 49;

class UITabBar : public UIView {
 public:
  UITabBar();
  const std::vector<std::string>& itemTitles() const { return titles_; }
  void setItemTitles(std::vector<std::string> titles) { titles_ = std::move(titles); }
  std::size_t selectedIndex() const { return selected_; }
  void setSelectedIndex(std::size_t index) { selected_ = index; }
  // The titles, evenly spaced in the top kUITabBarHeight points.
  void drawRect(const coregraphics::CGRect& rect) override;

 private:
  std::vector<std::string> titles_;
  std::size_t selected_ = 0;
};

class UITabBarController : public UIViewController {
 public:
  std::shared_ptr<UITabBar> tabBar();
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return childViewControllers(); }
  // The children, one tab each, titled in order.
  void setViewControllersWithTitles(const std::vector<std::shared_ptr<UIViewController>>& controllers,
                                    const std::vector<std::string>& titles);
  // Lays the bar out along the bottom of the view (its height grows by the bottom
  // safe area) and the selected child's view above it.
  void layoutSubviews();

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<UITabBar> tabBar_;
};

}  // namespace uikit
