#pragma once
// Owns one root view, created on first use.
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

 protected:
  // Subclasses may set their own view here.
  virtual void loadView() {}
  virtual void viewDidLoad() {}

 private:
  std::shared_ptr<UIView> view_;
};

}  // namespace uikit
