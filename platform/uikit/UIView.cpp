#include "platform/uikit/UIView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cairo.h>

#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {

// Views nested deeper than this are not drawn: the tree is the bundle's to build.
constexpr int kMaxDrawDepth = 64;

void drawTree(UIView& view, coregraphics::CGContext& context, int depth) {
  if (view.isHidden() || depth > kMaxDrawDepth || view.alpha() <= 0) return;
  const auto bounds = view.bounds();
  context.saveGState();
  // A translucent view is drawn whole into a group, then laid down once at its alpha.
  cairo_t* cr = view.alpha() < 1 ? context.cairoContext() : nullptr;
  if (cr) cairo_push_group(cr);
  // Content and subviews are placed in the bounds' coordinates.
  if (bounds.origin.x != 0 || bounds.origin.y != 0) context.translateCTM(-bounds.origin.x, -bounds.origin.y);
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
  if (cr) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, view.alpha());
  }
  context.restoreGState();
}

// One axis of a subview: its leading margin, its extent and its trailing margin
// share the change of the superview's extent among the flexible ones.
void autoresizeAxis(double parentOld, double parentNew, double& start, double& extent, bool flexStart,
                    bool flexExtent, bool flexEnd) {
  const double delta = parentNew - parentOld;
  if (delta == 0 || !(flexStart || flexExtent || flexEnd)) return;
  const double end = parentOld - start - extent;
  double parts[3] = {flexStart ? std::max(0.0, start) : 0, flexExtent ? std::max(0.0, extent) : 0,
                     flexEnd ? std::max(0.0, end) : 0};
  double total = parts[0] + parts[1] + parts[2];
  if (!(total > 0)) {
    const double count = double(flexStart) + double(flexExtent) + double(flexEnd);
    parts[0] = flexStart ? 1 : 0;
    parts[1] = flexExtent ? 1 : 0;
    parts[2] = flexEnd ? 1 : 0;
    total = count;
  }
  start += delta * parts[0] / total;
  extent = std::max(0.0, extent + delta * parts[1] / total);
}

}  // namespace

void requireMainQueue(const char* what) {
  // Work of another queue that changes a view tree races the main thread, which draws
  // and lays it out: stop here rather than corrupt it. Code outside any queue (set-up
  // before the loop runs) is the main thread's.
  auto* current = dispatch::currentQueue();
  if (!current || current->kind() == dispatch::Queue::Kind::Main) return;
  std::fprintf(stderr, "UIKit: %s called off the main thread, on queue \"%s\"\n", what, current->label().c_str());
  std::abort();
}

void UIView::setAlpha(coregraphics::CGFloat alpha) {
  alpha_ = std::isnan(alpha) ? 1 : std::clamp<coregraphics::CGFloat>(alpha, 0, 1);
}

void UIView::setFrame(coregraphics::CGRect frame) {
  const auto oldSize = frame_.size;
  bool resized = frame.size.width != frame_.size.width || frame.size.height != frame_.size.height;
  frame_ = frame;
  if (resized) {
    resizeSubviews(oldSize);
    setNeedsLayout();
  }
}

void UIView::setBounds(coregraphics::CGRect bounds) {
  boundsOrigin_ = bounds.origin;
  if (bounds.size == frame_.size) return;
  const auto middle = center();
  setFrame(coregraphics::CGRect{{middle.x - bounds.size.width / 2, middle.y - bounds.size.height / 2}, bounds.size});
}

coregraphics::CGPoint UIView::center() const {
  return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void UIView::setCenter(coregraphics::CGPoint center) {
  frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void UIView::resizeSubviews(coregraphics::CGSize oldSize) {
  auto children = subviews_;
  for (auto& child : children) {
    const auto mask = child->autoresizingMask_;
    if (mask == UIViewAutoresizingNone) continue;
    // Margins are measured inside the bounds, wherever their origin lies.
    auto f = child->frame_.standardized();
    f.origin.x -= boundsOrigin_.x;
    f.origin.y -= boundsOrigin_.y;
    autoresizeAxis(std::fabs(oldSize.width), std::fabs(frame_.size.width), f.origin.x, f.size.width,
                   mask & UIViewAutoresizingFlexibleLeftMargin, mask & UIViewAutoresizingFlexibleWidth,
                   mask & UIViewAutoresizingFlexibleRightMargin);
    autoresizeAxis(std::fabs(oldSize.height), std::fabs(frame_.size.height), f.origin.y, f.size.height,
                   mask & UIViewAutoresizingFlexibleTopMargin, mask & UIViewAutoresizingFlexibleHeight,
                   mask & UIViewAutoresizingFlexibleBottomMargin);
    f.origin.x += boundsOrigin_.x;
    f.origin.y += boundsOrigin_.y;
    child->setFrame(f);
  }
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
  requireMainQueue("addSubview");
  if (!view || view.get() == this) return;
  auto oldWindow = view->window();
  view->detach();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
  if (view->window() != oldWindow) view->notifyWindowChange();
  view->didMoveToSuperview();
}

void UIView::removeFromSuperview() {
  requireMainQueue("removeFromSuperview");
  // The superview may hold the last reference.
  auto self = weak_from_this().lock();
  if (!superview_.lock()) return;
  auto oldWindow = window();
  detach();
  if (window() != oldWindow) notifyWindowChange();
  didMoveToSuperview();
}

void UIView::detach() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<UIView>& v) { return v.get() == this; }),
                 siblings.end());
}

void UIView::notifyWindowChange() {
  didMoveToWindow();
  // A copy: a view may rearrange its subviews when it hears of its window.
  auto children = subviews_;
  for (auto& child : children)
    if (!dynamic_cast<UIWindow*>(child.get()) && child->superview().get() == this) child->notifyWindowChange();
}

std::shared_ptr<UIWindow> UIView::window() {
  for (std::shared_ptr<UIView> v = weak_from_this().lock(); v; v = v->superview())
    if (auto window = std::dynamic_pointer_cast<UIWindow>(v)) return window;
  return nullptr;
}

coregraphics::CGRect UIView::frameInWindow() const {
  coregraphics::CGRect rect = frame_.standardized();
  for (auto parent = superview(); parent; parent = parent->superview()) {
    rect.origin.x -= parent->bounds().origin.x;
    rect.origin.y -= parent->bounds().origin.y;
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
