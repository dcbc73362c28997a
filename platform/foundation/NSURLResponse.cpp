/*
 * Builds HTTP responses: the constructor parses the Content-Type header field into the MIME type
 * and charset that the base response stores, and header lookups use the case-insensitive map.
 */
#include "platform/foundation/NSURLResponse.h"

#include <algorithm>
#include <cctype>

namespace foundation {
namespace {
// Only spaces and tabs are stripped; a string made only of them gives an empty result.
std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "text/html; charset=UTF-8" -> ("text/html", "utf-8").
std::pair<std::string, std::string> parseContentType(const std::string& value) {
  // With no ';', substr(0, npos) takes the whole value and the loop never runs, so the charset
  // stays empty.
  size_t semicolon = value.find(';');
  std::string mime = lower(trim(value.substr(0, semicolon)));
  std::string charset;
  // Each ';'-separated parameter is trimmed and checked; a later charset parameter overwrites an
  // earlier one. "text/html; charset=\"UTF-8\"; q=1" gives ("text/html", "utf-8").
  while (semicolon != std::string::npos) {
    size_t next = value.find(';', semicolon + 1);
    std::string parameter = trim(value.substr(semicolon + 1, next == std::string::npos ? std::string::npos
                                                                                       : next - semicolon - 1));
    // A parameter shorter than eight bytes yields itself from substr and so cannot match.
    if (lower(parameter.substr(0, 8)) == "charset=") {
      charset = parameter.substr(8);
      // Quotes are removed only when they enclose the value; a lone quote stays part of the
      // charset.
      if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
      charset = lower(charset);
    }
    semicolon = next;
  }
  return {mime, charset};
}

// With no Content-Type field both the MIME type and the charset are empty strings.
std::pair<std::string, std::string> contentTypeOf(const NSHTTPHeaderFields& fields) {
  auto it = fields.find("Content-Type");
  return it == fields.end() ? std::pair<std::string, std::string>{} : parseContentType(it->second);
}
}  // namespace

// The base class is built before the members, so both contentTypeOf calls read headerFields before
// it is moved into headerFields_.
NSHTTPURLResponse::NSHTTPURLResponse(NSURL url, long statusCode, NSHTTPHeaderFields headerFields,
                                     std::int64_t expectedContentLength)
    : NSURLResponse(std::move(url), contentTypeOf(headerFields).first, expectedContentLength,
                    contentTypeOf(headerFields).second),
      statusCode_(statusCode),
      headerFields_(std::move(headerFields)) {}

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(const std::string& field) const {
  auto it = headerFields_.find(field);
  if (it == headerFields_.end()) return std::nullopt;
  return it->second;
}

}  // namespace foundation
