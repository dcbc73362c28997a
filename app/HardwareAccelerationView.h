#pragma once
// "HardwareAccelerationView": a plain container view; its "accelerated" property is
// accepted and ignored.
#include "runtime/ViewManager.h"

class HardwareAccelerationView : public runtime::ViewManager {
 public:
  HardwareAccelerationView();
  std::string viewName() override { return "HardwareAccelerationView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
};
