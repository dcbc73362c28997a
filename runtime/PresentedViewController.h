#pragma once
// The frontmost view controller that the runtime presents on the key window: the
// key window's root controller, then what each one presents, skipping a
// controller on its way off screen. Main thread only.
#include <memory>

#include "platform/uikit/UIViewController.h"

namespace runtime {

std::shared_ptr<uikit::UIViewController> presentedViewController();

}  // namespace runtime
