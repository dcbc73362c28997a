#pragma once
// A control: a view with actions registered per control event. Sending control
// events runs every action registered for any of them, in registration order. A
// disabled or hidden control does not take the user's touches.
#include <functional>
#include <vector>

#include "platform/uikit/UIView.h"

namespace uikit {

using UIControlEvents = unsigned long;
inline constexpr UIControlEvents UIControlEventTouchDown = 1ul << 0;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1ul << 6;
inline constexpr UIControlEvents UIControlEventValueChanged = 1ul << 12;

class UIControl : public UIView {
 public:
  using Action = std::function<void()>;
  using UIView::UIView;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  void addActionForControlEvents(Action action, UIControlEvents events);
  void sendActionsForControlEvents(UIControlEvents events);

  // The user lifts a finger inside the control: touch-up-inside actions run when it
  // is enabled and neither it nor a superview is hidden. Answers whether they ran.
  bool userTouchUpInside();

 private:
  bool enabled_ = true;
  std::vector<std::pair<UIControlEvents, Action>> actions_;
};

}  // namespace uikit
