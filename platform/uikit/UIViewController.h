#pragma once
// Owns one root view, created on first use, and presents other controllers
// modally. Controllers belong to the main thread.
#include <functional>
#include <memory>

#include "platform/uikit/UIView.h"

namespace uikit {

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  virtual ~UIViewController() = default;

  std::shared_ptr<UIView> view() {
    if (!view_) {
      loadView();
      if (!view_) view_ = std::make_shared<UIView>();
      viewDidLoad();
    }
    return view_;
  }
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }
  bool isViewLoaded() const { return view_ != nullptr; }

  // Presents `controller` over this one: it is the presented controller at once,
  // its view covers the presenter's window, and the completion runs on the main
  // queue when the transition ends. Refused (false, no completion) when this
  // controller already presents one, when `controller` is null, is this one, or
  // is already presented.
  bool presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses the controller this one presents, or this one when it presents none.
  // The dismissed controller is "being dismissed" until the main queue ends the
  // transition; then it is gone and the completion runs (also when there was
  // nothing to dismiss).
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
  bool isBeingDismissed() const { return beingDismissed_; }

 protected:
  // Subclasses may set their own view here.
  virtual void loadView() {}
  virtual void viewDidLoad() {}

 private:
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  bool beingDismissed_ = false;
};

}  // namespace uikit
