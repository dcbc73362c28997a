#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/coregraphics/CGContext.h"
#include "platform/dispatch/Queue.h"

namespace uikit {

void UIView::setFrame(coregraphics::CGRect frame) {
  bool resized = frame.size.width != frame_.size.width || frame.size.height != frame_.size.height;
  frame_ = frame;
  if (resized) setNeedsLayout();
}

void UIView::setNeedsLayout() {
  needsLayout_ = true;
  if (layoutScheduled_) return;
  std::weak_ptr<UIView> weak = weak_from_this();
  // A view not yet held by anyone is laid out when it next is asked to.
  if (weak.expired()) return;
  layoutScheduled_ = true;
  dispatch::Queue::main()->async([weak] {
    if (auto view = weak.lock()) {
      view->layoutScheduled_ = false;
      view->layoutIfNeeded();
    }
  });
}

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    needsLayout_ = false;
    layoutSubviews();
  }
  // A copy: layout may change the subviews.
  auto children = subviews_;
  for (auto& child : children) child->layoutIfNeeded();
}

void UIView::drawInContext(coregraphics::CGContext& context) const {
  if (!backgroundColor_) return;
  context.setFillColor(*backgroundColor_);
  context.fillRect(bounds());
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
}

void UIView::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<UIView>& v) { return v.get() == this; }),
                 siblings.end());
}

}  // namespace uikit
