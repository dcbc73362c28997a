#pragma once
// A rectangle in its superview with subviews and a background colour. Views
// belong to the main thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIGeometry.h"

namespace uikit {

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  UIView() = default;
  explicit UIView(coregraphics::CGRect frame) : frame_(frame) {}
  virtual ~UIView() = default;

  coregraphics::CGRect frame() const { return frame_; }
  void setFrame(coregraphics::CGRect frame) { frame_ = frame; }
  // The view's own coordinates: its size at the origin.
  coregraphics::CGRect bounds() const { return coregraphics::CGRect{{0, 0}, frame_.size}; }

  std::optional<coregraphics::CGColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<coregraphics::CGColor> color) { backgroundColor_ = color; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // The part of the view that bars and rounded corners leave free; the system sets a window's.
  UIEdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
  void setSafeAreaInsets(UIEdgeInsets insets) { safeAreaInsets_ = insets; }

  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // Moves the view from its old superview to the top of this one.
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();

 private:
  coregraphics::CGRect frame_{};
  std::optional<coregraphics::CGColor> backgroundColor_;
  bool hidden_ = false;
  UIEdgeInsets safeAreaInsets_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

}  // namespace uikit
