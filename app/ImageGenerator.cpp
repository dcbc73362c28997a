/*
 * Turns a layer list from the bundle into Layer values, draws them in order onto one transparent
 * canvas of the configured size, and encodes the result as PNG. Picture layers pass through
 * pictureFor and transformedPicture, and text layers through drawText. Every canvas is opened by
 * beginCanvas and closed by endCanvas on the same graphics stack. The PNG is either returned as a
 * data URI or written to a path that allowedOutputPath has checked lies under Documents, Caches or
 * tmp.
 */
#include "app/ImageGenerator.h"

#include <cmath>
#include <filesystem>
#include <numbers>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(ImageGenerator, "", false);

using runtime::Value;

namespace {

constexpr const char* kErrorDomain = "ImageGeneratorErrorDomain";
// A layer picture is one remote image: bounded in time, bytes and pixels.
constexpr std::size_t kMaxPicturePixels = 25'000'000;

// Fetch limits for a layer picture: 15 s per request, 30 s for the whole resource, and at most 20
// MiB of body.
foundation::NSDataReadingLimits pictureReadingLimits() {
  foundation::NSDataReadingLimits limits;
  limits.timeoutIntervalForRequest = 15;
  limits.timeoutIntervalForResource = 30;
  limits.maximumLength = 20 * 1024 * 1024;
  return limits;
}

// Returns the fallback when the key is absent or holds any non-number, so a string "5" gives the
// fallback.
double number(const Value& object, const char* key, double fallback = 0) {
  if (!object.contains(key) || !object[key].is_number()) return fallback;
  return object[key].get<double>();
}
// The same rule applies to text: only a real string is taken.
std::string text(const Value& object, const char* key, const std::string& fallback = "") {
  if (!object.contains(key) || !object[key].is_string()) return fallback;
  return object[key].get<std::string>();
}

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// A transparent canvas the caller draws into; false (nothing pushed) when the size
// cannot be made, so that a made canvas is always ended.
bool beginCanvas(coregraphics::CGSize size, double scale) {
  // A scale of 0, a negative scale or NaN (NaN fails !(scale > 0)) falls back to the main screen's
  // scale, so the 0 that compose passes means screen scale.
  if (!(scale > 0) || !std::isfinite(scale)) scale = uikit::UIScreen::mainScreen().scale();
  const double w = size.width, h = size.height;
  // Zero, negative, infinite or NaN sides are refused before any context is pushed.
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return false;
  if (w > kImageGeneratorMaxCanvasSide || h > kImageGeneratorMaxCanvasSide) return false;
  // The budget counts device pixels. 2000 by 2000 points at scale 2 is 16 million and passes,
  // while 4000 by 4000 at scale 3 is 144 million and is refused.
  if (w * scale * h * scale > kImageGeneratorMaxCanvasPixels) return false;
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, scale);
  // A pushed context that came back null is popped at once, so every true return is matched by
  // exactly one endCanvas.
  if (!uikit::UIGraphicsGetCurrentContext()) {
    uikit::UIGraphicsEndImageContext();
    return false;
  }
  return true;
}
// The image is read before the context is popped; in the other order it would be read from the
// context below, or from none.
std::shared_ptr<uikit::UIImage> endCanvas() {
  auto image = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return image;
}

// A layer whose picture cannot be found or transformed is skipped, and the rest still draws. The
// result is stretched into the layer's own rectangle.
void drawPicture(const PictureLayer& layer) {
  auto picture = ImageGenerator::pictureFor(layer.uri);
  if (!picture) return;
  auto result = ImageGenerator::transformedPicture(*picture, layer);
  if (result) result->drawInRect({{layer.x, layer.y}, {layer.width, layer.height}});
}

void drawText(const TextLayer& layer) {
  // A malformed color becomes white through parseColor.
  const auto rgb = ImageGenerator::parseColor(layer.color);
  const double size = double(layer.fontSize);
  std::shared_ptr<uikit::UIFont> font;
  // The bold path looks the family up and asks its descriptor for the bold trait; if either is
  // unavailable, an empty descriptor is used. Only the non-bold path falls back to the system
  // font.
  if (layer.bold) {
    auto named = uikit::UIFont::fontWithNameSize(layer.fontFamily, size);
    auto bold = named ? named->fontDescriptor().fontDescriptorWithSymbolicTraits(uikit::UIFontDescriptorTraitBold)
                      : std::nullopt;
    font = uikit::UIFont::fontWithDescriptorSize(bold ? *bold : uikit::UIFontDescriptor(), size);
  } else {
    font = uikit::UIFont::fontWithNameSize(layer.fontFamily, size);
    if (!font) font = uikit::UIFont::systemFontOfSize(size);
  }
  uikit::NSStringAttributes attributes;
  attributes.font = font;
  // Alpha is the layer's opacity, which layersFrom leaves at 0 when absent, so such text is drawn
  // with zero alpha.
  attributes.foregroundColor = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, layer.opacity};
  attributes.alignment = uikit::NSTextAlignment::Center;
  // The box the text needs, bounded by the layer's width and height, decides where it is placed.
  const auto measured = uikit::NSStringBoundingRectWithSize(layer.text, {layer.width, layer.height}, attributes).size;
  double left;
  // With x 10, width 200 and a measured width of 80, "left" gives 10, "right" gives 130 and
  // centering gives 70. Any other alignment value centers.
  if (layer.alignment == "left")
    left = layer.x;
  else if (layer.alignment == "right")
    left = layer.x + layer.width - measured.width;
  else
    left = layer.x + (layer.width - measured.width) * 0.5;
  // Text is always centered vertically in the layer, whatever its alignment.
  const double top = layer.y + (layer.height - measured.height) * 0.5;
  uikit::NSStringDrawInRect(layer.text, {{left, top}, measured}, attributes);
}

// Compares path components, not characters. With root /a/b, /a/b/c is inside, but /a/bc is not,
// and neither is /a/b itself, since at least one component must follow the root.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return p != path.end();  // strictly below the root
}

}  // namespace

// A dictionary with a "uri" key becomes a picture layer even when the uri is not text, in which
// case the uri is empty. Every other dictionary becomes a text layer.
std::vector<Layer> ImageGenerator::layersFrom(const Value& layers) {
  std::vector<Layer> out;
  // Anything other than a dictionary holding a "layers" list gives no layers.
  if (!layers.is_object() || !layers.contains("layers") || !layers["layers"].is_array()) return out;
  for (auto& element : layers["layers"]) {
    // A single non-dictionary element discards the whole list, not just itself.
    if (!element.is_object()) return {};
    if (element.contains("uri")) {
      PictureLayer p;
      p.uri = text(element, "uri");
      p.width = number(element, "width");
      p.height = number(element, "height");
      p.x = number(element, "x");
      p.y = number(element, "y");
      p.skewX = number(element, "skewX");
      p.skewY = number(element, "skewY");
      p.radius = number(element, "radius");
      out.emplace_back(p);
      continue;
    }
    TextLayer t;
    t.text = text(element, "text");
    // fontSize must be a whole number: 12 and 12.0 give 12, while 12.5, a string, or a float of
    // 1e15 or more leaves 0. The bound keeps the cast within the range of long long.
    if (element.contains("fontSize")) {
      const auto& size = element["fontSize"];
      if (size.is_number_integer()) {
        t.fontSize = size.get<long long>();
      } else if (size.is_number_float()) {
        const double v = size.get<double>();
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) t.fontSize = static_cast<long long>(v);
      }
    }
    t.fontFamily = text(element, "fontFamily");
    t.color = text(element, "color", "#FFFFFF");
    t.opacity = number(element, "opacity");
    t.width = number(element, "width");
    t.height = number(element, "height");
    t.x = number(element, "x");
    t.y = number(element, "y");
    t.alignment = text(element, "alignment", "center");
    // Only a real boolean sets bold; "true" as text is ignored.
    if (element.contains("bold") && element["bold"].is_boolean()) t.bold = element["bold"].get<bool>();
    out.emplace_back(t);
  }
  return out;
}

// One leading '#' is dropped, and then exactly six hex digits are required. "#1A2b3C" gives 26,
// 43, 60, while "#FFF" and "##112233" give white.
std::array<int, 3> ImageGenerator::parseColor(const std::string& color) {
  std::string digits = color;
  if (!digits.empty() && digits.front() == '#') digits.erase(0, 1);
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (digits.size() != 6) return {255, 255, 255};
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    const int hi = hex(digits[2 * i]), lo = hex(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return {255, 255, 255};
    rgb[i] = hi * 16 + lo;
  }
  return rgb;
}

std::shared_ptr<uikit::UIImage> ImageGenerator::pictureFor(const std::string& uri) {
  // Any uri containing "http" anywhere is tried as a URL first. A failed fetch or decode falls
  // through to the asset lookup with the same text.
  if (uri.find("http") != std::string::npos) {
    auto url = foundation::NSURL::URLWithString(uri);
    // Only remote pictures are fetched: "file:///x?http" names no server.
    if (url && (url->scheme() == "http" || url->scheme() == "https")) {
      std::optional<foundation::NSError> error;
      auto data = foundation::dataWithContentsOfURL(*url, pictureReadingLimits(), &error);
      // Decoding is bounded by kMaxPicturePixels; a picture that yields no image also falls
      // through to the asset lookup.
      if (data) {
        if (auto image = uikit::UIImage::imageWithData(*data, uikit::UIImageDecodingOptions{1, kMaxPicturePixels}))
          return image;
      } else {
        foundation::NSLog("[ImageGenerator] could not fetch a layer picture: " + error->localizedDescription());
      }
    }
  }
  // The fallback is an asset name, never a path.
  if (uri.empty() || uri.front() == '/') return nullptr;
  // Any other non-empty text that does not start with '/' is looked up as a bundled asset name.
  return uikit::UIImage::imageNamed(uri);
}

// Works through three canvases at the picture's own size and scale: clip to a rounded rectangle,
// shear, then scale back.
std::shared_ptr<uikit::UIImage> ImageGenerator::transformedPicture(const uikit::UIImage& picture,
                                                                   const PictureLayer& layer) {
  const auto size = picture.size();
  const double scale = picture.scale();

  // The picture is redrawn inside a clip of radius layer.radius; a radius of 0 leaves the corners
  // square.
  if (!beginCanvas(size, scale)) return nullptr;
  uikit::UIBezierPath::bezierPathWithRoundedRectCornerRadius({{0, 0}, size}, layer.radius).addClip();
  picture.drawInRect({{0, 0}, size});
  auto rounded = endCanvas();
  if (!rounded) return nullptr;

  // The matrix maps (x, y) to (x + c·y, b·x + y), so skewX moves points down as x grows and skewY
  // moves them right as y grows.
  const double b = std::tan(radians(layer.skewX));
  const double c = std::tan(radians(layer.skewY));
  const auto shear = coregraphics::CGAffineTransformMake(1, b, c, 1, 0, 0);
  // The sheared canvas grows with the shear: a 100 by 50 picture with skewX 45 and skewY 0 needs
  // 100 by 150. A side that comes out zero or negative, as with skewX -45 on that picture, fails
  // beginCanvas and leaves sheared null.
  const auto shearedSize = coregraphics::CGSizeApplyAffineTransform(size, shear);
  std::shared_ptr<uikit::UIImage> sheared;
  if (beginCanvas(shearedSize, scale)) {
    uikit::UIGraphicsGetCurrentContext()->concatCTM(shear);
    rounded->drawAtPoint({0, 0});
    sheared = endCanvas();
  }

  // The last canvas has the original size, so sheared content beyond it is cut off. When sheared
  // is null, this canvas comes back transparent.
  if (!beginCanvas(size, scale)) return nullptr;
  // x is stretched by 1/cos(skewY) and y by 1/cos(skewX); skewX 45 scales the height by about
  // 1.414.
  uikit::UIGraphicsGetCurrentContext()->scaleCTM(1 / std::cos(radians(layer.skewY)), 1 / std::cos(radians(layer.skewX)));
  if (sheared) sheared->drawAtPoint({0, 0});
  return endCanvas();
}

// Layers are drawn in list order, each over the ones before. A zero or missing width or height
// gives null.
std::shared_ptr<uikit::UIImage> ImageGenerator::compose(const std::vector<Layer>& layers, double width, double height) {
  if (!beginCanvas({width, height}, 0)) return nullptr;
  for (auto& layer : layers) {
    if (auto* picture = std::get_if<PictureLayer>(&layer))
      drawPicture(*picture);
    else
      drawText(std::get<TextLayer>(layer));
  }
  return endCanvas();
}

std::optional<std::string> ImageGenerator::allowedOutputPath(const std::string& filePath, std::string* reason) {
  auto refuse = [&](const std::string& why) -> std::optional<std::string> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  // Only absolute paths are considered; a relative path is refused without touching the file
  // system.
  if (filePath.empty()) return refuse("no filePath was given");
  if (filePath.front() != '/') return refuse("filePath must be an absolute path");
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path requested(filePath);
  // A path ending in '/', "." or ".." names no file; "/x/" has an empty filename.
  if (!requested.has_filename() || requested.filename() == "." || requested.filename() == "..")
    return refuse("filePath names a folder");
  // The folder must exist; links and ".." in it are resolved before the check.
  const fs::path folder = fs::canonical(requested.parent_path(), ec);
  if (ec) return refuse("the folder of filePath does not exist");
  // target joins the resolved folder with the filename as given, so "<Documents>/../tmp/a.png" is
  // checked and returned as "<tmp>/a.png".
  const fs::path target = folder / requested.filename();
  // canonical does not resolve the last component, so a link there is refused separately. A file
  // that does not exist yet is not a link and passes.
  if (fs::is_symlink(fs::symlink_status(target, ec))) return refuse("filePath is a link");
  const std::string roots[] = {
      foundation::NSSearchPathForDirectoriesInDomains(foundation::NSSearchPathDirectory::NSDocumentDirectory,
                                                      foundation::NSSearchPathDomainMask::NSUserDomainMask, true),
      foundation::DeviceHome::caches(), foundation::DeviceHome::temporary()};
  for (auto& root : roots) {
    // Roots are resolved as well, so they compare with target component by component. A root that
    // fails to resolve is skipped.
    const fs::path canonicalRoot = fs::weakly_canonical(root, ec);
    if (!ec && isInside(target, canonicalRoot)) return target.string();
  }
  return refuse("filePath must lie in the app's Documents, Library/Caches or tmp folder");
}

ImageGenerator::ImageGenerator() {
  // args[0] holds the layer dictionary and args[1] the config. A non-dictionary config acts as
  // width 0, height 0, no base64 and no path.
  exportPromiseMethod("generate", [](const Value& args, const runtime::Promise& promise) {
    const Value& config = runtime::argument(args, 1);
    auto field = [&](const char* key) { return config.is_object() ? number(config, key) : 0.0; };
    const double width = static_cast<float>(field("width"));
    const double height = static_cast<float>(field("height"));
    const bool base64 = config.is_object() && config.contains("base64") && config["base64"].is_boolean() &&
                        config["base64"].get<bool>();
    const std::string filePath = config.is_object() ? text(config, "filePath") : "";

    auto picture = compose(layersFrom(runtime::argument(args, 0)), width, height);
    auto png = uikit::UIImagePNGRepresentation(picture);
    // The base64 path never writes a file and resolves even without a picture. When png is null,
    // the URI ends right after the comma.
    if (base64) {
      std::string uri = "data:image/png;base64,";
      if (png) uri += foundation::base64EncodedString(*png);
      return promise.resolve(uri);
    }
    auto reject = [&](const std::string& why) {
      promise.reject("error save", "idk", foundation::NSError::make(kErrorDomain, 1, why));
    };
    // The path is checked before the picture, so a bad path is reported even when nothing was
    // drawn.
    std::string reason;
    auto path = allowedOutputPath(filePath, &reason);
    if (!path) return reject(reason);
    if (!png) return reject("the canvas gave no picture, so nothing was written");
    std::optional<foundation::NSError> error;
    // A failed write rejects with the error writeAtomically reported. Success resolves with the
    // file URL of the checked path, not of the path as given.
    if (!foundation::NSFileManager::writeAtomically(*path, png->data(), png->size(), &error))
      return promise.reject("error save", "idk", error);
    promise.resolve(foundation::NSURL::fileURLWithPath(*path).absoluteString());
  });
}
