#pragma once
// Where a Now Playing artwork image lives, made from the bundle's "artwork" value.
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"

namespace media {

class MediaURL {
 public:
  // Text, or a dictionary whose "uri" is text; none for anything that gives no URL.
  static std::optional<MediaURL> make(const foundation::Value& value);

  foundation::NSURL value;
  bool isLocal = false;
  foundation::Value originalObject;

  // The runtime's conversion of a text to a URL: a text with a scheme is that URL,
  // a bare path (possibly percent-encoded) is a file URL.
  static std::optional<foundation::NSURL> urlFromText(const std::string& text);
  // Percent-encodes everything outside the URL-query-allowed set; none for text that is not UTF-8.
  static std::optional<std::string> percentEncodeQueryAllowed(const std::string& text);
};

}  // namespace media
