/*
 * Registers the RNAirView manager. Its exported method checks the tag on the calling thread, then
 * opens the menu on the main queue only while the runtime and the manager are still live.
 */
#include "media/RNAirViewManager.h"

#include <cmath>

#include "media/RNAirView.h"
#include "runtime/Bridge.h"
#include "runtime/ModuleRegistry.h"

namespace media {

RNAirViewManager::RNAirViewManager() {
  exportMethod("updateFromManager", [this](const runtime::Value& args, const std::vector<runtime::Callback>&) {
    const auto& node = runtime::argument(args, 0);
    if (!node.is_number()) return;
    double value = node.get<double>();
    // Only a finite whole number from 1 to 2147483647 fits an int tag, so 3.5, 0 and 2147483648
    // are dropped.
    if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value > 2147483647.0) return;
    int tag = static_cast<int>(value);
    // Captured weakly so that the queued block does not keep the manager alive and does nothing
    // once it is gone.
    std::weak_ptr<runtime::NativeModule> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, tag] {
      auto self = weak.lock();
      auto bridge = self ? self->bridge() : nullptr;
      if (!bridge || !bridge->isValid() || self->isInvalidated()) return;
      // Only a view that a manager of this kind made is an RNAirView.
      auto manager = bridge->viewManagerForTag(tag);
      if (!manager || !std::dynamic_pointer_cast<RNAirViewManager>(manager)) return;
      if (auto view = std::static_pointer_cast<RNAirView>(bridge->viewForTag(tag))) view->showMenu();
    });
  });
}

std::shared_ptr<void> RNAirViewManager::createView(runtime::ViewEventSink) { return std::make_shared<RNAirView>(); }

std::shared_ptr<uikit::UIView> RNAirViewManager::uiView(const std::shared_ptr<void>& view) {
  return std::static_pointer_cast<RNAirView>(view);
}

QUORVI_EXPORT_MODULE(RNAirViewManager, "", true);

}  // namespace media
