#pragma once
// A view drawn to a PNG picture, as the screen would show it at `width` × `height`
// points (one pixel a point): the view is laid out to that size first.
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/UIView.h"

namespace uikit {

// Snapshots are at most this many points a side.
inline constexpr coregraphics::CGFloat kUIViewSnapshotMaxSide = 4096;

// The PNG bytes; nullopt when a side is not positive, not finite or over the cap.
std::optional<foundation::NSData> UIViewSnapshotPNG(UIView& view, coregraphics::CGFloat width,
                                                    coregraphics::CGFloat height);
// Writes the PNG atomically to <folder>/<name>.png (the folder is made); the path, or nullopt with the error.
std::optional<std::string> UIViewWriteSnapshot(UIView& view, coregraphics::CGFloat width, coregraphics::CGFloat height,
                                               const std::string& folder, const std::string& name,
                                               foundation::ErrorOut error = nullptr);

}  // namespace uikit
