#pragma once
// Owns one root view, created on first use; can hold child controllers and
// present one controller modally over its window.
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

namespace uikit {

class UITabBarController;

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  using Completion = std::function<void()>;
  virtual ~UIViewController() = default;

  std::shared_ptr<UIView> view() {
    if (!view_) {
      if (auto unowned = unownedView_.lock()) return unowned;
      loadView();
      if (!view_) view_ = std::make_shared<UIView>();
      viewDidLoad();
    }
    return view_;
  }
  void setView(std::shared_ptr<UIView> view) {
    view_ = std::move(view);
    unownedView_.reset();
  }
  // A view that the controller shows without holding it: for a view that owns its controller.
  void setUnownedView(const std::shared_ptr<UIView>& view) {
    view_.reset();
    unownedView_ = view;
  }
  bool isViewLoaded() const { return view_ != nullptr || !unownedView_.expired(); }

  // Containment: a child's parent holds it strongly.
  void addChildViewController(const std::shared_ptr<UIViewController>& child);
  void removeFromParentViewController();
  std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
  // The nearest tab-bar controller among this controller and its parents, or null.
  std::shared_ptr<UITabBarController> tabBarController();

  // Presents `controller` over the window of this controller's view, its view filling
  // the window. Refused (false, completion not called) when this controller already
  // presents one, when `controller` is already presented or is this one. The
  // completion runs once the controller is on screen.
  bool presentViewControllerAnimatedCompletion(const std::shared_ptr<UIViewController>& controller, bool animated,
                                               Completion completion = nullptr);
  // Dismisses the controller this one presents, or this one when it is presented;
  // false when neither. The completion runs once it is off screen.
  bool dismissViewControllerAnimatedCompletion(bool animated, Completion completion = nullptr);
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
  // True while the controller is on its way off screen.
  bool isBeingDismissed() const { return beingDismissed_; }

  // The controller's view is about to come on screen (presented, or made a window's
  // root) or to leave it (dismissed, or replaced as root).
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }

 protected:
  // Subclasses may set their own view here.
  virtual void loadView() {}
  virtual void viewDidLoad() {}

 private:
  std::shared_ptr<UIView> view_;
  std::weak_ptr<UIView> unownedView_;
  std::weak_ptr<UIViewController> parent_;
  std::vector<std::shared_ptr<UIViewController>> children_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  bool beingDismissed_ = false;
};

}  // namespace uikit
