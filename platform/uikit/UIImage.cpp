/*
 * Builds images from bitmaps, encoded bytes, files and named assets, and encodes them back to PNG
 * or JPEG. Decoding goes through the codec under the caller's pixel limit. Files take their scale
 * from an @Nx suffix on their stem, and imageNamed turns a name and traits into candidate asset
 * paths, loading the first one that decodes. Size and drawing work in points: pixels divided by
 * the image's scale.
 */
#include "platform/uikit/UIImage.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/foundation/NSBundle.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIScreen.h"

namespace uikit {
namespace {

// The order here is the order in which extensions are tried for each name variant.
const char* const kExtensions[] = {"png", "jpg", "jpeg", "webp"};

CGFloat validScale(CGFloat scale) { return scale > 0 && std::isfinite(scale) ? scale : 1; }

// "name@2x" → 2; no suffix → 1.
CGFloat scaleFromStem(const std::string& stem) {
  const auto at = stem.rfind('@');
  // The suffix must end the stem and be exactly '@', a digit and 'x': "icon@3x" gives 3, while
  // "icon@10x", "icon@0x" and "icon@2x~dark" give 1.
  if (at == std::string::npos || stem.size() != at + 3 || stem[at + 2] != 'x') return 1;
  const char digit = stem[at + 1];
  return digit >= '1' && digit <= '9' ? CGFloat(digit - '0') : 1;
}

bool isKnownExtension(const std::string& extension) {
  for (const char* known : kExtensions)
    if (extension == known) return true;
  return false;
}

}  // namespace

UIImage::UIImage(CGImageRef cgImage, CGFloat scale) : cgImage_(std::move(cgImage)), scale_(validScale(scale)) {}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(CGImageRef cgImage, CGFloat scale) {
  if (!cgImage) return nullptr;
  return std::make_shared<UIImage>(std::move(cgImage), scale);
}

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const {
  // A copy of this image, frames and durations included, with only the rendering mode changed.
  auto image = std::make_shared<UIImage>(*this);
  image->renderingMode_ = mode;
  return image;
}

std::shared_ptr<UIImage> UIImage::animatedImageWithImagesDurations(std::vector<std::shared_ptr<UIImage>> images,
                                                                   std::vector<double> durations) {
  if (images.empty() || images.size() != durations.size()) return nullptr;
  // Every frame must exist and match the first frame's pixel size; a null first frame fails at its
  // own check before it is used as the reference.
  for (auto& frame : images)
    if (!frame || !frame->CGImage() || frame->CGImage()->width() != images[0]->CGImage()->width() ||
        frame->CGImage()->height() != images[0]->CGImage()->height())
      return nullptr;
  // The animated image takes the first frame's bitmap and scale as its own.
  auto image = std::make_shared<UIImage>(images[0]->CGImage(), images[0]->scale());
  image->images_ = std::move(images);
  image->durations_ = std::move(durations);
  return image;
}

std::shared_ptr<UIImage> UIImage::imageWithData(const NSData& data, const UIImageDecodingOptions& options,
                                                foundation::ErrorOut error) {
  if (options.animated && codec::isAnimatedFormat(data.data(), data.size())) {
    auto decoded = codec::decodeFrames(data.data(), data.size(), options.maxPixels, error);
    if (!decoded) return nullptr;
    // A one-frame animated file becomes a plain image; with no frames, the animated constructor
    // below returns null.
    if (decoded->frames.size() == 1) return imageWithCGImage(std::move(decoded->frames[0]), options.scale);
    std::vector<std::shared_ptr<UIImage>> frames;
    // A frame that fails to wrap is null, which the animated constructor rejects.
    for (auto& frame : decoded->frames) frames.push_back(imageWithCGImage(std::move(frame), options.scale));
    return animatedImageWithImagesDurations(std::move(frames), std::move(decoded->durations));
  }
  CGImageRef image = codec::decode(data.data(), data.size(), options.maxPixels, error);
  return image ? imageWithCGImage(std::move(image), options.scale) : nullptr;
}

std::shared_ptr<UIImage> UIImage::thumbnailWithData(const NSData& data, const UIImageThumbnailOptions& options,
                                                    foundation::ErrorOut error) {
  CGImageRef image = codec::decodeThumbnail(data.data(), data.size(), options.size, options.maxSourcePixels,
                                            options.maxWholeDecodePixels, error);
  return image ? imageWithCGImage(std::move(image), options.scale) : nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path, std::size_t maxPixels,
                                                          foundation::ErrorOut error) {
  std::optional<foundation::NSError> readError;
  // The caller gets UIImageErrorUnreadable naming the path, not readError.
  auto bytes = foundation::NSFileManager::contentsAtPath(path, &readError);
  if (!bytes) {
    foundation::setError(error, foundation::NSError::make(UIImageErrorDomain, UIImageErrorUnreadable,
                                                          "cannot read the image file " + path));
    return nullptr;
  }
  const std::string stem = std::filesystem::path(path).stem().string();
  return imageWithData(*bytes, UIImageDecodingOptions{scaleFromStem(stem), maxPixels}, error);
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) { return imageNamed(name, UITraitCollection{}); }

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name, const UITraitCollection& traits) {
  if (name.empty()) return nullptr;
  // An absolute path is loaded as given, skipping the asset search and the style and scale
  // variants.
  if (name.front() == '/') {
    return foundation::NSFileManager::defaultManager().fileExistsAtPath(name) ? imageWithContentsOfFile(name)
                                                                               : nullptr;
  }
  // Asset names may have folders, but must stay inside the assets folder.
  const std::filesystem::path relative(name);
  // Any ".." component, as in "x/../y", rejects the name.
  for (const auto& part : relative)
    if (part == "..") return nullptr;

  std::string stem = name;
  std::vector<std::string> extensions;
  const std::string extension = relative.extension().string();
  if (!extension.empty() && isKnownExtension(extension.substr(1))) {
    stem = name.substr(0, name.size() - extension.size());
    extensions.push_back(extension.substr(1));
  } else {
    extensions.assign(std::begin(kExtensions), std::end(kExtensions));
  }

  // The asked-for style wins over the scale: a picture made for the other style may not show at all.
  std::vector<std::string> appearances;
  switch (traits.userInterfaceStyle) {
    case UIUserInterfaceStyle::Dark: appearances = {"~dark", ""}; break;
    case UIUserInterfaceStyle::Light: appearances = {"~light", ""}; break;
    case UIUserInterfaceStyle::Unspecified: appearances = {"", "~light"}; break;
  }

  // The display's own scale first, then the sharper variants, then the others.
  const CGFloat displayScale = traits.displayScale > 0 && std::isfinite(traits.displayScale)
                                   ? traits.displayScale
                                   : UIScreen::mainScreen().scale();
  // Rounded and held to 1..3: a display scale of 2.6 searches @3x first, and so does 4.
  const int screen = static_cast<int>(std::clamp<long>(std::lround(displayScale), 1, 3));
  std::vector<int> scales{screen};
  // E.g. screen 2 gives the order 2, 3, 1.
  for (int s : {3, 2, 1})
    if (s != screen) scales.push_back(s);

  const std::string folder = foundation::NSBundle::mainBundle().resourcePath() + "/Assets/";
  auto& files = foundation::NSFileManager::defaultManager();
  for (const auto& appearance : appearances) {
    for (int s : scales) {
      // Scale 1 has no suffix. For "icon" in the dark style at screen 2, the first tries are
      // icon~dark@2x with png, jpg, jpeg and webp, then icon~dark@3x, then icon~dark, and only
      // after those icon@2x and the rest.
      const std::string variant = stem + appearance + (s == 1 ? "" : "@" + std::to_string(s) + "x");
      for (const auto& ext : extensions) {
        const std::string path = folder + variant + "." + ext;
        bool isDirectory = false;
        // Directories are skipped, and a file that fails to decode moves the search on to the next
        // candidate instead of ending it.
        if (files.fileExistsAtPath(path, &isDirectory) && !isDirectory) {
          if (auto image = imageWithContentsOfFile(path)) return image;
        }
      }
    }
  }
  return nullptr;
}

CGSize UIImage::size() const {
  if (!cgImage_) return {0, 0};
  // E.g. 300×150 pixels at scale 3 are 100×50 points.
  return {CGFloat(cgImage_->width()) / scale_, CGFloat(cgImage_->height()) / scale_};
}

void UIImage::drawInRect(const CGRect& rect) const {
  auto context = UIGraphicsGetCurrentContext();
  if (context && cgImage_) context->drawImage(rect, *cgImage_);
}

// Draws at the image's size in points.
void UIImage::drawAtPoint(const CGPoint& point) const { drawInRect(CGRect{point, size()}); }

std::optional<NSData> UIImagePNGRepresentation(const UIImage& image) {
  if (!image.CGImage()) return std::nullopt;
  return codec::encodePNG(*image.CGImage());
}

std::optional<NSData> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image) {
  // A null pointer gives nullopt, as does an image with no bitmap.
  return image ? UIImagePNGRepresentation(*image) : std::nullopt;
}

std::optional<NSData> UIImageJPEGRepresentation(const UIImage& image, CGFloat compressionQuality) {
  if (!image.CGImage()) return std::nullopt;
  // Quality 0.85 becomes 85; out-of-range values are clamped (1.7 gives 100, -1 gives 0), and NaN
  // or infinity means 100.
  const CGFloat q = std::isfinite(compressionQuality) ? std::clamp(compressionQuality, 0.0, 1.0) : 1.0;
  return codec::encodeJPEG(*image.CGImage(), static_cast<int>(std::lround(q * 100)));
}

std::optional<NSData> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality) {
  return image ? UIImageJPEGRepresentation(*image, compressionQuality) : std::nullopt;
}

}  // namespace uikit
