#pragma once
// A rectangle in its superview with subviews and a background colour. Views
// belong to the main thread. A view asked for a new layout lays its subviews out
// in one pass on the main queue (or at once with layoutIfNeeded); a new size asks
// for one too.
#include <memory>
#include <optional>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"

namespace coregraphics {
class CGContext;
}

namespace uikit {

class UIWindow;

struct UIEdgeInsets {
  coregraphics::CGFloat top = 0;
  coregraphics::CGFloat left = 0;
  coregraphics::CGFloat bottom = 0;
  coregraphics::CGFloat right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

// How a view fits its content into its bounds.
enum class UIViewContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  UIView() = default;
  explicit UIView(coregraphics::CGRect frame) : frame_(frame) {}
  virtual ~UIView() = default;

  coregraphics::CGRect frame() const { return frame_; }
  void setFrame(coregraphics::CGRect frame);
  // The view's own coordinates: its size at the origin.
  coregraphics::CGRect bounds() const { return coregraphics::CGRect{{0, 0}, frame_.size}; }

  std::optional<coregraphics::CGColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<coregraphics::CGColor> color) { backgroundColor_ = color; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // Subviews and content outside the bounds are cut off when drawn.
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Moves the view from its old superview to the top of this one.
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();

  void setNeedsLayout();
  // Lays the view and then its subviews out when they asked for it.
  void layoutIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  // Where a view places its subviews; the default leaves them alone.
  virtual void layoutSubviews() {}


  // The window the view is in (itself when it is one), or null.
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
  bool needsLayout_ = false;
  bool layoutScheduled_ = false;
  coregraphics::CGRect frame_{};
  std::optional<coregraphics::CGColor> backgroundColor_;
  bool hidden_ = false;
  bool clipsToBounds_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

}  // namespace uikit
