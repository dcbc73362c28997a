/*
 * Mounts the component when the view enters a window and unmounts it when the view leaves, holding
 * a root tag only while mounted.
 */
#include "runtime/RootView.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NSLog.h"
#include "runtime/Bridge.h"

namespace runtime {

RootView::~RootView() {
  if (!rootTag_) return;
  if (auto runtimeBridge = bridge())
    dispatch::runOnMain([runtimeBridge, tag = rootTag_] { runtimeBridge->unmountComponent(tag); });
}

void RootView::didMoveToWindow() {
  auto runtimeBridge = bridge();
  if (window()) {
    if (rootTag_) return;
    if (!runtimeBridge || !runtimeBridge->isValid()) {
      foundation::NSLog("The root view of " + moduleName_ + " has no runtime; nothing runs in it");
      return;
    }
    rootTag_ = runtimeBridge->runComponent(std::static_pointer_cast<RootView>(shared_from_this()));
  } else if (rootTag_) {
    if (runtimeBridge) runtimeBridge->unmountComponent(rootTag_);
    // Zeroed so a later return to a window mounts again.
    rootTag_ = 0;
  }
}

}  // namespace runtime
