#pragma once
// A button: a view with actions registered per control event. Sending control
// events runs every action registered for any of them, in registration order.
#include <functional>
#include <vector>

#include "platform/uikit/UIView.h"

namespace uikit {

using UIControlEvents = unsigned long;
inline constexpr UIControlEvents UIControlEventTouchDown = 1ul << 0;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1ul << 6;
inline constexpr UIControlEvents UIControlEventValueChanged = 1ul << 12;

class UIButton : public UIView {
 public:
  using Action = std::function<void()>;
  using UIView::UIView;

  void addActionForControlEvents(Action action, UIControlEvents events);
  void sendActionsForControlEvents(UIControlEvents events);

 private:
  std::vector<std::pair<UIControlEvents, Action>> actions_;
};

}  // namespace uikit
