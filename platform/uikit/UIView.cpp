#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {

// Views nested deeper than this are not drawn: the tree is the bundle's to build.
constexpr int kMaxDrawDepth = 64;

void drawTree(UIView& view, coregraphics::CGContext& context, int depth) {
  if (view.isHidden() || depth > kMaxDrawDepth) return;
  const auto bounds = view.bounds();
  context.saveGState();
  if (view.clipsToBounds()) {
    context.addRect(bounds);
    context.clip();
  }
  if (auto color = view.backgroundColor()) {
    context.setFillColor(*color);
    context.fillRect(bounds);
  }
  view.drawRect(bounds);
  for (auto& child : view.subviews()) {
    context.saveGState();
    context.translateCTM(child->frame().minX(), child->frame().minY());
    drawTree(*child, context, depth + 1);
    context.restoreGState();
  }
  context.restoreGState();
}

}  // namespace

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

std::shared_ptr<UIWindow> UIView::window() {
  for (std::shared_ptr<UIView> v = shared_from_this(); v; v = v->superview())
    if (auto window = std::dynamic_pointer_cast<UIWindow>(v)) return window;
  return nullptr;
}

coregraphics::CGRect UIView::frameInWindow() const {
  coregraphics::CGRect rect = frame_.standardized();
  for (auto parent = superview(); parent; parent = parent->superview()) {
    if (dynamic_cast<UIWindow*>(parent.get())) break;
    rect.origin.x += parent->frame().minX();
    rect.origin.y += parent->frame().minY();
  }
  if (dynamic_cast<const UIWindow*>(this)) rect.origin = {0, 0};
  return rect;
}

UIEdgeInsets UIView::safeAreaInsets() {
  auto w = window();
  if (!w) return {};
  const UIEdgeInsets outer = w->windowSafeAreaInsets();
  const auto frame = frameInWindow();
  const auto size = w->bounds().size;
  auto overlap = [](coregraphics::CGFloat inset, coregraphics::CGFloat distance, coregraphics::CGFloat extent) {
    return std::clamp(inset - distance, 0.0, std::max(0.0, extent));
  };
  return UIEdgeInsets{overlap(outer.top, frame.minY(), frame.height()),
                      overlap(outer.left, frame.minX(), frame.width()),
                      overlap(outer.bottom, size.height - frame.maxY(), frame.height()),
                      overlap(outer.right, size.width - frame.maxX(), frame.width())};
}

void UIView::drawRect(const coregraphics::CGRect&) {}

bool UIView::drawViewHierarchyInRectAfterScreenUpdates(const coregraphics::CGRect& rect, bool afterUpdates) {
  // After the screen's updates: a layout pass still pending is applied first.
  if (afterUpdates) layoutIfNeeded();
  auto context = UIGraphicsGetCurrentContext();
  const auto bounds = this->bounds();
  if (!context || bounds.isEmpty() || rect.isEmpty()) return false;
  context->saveGState();
  const auto r = rect.standardized();
  context->translateCTM(r.origin.x, r.origin.y);
  context->scaleCTM(r.width() / bounds.width(), r.height() / bounds.height());
  drawTree(*this, *context, 0);
  context->restoreGState();
  return true;
}

}  // namespace uikit
