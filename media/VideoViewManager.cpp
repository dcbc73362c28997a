#include "media/VideoViewManager.h"

#include "media/VideoView.h"
#include "runtime/ModuleRegistry.h"

namespace media {
namespace {
// The bundle's value as a string, as the runtime converts it; null and other kinds give none.
std::optional<std::string> stringValue(const runtime::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}
}  // namespace

VideoViewManager::VideoViewManager() {
  exportViewProperty<VideoView>("playerId", [](VideoView& view, const runtime::Value& value) {
    view.setPlayerId(stringValue(value));
  });
  exportViewProperty<VideoView>("resizeMode", [](VideoView& view, const runtime::Value& value) {
    view.setResizeMode(stringValue(value));
  });
}

std::shared_ptr<void> VideoViewManager::createView(runtime::ViewEventSink) { return VideoView::create(); }

QUORVI_EXPORT_MODULE(VideoViewManager, "", true);

}  // namespace media
