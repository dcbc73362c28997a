#include "platform/uikit/UIViewController.h"

#include "platform/dispatch/Queue.h"

namespace uikit {
namespace {
// The topmost view of the presenter's tree: its window when it is on screen.
std::shared_ptr<UIView> rootOf(std::shared_ptr<UIView> view) {
  while (view && view->superview()) view = view->superview();
  return view;
}
}  // namespace

bool UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool,
                                             std::function<void()> completion) {
  if (!controller || controller.get() == this || presented_ || controller->presentingViewController() ||
      controller->beingDismissed_)
    return false;
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  if (isViewLoaded())
    if (auto root = rootOf(view_)) {
      auto content = controller->view();
      content->setFrame(root->bounds());
      root->addSubview(content);
    }
  if (completion) dispatch::Queue::main()->async(std::move(completion));
  return true;
}

void UIViewController::dismissViewController(bool, std::function<void()> completion) {
  std::shared_ptr<UIViewController> presenter;
  std::shared_ptr<UIViewController> dismissed;
  if (presented_) {
    presenter = shared_from_this();
    dismissed = presented_;
  } else if (auto presenting = presenting_.lock()) {
    presenter = presenting;
    dismissed = shared_from_this();
  }
  if (!dismissed || dismissed->beingDismissed_) {
    if (completion) dispatch::Queue::main()->async(std::move(completion));
    return;
  }
  dismissed->beingDismissed_ = true;
  dispatch::Queue::main()->async([presenter, dismissed, completion = std::move(completion)] {
    dismissed->beingDismissed_ = false;
    // Whatever the dismissed controller presented goes with it.
    for (auto c = dismissed; c; c = c->presented_)
      if (c->isViewLoaded()) c->view_->removeFromSuperview();
    if (presenter->presented_ == dismissed) presenter->presented_.reset();
    dismissed->presenting_.reset();
    if (completion) completion();
  });
}

}  // namespace uikit
