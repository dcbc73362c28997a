/*
 * Resizes a view, draws its hierarchy into a fresh image context at one pixel a point and encodes
 * the image as PNG. The writer builds on that: it reports a failed snapshot as an error, makes the
 * folder, then writes the bytes atomically.
 */
#include "platform/uikit/UIViewSnapshot.h"

#include <cmath>

#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

namespace uikit {

std::optional<foundation::NSData> UIViewSnapshotPNG(UIView& view, coregraphics::CGFloat width,
                                                    coregraphics::CGFloat height) {
  // Sides from 1 to 4096 inclusive pass; 0.5, NaN and infinity are refused before the view is
  // touched.
  auto valid = [](coregraphics::CGFloat v) { return std::isfinite(v) && v >= 1 && v <= kUIViewSnapshotMaxSide; };
  if (!valid(width) || !valid(height)) return std::nullopt;
  // The origin is kept and only the size changes; the view keeps that size after the call returns.
  view.setFrame({view.frame().origin, {width, height}});
  // Not opaque, at scale 1, so a 390 × 844 request gives a 390 × 844 pixel image.
  UIGraphicsBeginImageContextWithOptions({width, height}, false, 1);
  view.drawViewHierarchyInRectAfterScreenUpdates(view.bounds(), true);
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  // The image is taken before the context ends, so it outlives the context.
  UIGraphicsEndImageContext();
  return UIImagePNGRepresentation(image);
}

std::optional<std::string> UIViewWriteSnapshot(UIView& view, coregraphics::CGFloat width, coregraphics::CGFloat height,
                                               const std::string& folder, const std::string& name,
                                               foundation::ErrorOut error) {
  auto png = UIViewSnapshotPNG(view, width, height);
  // Any empty result from the snapshot, whether from the size check or from the encoding, is
  // reported as the same code-1 error.
  if (!png) {
    foundation::setError(error, foundation::NSError::make("UIKitErrorDomain", 1, "the view cannot be drawn at that size"));
    return std::nullopt;
  }
  auto& files = foundation::NSFileManager::defaultManager();
  // On failure the error comes from the file manager, not from this function.
  if (!files.createDirectoryAtPath(folder, true, error)) return std::nullopt;
  // The name is used as given: folder "out" and name "home" give "out/home.png".
  const std::string path = folder + "/" + name + ".png";
  if (!foundation::NSFileManager::writeAtomically(path, png->data(), png->size(), error)) return std::nullopt;
  return path;
}

}  // namespace uikit
