#pragma once
// The view manager of "RNAirView". Its method updateFromManager(node, count)
// opens the menu of the RNAirView with tag `node` on the main queue; a tag that
// names nothing or a view of another kind, or a runtime that is gone, does nothing.
// `count` is not used.
#include "platform/uikit/UIView.h"
#include "runtime/ViewManager.h"

namespace media {

class RNAirViewManager : public runtime::ViewManager {
 public:
  RNAirViewManager();
  std::string viewName() override { return "RNAirView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
};

}  // namespace media
