/*
 * Keeps two trees of controllers: children are held strongly in their parent's list with a weak
 * link back, and a presented controller is held strongly by its presenter with a weak link back to
 * it. Presenting puts the new controller's view over the presenter's window. Dismissing first
 * dismisses whatever the leaving controller itself presents, then takes its view off and clears
 * both links.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>

#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
  // Null and self are ignored, so a controller never becomes its own child.
  if (!child || child.get() == this) return;
  // Detaching first keeps a controller in at most one parent's list; adding it again to the same
  // parent moves it to the end instead of listing it twice.
  child->removeFromParentViewController();
  child->parent_ = weak_from_this();
  children_.push_back(child);
}

void UIViewController::removeFromParentViewController() {
  auto parent = parent_.lock();
  // The link is cleared before the parent is checked, so a controller whose parent has already
  // gone is left with no stale link.
  parent_.reset();
  if (!parent) return;
  auto& siblings = parent->children_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<UIViewController>& c) { return c.get() == this; }),
                 siblings.end());
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() {
  // The walk starts at this controller, so a tab-bar controller finds itself; it stops at the
  // first controller whose parent link is empty or expired.
  for (std::shared_ptr<UIViewController> c = shared_from_this(); c; c = c->parentViewController())
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(c)) return tabs;
  return nullptr;
}

bool UIViewController::presentViewControllerAnimatedCompletion(const std::shared_ptr<UIViewController>& controller,
                                                               bool animated, Completion completion) {
  if (!controller || controller.get() == this || presented_ || controller->presentingViewController()) return false;
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  controller->viewWillAppear(animated);
  // Checking isViewLoaded first avoids loading the presenter's view just to find its window; with
  // no window, the presentation is still recorded and the completion still runs.
  if (auto window = isViewLoaded() ? view()->window() : nullptr) {
    auto content = controller->view();
    content->setFrame(window->bounds());
    window->addSubview(content);
  }
  if (completion) completion();
  return true;
}

bool UIViewController::dismissViewControllerAnimatedCompletion(bool animated, Completion completion) {
  if (!presented_) {
    auto presenting = presentingViewController();
    // A controller that presents nothing hands the call to its presenter, which dismisses it; with
    // no presenter the result is false and the completion never runs.
    return presenting ? presenting->dismissViewControllerAnimatedCompletion(animated, std::move(completion)) : false;
  }
  auto leaving = presented_;
  // What the leaving controller presents goes with it.
  if (leaving->presented_) leaving->dismissViewControllerAnimatedCompletion(animated);
  leaving->beingDismissed_ = true;
  leaving->viewWillDisappear(animated);
  if (leaving->isViewLoaded()) leaving->view()->removeFromSuperview();
  presented_.reset();
  leaving->presenting_.reset();
  leaving->beingDismissed_ = false;
  if (completion) completion();
  return true;
}

}  // namespace uikit
