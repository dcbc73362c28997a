#pragma once
// An image: a bitmap and the scale at which its pixels map to points.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/coregraphics/CGImage.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/ImageThumbnail.h"
#include "platform/uikit/UITraitCollection.h"

namespace uikit {

using coregraphics::CGFloat;
using coregraphics::CGImageRef;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using coregraphics::CGSize;
using foundation::NSData;

inline constexpr const char* UIImageErrorDomain = "UIImageErrorDomain";
enum UIImageErrorCode : long long {
  UIImageErrorUnknownFormat = 1,  // not PNG, JPEG, WebP, GIF, BMP or TIFF
  UIImageErrorTooLarge = 2,       // more pixels than the cap allows
  UIImageErrorCorrupt = 3,        // truncated or damaged data
  UIImageErrorUnreadable = 4,     // the file could not be read
};

// How an image is drawn: as its own colours, or as a template whose shape (alpha)
// takes the tint colour of the view that shows it. Automatic is drawn as original
// unless the place that shows it treats its images as templates.
enum class UIImageRenderingMode : long { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };

// Images above 50 megapixels are refused before any pixel memory is taken.
inline constexpr std::size_t kUIImageDefaultMaxPixels = 50'000'000;

struct UIImageDecodingOptions {
  CGFloat scale = 1;
  std::size_t maxPixels = kUIImageDefaultMaxPixels;
  // A GIF or an animated WebP gives all its frames (the cap counts them all), not only the first.
  bool animated = false;
};

// A picture decoded at a reduced size (see ImageThumbnail.h), never holding its full-size
// pixels, except for GIF, animated WebP, BMP and TIFF, which are decoded whole within
// `maxWholeDecodePixels`.
struct UIImageThumbnailOptions {
  codec::ThumbnailSize size;
  std::size_t maxSourcePixels = kUIImageDefaultMaxPixels;  // the image's own pixels
  std::size_t maxWholeDecodePixels = kUIImageDefaultMaxPixels;
  CGFloat scale = 1;
};

class UIImage {
 public:
  // An empty image: no bitmap, size 0 × 0.
  UIImage() = default;
  UIImage(CGImageRef cgImage, CGFloat scale);

  // Decodes PNG, JPEG, WebP, GIF, BMP or TIFF bytes, upright as their orientation tag says;
  // null when they are not a whole image of one of these.
  static std::shared_ptr<UIImage> imageWithData(const NSData& data, const UIImageDecodingOptions& options = {},
                                                foundation::ErrorOut error = nullptr);
  // As imageWithData, at the reduced size.
  static std::shared_ptr<UIImage> thumbnailWithData(const NSData& data, const UIImageThumbnailOptions& options,
                                                    foundation::ErrorOut error = nullptr);
  // As imageWithData; a name ending in "@2x" or "@3x" before the extension gives that scale.
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path,
                                                          std::size_t maxPixels = kUIImageDefaultMaxPixels,
                                                          foundation::ErrorOut error = nullptr);
  // Looks `name` up among the application's image assets: the folder "Assets" of the main
  // bundle, with files <name>[@<n>x].<png|jpg|jpeg|webp>, the screen's scale preferred.
  // A name with an extension only matches that extension. An absolute path names a file.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  // As imageNamed, for these traits: in the dark style "<name>~dark" comes first, in the light
  // style "<name>~light", each falling back to the plain "<name>" (the unspecified style takes the
  // plain one, else "~light"); a display scale, when given, is preferred over the screen's.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name, const UITraitCollection& traits);
  // Null without a bitmap; a scale that is not positive counts as 1.
  static std::shared_ptr<UIImage> imageWithCGImage(CGImageRef cgImage, CGFloat scale = 1);

  // An animated picture: frames of one size, each shown for its duration in seconds; its
  // own bitmap is the first frame's. Null without frames or when the counts differ.
  static std::shared_ptr<UIImage> animatedImageWithImagesDurations(std::vector<std::shared_ptr<UIImage>> images,
                                                                   std::vector<double> durations);
  // The frames of an animated picture; empty for a still one.
  const std::vector<std::shared_ptr<UIImage>>& images() const { return images_; }
  const std::vector<double>& frameDurations() const { return durations_; }

  // The same picture (bitmap, scale and frames shared) with another rendering mode.
  std::shared_ptr<UIImage> imageWithRenderingMode(UIImageRenderingMode mode) const;
  UIImageRenderingMode renderingMode() const { return renderingMode_; }

  // In points: the bitmap's pixels divided by the scale.
  CGSize size() const;
  CGFloat scale() const { return scale_; }
  const CGImageRef& CGImage() const { return cgImage_; }

  // Draw into the current image context (none: nothing happens).
  void drawInRect(const CGRect& rect) const;
  void drawAtPoint(const CGPoint& point) const;

 private:
  CGImageRef cgImage_;
  CGFloat scale_ = 1;
  std::vector<std::shared_ptr<UIImage>> images_;
  std::vector<double> durations_;
  UIImageRenderingMode renderingMode_ = UIImageRenderingMode::Automatic;
};

// PNG bytes of the image, with its alpha; nullopt without a bitmap.
std::optional<NSData> UIImagePNGRepresentation(const UIImage& image);
std::optional<NSData> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image);
// JPEG bytes; quality 0..1 (values outside are limited to it). Transparent parts come out
// as if drawn over black. Nullopt without a bitmap.
std::optional<NSData> UIImageJPEGRepresentation(const UIImage& image, CGFloat compressionQuality);
std::optional<NSData> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality);

}  // namespace uikit
