#pragma once
// A rectangle in its superview with subviews and a background colour. Views
// belong to the main thread. A view asked for a new layout lays its subviews out
// in one pass on the main queue (or at once with layoutIfNeeded); a new size asks
// for one too.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"

namespace coregraphics {
class CGContext;
}

namespace uikit {

class UIWindow;

// Views and windows change only on the main thread: anywhere else this ends the process.
void requireMainQueue(const char* what);

struct UIEdgeInsets {
  coregraphics::CGFloat top = 0;
  coregraphics::CGFloat left = 0;
  coregraphics::CGFloat bottom = 0;
  coregraphics::CGFloat right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

// Which of a view's margins and sizes follow its superview when that one is
// resized. A change of the superview's width (or height) is shared among the
// flexible parts in proportion to their sizes, equally when those are all zero.
using UIViewAutoresizing = unsigned;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1u << 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1u << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 1u << 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 1u << 3;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1u << 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 1u << 5;

// How a view fits its content into its bounds.
enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  UIView() = default;
  explicit UIView(coregraphics::CGRect frame) : frame_(frame) {}
  virtual ~UIView() = default;

  // The rectangle in the superview's bounds coordinates.
  coregraphics::CGRect frame() const { return frame_; }
  void setFrame(coregraphics::CGRect frame);
  // The view's own coordinates: its size, at its own origin ((0, 0) unless set);
  // subviews' frames are in these coordinates, so a shifted origin scrolls them.
  coregraphics::CGRect bounds() const { return coregraphics::CGRect{boundsOrigin_, frame_.size}; }
  // A new size keeps the centre in place.
  void setBounds(coregraphics::CGRect bounds);
  // The frame's midpoint, in the superview's coordinates; moving it keeps the size.
  coregraphics::CGPoint center() const;
  void setCenter(coregraphics::CGPoint center);
  UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(UIViewAutoresizing mask) { autoresizingMask_ = mask; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }

  std::optional<coregraphics::CGColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<coregraphics::CGColor> color) { backgroundColor_ = color; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // 0 (clear) to 1 (opaque); the view and its subviews are blended once at this alpha.
  coregraphics::CGFloat alpha() const { return alpha_; }
  void setAlpha(coregraphics::CGFloat alpha);
  // Subviews and content outside the bounds are cut off when drawn.
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Moves the view from its old superview to the top of this one. A view that changes
  // window hears didMoveToWindow, with each of its subviews, then didMoveToSuperview.
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  virtual void didMoveToWindow() {}
  virtual void didMoveToSuperview() {}

  void setNeedsLayout();
  // Lays the view and then its subviews out when they asked for it.
  void layoutIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  // Where a view places its subviews; the default leaves them alone.
  virtual void layoutSubviews() {}


  // The window the view is in (itself when it is one), or null; null too for a view
  // that no shared pointer owns.
  std::shared_ptr<UIWindow> window();
  // The rectangle in the coordinates of the view's window (its own when it has none).
  coregraphics::CGRect frameInWindow() const;
  // The part of the window's safe-area insets that overlaps the view; zero outside a window.
  virtual UIEdgeInsets safeAreaInsets();

  // Draws the view's own content (not its background or subviews) into the current
  // image context, in the view's coordinates. Plain views draw nothing.
  virtual void drawRect(const coregraphics::CGRect& rect);
  // Draws the view and its visible subviews into `rect` of the current image context,
  // scaled from the bounds. False when there is no context or the view has no size.
  bool drawViewHierarchyInRectAfterScreenUpdates(const coregraphics::CGRect& rect, bool afterUpdates);

 private:
  void detach();
  void resizeSubviews(coregraphics::CGSize oldSize);
  // didMoveToWindow for this view and its subviews, but not windows among them.
  void notifyWindowChange();

  bool needsLayout_ = false;
  bool layoutScheduled_ = false;
  coregraphics::CGRect frame_{};
  coregraphics::CGPoint boundsOrigin_{};
  UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
  int tag_ = 0;
  std::optional<std::string> accessibilityLabel_;
  std::optional<coregraphics::CGColor> backgroundColor_;
  bool hidden_ = false;
  coregraphics::CGFloat alpha_ = 1;
  bool clipsToBounds_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

}  // namespace uikit
