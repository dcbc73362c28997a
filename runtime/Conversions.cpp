/*
 * Turns an image source (a text, or an object's "uri" text) into a decoded image by trying its
 * forms in a fixed order: a bare asset name, a "data:" URI, a text with a URL scheme, and last a
 * file path. Each form applies the caller's pixel cap, and the byte cap goes to data URI decoding
 * and network reads. Any form that does not resolve answers null.
 */
#include "runtime/Conversions.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSURL.h"
#include "runtime/WholeNumber.h"

namespace runtime {

namespace {
// A scheme is one or more characters before the first colon: a letter first, then letters, digits,
// '+', '-' or '.'. So "C:x" has scheme "C", while ":x" and "1a:x" have none.
bool hasScheme(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) ||
                                                                        c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

std::shared_ptr<uikit::UIImage> decode(const foundation::NSData& data, const ImageSourceOptions& options) {
  uikit::UIImageDecodingOptions decoding;
  decoding.maxPixels = options.maxPixels;
  return uikit::UIImage::imageWithData(data, decoding);
}
}  // namespace

std::shared_ptr<uikit::UIImage> imageFromSource(const foundation::Value& source, const ImageSourceOptions& options) {
  const foundation::Value* text = &source;
  if (source.is_object()) {
    auto it = source.find("uri");
    if (it == source.end()) return nullptr;
    text = &*it;
  }
  // An object without "uri", a non-string or an empty text has no image.
  if (!text->is_string() || text->get_ref<const std::string&>().empty()) return nullptr;
  const auto& name = text->get_ref<const std::string&>();
  // A text holding a NUL byte is refused before any lookup by name or path.
  if (name.find('\0') != std::string::npos) return nullptr;
  // The size of an asset is checked only after it is loaded, so an oversized asset is loaded and
  // then dropped.
  if (name.find('/') == std::string::npos && name.find(':') == std::string::npos) {
    auto image = uikit::UIImage::imageNamed(name);
    if (image && image->CGImage() && image->CGImage()->width() * image->CGImage()->height() > options.maxPixels)
      return nullptr;
    return image;
  }
  // Tested before the scheme check because "data:" would also pass as a scheme.
  if (name.rfind("data:", 0) == 0) {
    auto uri = foundation::decodeDataURI(name, static_cast<std::size_t>(options.maxBytes));
    return uri ? decode(uri->data, options) : nullptr;
  }
  if (hasScheme(name)) {
    auto url = foundation::NSURL::URLWithString(name);
    if (!url) return nullptr;
    if (url->isFileURL()) return uikit::UIImage::imageWithContentsOfFile(url->path(), options.maxPixels);
    if (url->scheme() != "http" && url->scheme() != "https") return nullptr;
    // The read blocks, so it is refused on the main queue as well as when the caller has not
    // allowed the network.
    if (!options.allowNetwork || dispatch::Queue::main()->isCurrent()) return nullptr;
    foundation::NSDataReadingLimits limits;
    limits.timeoutIntervalForRequest = options.connectTimeout;
    limits.timeoutIntervalForResource = options.totalTimeout;
    limits.maximumLength = options.maxBytes;
    auto data = foundation::dataWithContentsOfURL(*url, limits);
    return data ? decode(*data, options) : nullptr;
  }
  // What remains is a path, including texts whose colon is no valid scheme. For example,
  // "img/a:b.png" is joined to the bundle's resource folder as resources + "/img/a:b.png".
  std::string path = name;
  if (path.front() != '/') {
    const std::string& resources = foundation::NSBundle::mainBundle().resourcePath();
    if (resources.empty()) return nullptr;
    path = resources + "/" + path;
  }
  return uikit::UIImage::imageWithContentsOfFile(path, options.maxPixels);
}

}  // namespace runtime
