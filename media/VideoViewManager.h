#pragma once
// The view manager of the "VideoView" component: one VideoView per instance,
// with the string properties `playerId` and `resizeMode`.
#include "runtime/ViewManager.h"

namespace media {

class VideoViewManager : public runtime::ViewManager {
 public:
  VideoViewManager();
  std::string viewName() override { return "VideoView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
};

}  // namespace media
