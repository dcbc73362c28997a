/*
 * Registers the module and gives each view a bare UIView, whose "accelerated" setter discards its
 * value.
 */
#include "app/HardwareAccelerationView.h"

#include "platform/uikit/UIView.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(HardwareAccelerationView, "HardwareAccelerationView", true);

HardwareAccelerationView::HardwareAccelerationView() {
  exportViewProperty<uikit::UIView>("accelerated", [](uikit::UIView&, const runtime::Value&) {});
}

std::shared_ptr<void> HardwareAccelerationView::createView(runtime::ViewEventSink) {
  return std::make_shared<uikit::UIView>();
}

std::shared_ptr<uikit::UIView> HardwareAccelerationView::uiView(const std::shared_ptr<void>& view) {
  // Assumes the pointer came from createView, which only ever makes UIView objects.
  return std::static_pointer_cast<uikit::UIView>(view);
}
