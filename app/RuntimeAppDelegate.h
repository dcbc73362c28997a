#pragma once
// The runtime's base application delegate: the phone window and the runtime
// instance that the delegate owns, and its answers as the runtime's delegate.
#include <memory>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/Bridge.h"

class RuntimeAppDelegate : public uikit::UIResponder,
                           public uikit::UIApplicationDelegate,
                           public runtime::BridgeDelegate {
 public:
  // Both belong to the main thread.
  std::shared_ptr<uikit::UIWindow> window;
  std::shared_ptr<runtime::Bridge> bridge;

  std::shared_ptr<uikit::UIWindow> applicationWindow() const override { return window; }
};
