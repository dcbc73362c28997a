#pragma once
// The view manager of "RNTArtwork": one Artwork per instance, with the string
// property `src` (another kind of value clears it).
#include "platform/uikit/UIView.h"
#include "runtime/ViewManager.h"

namespace media {

class RNTArtworkManager : public runtime::ViewManager {
 public:
  RNTArtworkManager();
  std::string viewName() override { return "RNTArtwork"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
};

}  // namespace media
