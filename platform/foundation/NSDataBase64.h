#pragma once
// Base64 (standard alphabet, padded, no line breaks) and "data:" URIs.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/NSFileManager.h"

namespace foundation {

std::string base64EncodedString(const NSData& data);
// Nullopt for anything but whole, padded standard Base64 (no white space).
std::optional<NSData> base64DecodedData(const std::string& text);

struct NSDataURI {
  std::string mediaType;  // as written, e.g. "image/png"; may be empty
  NSData data;
};

// Decodes "data:[<type>][;param...][;base64],<payload>"; percent-escapes in a plain
// payload are decoded. Nullopt when the text is not such a URI, does not decode, or
// its decoded bytes (or its text) would pass `maxBytes`.
std::optional<NSDataURI> decodeDataURI(const std::string& text, std::size_t maxBytes);

}  // namespace foundation
