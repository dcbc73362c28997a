#include "platform/uikit/UIButton.h"

namespace uikit {

void UIButton::addActionForControlEvents(Action action, UIControlEvents events) {
  if (action && events) actions_.emplace_back(events, std::move(action));
}

void UIButton::sendActionsForControlEvents(UIControlEvents events) {
  // A copy: an action may add others.
  auto actions = actions_;
  for (auto& [mask, action] : actions)
    if (mask & events) action();
}

}  // namespace uikit
