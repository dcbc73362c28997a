/*
 * Registers a view manager that makes one Artwork per view instance and sets its `src` from JS.
 * The untyped view handle is cast back to Artwork for the UI layer.
 */
#include "media/RNTArtworkManager.h"

#include "media/Artwork.h"
#include "runtime/ModuleRegistry.h"

namespace media {

RNTArtworkManager::RNTArtworkManager() {
  exportViewProperty<Artwork>("src", [](Artwork& view, const runtime::Value& value) {
    view.setSrc(value.is_string() ? value.get<std::string>() : std::string());
  });
}

std::shared_ptr<void> RNTArtworkManager::createView(runtime::ViewEventSink) { return std::make_shared<Artwork>(); }

std::shared_ptr<uikit::UIView> RNTArtworkManager::uiView(const std::shared_ptr<void>& view) {
  // This is only valid for handles made by createView, because the static cast assumes the pointee
  // is an Artwork.
  return std::static_pointer_cast<Artwork>(view);
}

QUORVI_EXPORT_MODULE(RNTArtworkManager, "", true);

}  // namespace media
