#include "runtime/PresentedViewController.h"

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace runtime {

std::shared_ptr<uikit::UIViewController> presentedViewController() {
  auto application = uikit::UIApplication::sharedApplication();
  auto window = application ? application->keyWindow() : nullptr;
  auto controller = window ? window->rootViewController() : nullptr;
  // Presentation chains are short; the bound keeps a cycle from hanging the main thread.
  for (int depth = 0; controller && depth < 64; ++depth) {
    auto next = controller->presentedViewController();
    if (!next || next->isBeingDismissed()) break;
    controller = next;
  }
  return controller;
}

}  // namespace runtime
