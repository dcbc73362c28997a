#pragma once
// A button: a control with a title-less face.
#include "platform/uikit/UIControl.h"

namespace uikit {

class UIButton : public UIControl {
 public:
  using UIControl::UIControl;
};

}  // namespace uikit
