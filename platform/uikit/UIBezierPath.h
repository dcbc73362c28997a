#pragma once
// A rectangle or rounded rectangle that can clip or fill the current image context.
#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

using coregraphics::CGFloat;
using coregraphics::CGRect;

class UIBezierPath {
 public:
  static UIBezierPath bezierPathWithRect(const CGRect& rect) { return UIBezierPath(rect, 0); }
  // The radius is limited to half of the shorter side.
  static UIBezierPath bezierPathWithRoundedRectCornerRadius(const CGRect& rect, CGFloat cornerRadius) {
    return UIBezierPath(rect, cornerRadius);
  }

  const CGRect& bounds() const { return rect_; }
  CGFloat cornerRadius() const { return radius_; }

  // Intersects the current context's clip with the path (no context: nothing happens).
  void addClip() const;
  // Fills the path with the current context's fill colour.
  void fill() const;

 private:
  UIBezierPath(const CGRect& rect, CGFloat radius) : rect_(rect), radius_(radius) {}
  CGRect rect_;
  CGFloat radius_;
};

}  // namespace uikit
