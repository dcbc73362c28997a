#include "media/MediaURL.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/NSBundle.h"

namespace media {
namespace {

constexpr const char* kHex = "0123456789ABCDEF";

bool isQueryAllowed(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
}

bool isValidUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    // Lead-byte class: 0 for ASCII, 1 to 3 continuation bytes for 110xxxxx, 1110xxxx and 11110xxx,
    // and 4 for anything else, which fails. For "é" (C3 A9), C3 >> 5 is 6, so one continuation
    // byte is checked.
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // A sequence running past the end fails; the (extra == 0) term means an ASCII byte never fails
    // this check.
    if (extra == 4 || i + extra >= text.size() + (extra == 0)) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

bool hasScheme(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  // A scheme must start with a letter and hold only letters, digits, '+', '-' and '.' before the
  // first colon, so "C:/x" counts as scheme "C" while "1a:b" and ":x" do not.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<long>(colon), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Escapes what can never stand in a URL, keeping valid escapes and the delimiters.
std::string escapeForURL(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    // A '%' followed by two hex digits is kept as it is; a lone '%' becomes "%25".
    bool validEscape = c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(text[i + 2]));
    if (validEscape || isQueryAllowed(c) || c == '#' || c == '[' || c == ']') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void removeAll(std::string& text, const std::string& what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::optional<std::string> MediaURL::percentEncodeQueryAllowed(const std::string& text) {
  if (!isValidUTF8(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isQueryAllowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<foundation::NSURL> MediaURL::urlFromText(const std::string& text) {
  if (text.empty() || !isValidUTF8(text)) return std::nullopt;
  if (hasScheme(text)) {
    if (auto url = foundation::NSURL::URLWithString(text)) return url;
    return foundation::NSURL::URLWithString(escapeForURL(text));
  }
  std::string path = foundation::NSURL::percentDecode(text);
  // A decoded NUL cannot stand in a file path, so text such as "a%00b" gives no URL.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path[0] != '/') {
    const std::string& resources = foundation::NSBundle::mainBundle().resourcePath();
    if (!resources.empty()) path = resources + "/" + path;
  }
  return foundation::NSURL::fileURLWithPath(path);
}

std::optional<MediaURL> MediaURL::make(const foundation::Value& value) {
  std::string source;
  bool encode = false;
  if (value.is_object()) {
    auto uri = value.find("uri");
    if (uri == value.end() || !uri->is_string()) return std::nullopt;
    source = uri->get<std::string>();
    encode = true;
  } else if (value.is_string()) {
    source = value.get<std::string>();
  } else {
    return std::nullopt;
  }

  std::string lower = source;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool isLocal = lower.find("http") == std::string::npos;

  if (encode) {
    auto encoded = percentEncodeQueryAllowed(source);
    if (!encoded) return std::nullopt;
    source = *encoded;
  }
  removeAll(source, "file://");
  auto url = urlFromText(source);
  if (!url) return std::nullopt;
  return MediaURL{*url, isLocal, value};
}

}  // namespace media
