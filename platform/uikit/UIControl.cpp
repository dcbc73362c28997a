/*
 * Stores (event mask, action) pairs and runs the matching ones when events are sent;
 * userTouchUpInside sends touch-up-inside after checking that the control can take touches.
 */
#include "platform/uikit/UIControl.h"

namespace uikit {

void UIControl::addActionForControlEvents(Action action, UIControlEvents events) {
  // An empty action or a zero mask is dropped.
  if (action && events) actions_.emplace_back(events, std::move(action));
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // A copy: an action may add others.
  auto actions = actions_;
  for (auto& [mask, action] : actions)
    if (mask & events) action();
}

bool UIControl::userTouchUpInside() {
  if (!enabled_) return false;
  for (const UIView* v = this; v; v = v->superview().get())
    if (v->isHidden()) return false;
  sendActionsForControlEvents(UIControlEventTouchUpInside);
  return true;
}

}  // namespace uikit
