/*
 * Parses URL text into scheme, host, port, encoded path, query and fragment, and refuses anything
 * malformed. File URLs are built from filesystem paths by percent-encoding them. The path
 * accessors decode the stored raw path, so "%20" reads back as a space.
 */
#include "platform/foundation/NSURL.h"

#include <cctype>
#include <filesystem>

namespace foundation {
namespace {

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }

// Every character must be allowed somewhere in a URL and each '%' must start an escape.
bool validCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      // Needs two hex digits after the '%': "%4" or "%zz" makes the whole text invalid.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c)) continue;
    if (c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']' || c == '@') continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(const std::string& text) {
  if (text.empty() || !validCharacters(text)) return std::nullopt;
  NSURL url;
  url.text_ = text;
  std::string rest = text;
  // scheme
  size_t colon = rest.find(':');
  size_t firstDelim = rest.find_first_of("/?#");
  if (colon != std::string::npos && (firstDelim == std::string::npos || colon < firstDelim) && colon > 0) {
    std::string scheme = rest.substr(0, colon);
    bool ok = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (unsigned char c : scheme) ok = ok && (std::isalnum(c) || c == '+' || c == '-' || c == '.');
    if (!ok) return std::nullopt;
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    url.scheme_ = scheme;
    rest = rest.substr(colon + 1);
  }
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment_ = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // Splitting at the first '#' leaves the rest with none, so a second '#' inside the fragment
  // refuses the URL.
  if (rest.find('#') != std::string::npos || url.fragment_.find('#') != std::string::npos) return std::nullopt;
  // Only the first '?' splits, so the query may itself contain '?'.
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    url.query_ = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // The authority runs from "//" to the next '/'. The host starts after its last '@', and what
  // comes before that is not kept.
  if (rest.rfind("//", 0) == 0) {
    std::string authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string::npos ? "" : authority.substr(slash);
    authority = authority.substr(0, slash);
    size_t at = authority.rfind('@');
    std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    // A bracketed host such as "[::1]:8080" gives the host "::1" and the port 8080. After the ']'
    // only ':' with digits may follow.
    if (!hostPort.empty() && hostPort[0] == '[') {
      size_t close = hostPort.find(']');
      if (close == std::string::npos) return std::nullopt;
      url.host_ = hostPort.substr(1, close - 1);
      hostPort = hostPort.substr(close + 1);
      if (!hostPort.empty() && hostPort[0] != ':') return std::nullopt;
      if (!hostPort.empty()) hostPort = hostPort.substr(1);
      else hostPort.clear();
      if (!hostPort.empty()) {
        for (unsigned char c : hostPort) if (!std::isdigit(c)) return std::nullopt;
        // The five-digit cap comes before stoi, so it cannot overflow. Above 65535 the URL is
        // refused. An empty port after the colon leaves the port unset.
        if (hostPort.size() > 5 || std::stoi(hostPort) > 65535) return std::nullopt;
        url.port_ = std::stoi(hostPort);
      }
    } else {
      size_t portColon = hostPort.rfind(':');
      url.host_ = hostPort.substr(0, portColon);
      // The last colon splits off the port, so "a:b:80" leaves the host "a:b", and a host
      // containing ':' or brackets is refused.
      if (url.host_.find_first_of("[]:") != std::string::npos) return std::nullopt;
      if (portColon != std::string::npos) {
        std::string port = hostPort.substr(portColon + 1);
        for (unsigned char c : port) if (!std::isdigit(c)) return std::nullopt;
        if (!port.empty()) {
          if (port.size() > 5 || std::stoi(port) > 65535) return std::nullopt;
          url.port_ = std::stoi(port);
        }
      }
    }
    for (auto& c : url.host_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Brackets are allowed only inside the host.
  if (rest.find_first_of("[]") != std::string::npos) return std::nullopt;
  url.rawPath_ = rest;
  return url;
}

NSURL NSURL::fileURLWithPath(const std::string& path) {
  std::string absolute = path;
  // A relative path is resolved against the current directory at the time of the call.
  if (absolute.empty() || absolute[0] != '/') absolute = (std::filesystem::current_path() / path).string();
  NSURL url;
  url.scheme_ = "file";
  url.rawPath_ = percentEncodePath(absolute);
  url.text_ = "file://" + url.rawPath_;
  return url;
}

std::string NSURL::path() const {
  std::string p = percentDecode(rawPath_);
  // "/a/b/" reads back as "/a/b", while the root "/" keeps its slash.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string NSURL::lastPathComponent() const {
  std::string p = path();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string NSURL::pathExtension() const {
  std::string last = lastPathComponent();
  size_t dot = last.rfind('.');
  // The last dot wins, so "a.tar.gz" gives "gz". A leading dot, as in ".profile", gives no
  // extension.
  return dot == std::string::npos || dot == 0 ? "" : last.substr(dot + 1);
}

NSURL NSURL::URLByAppendingPathComponent(const std::string& component) const {
  // A file URL is rebuilt from its decoded path, so the component is encoded once by
  // fileURLWithPath.
  if (isFileURL()) {
    std::string p = path();
    if (p.empty() || p.back() != '/') p += '/';
    return fileURLWithPath(p + component);
  }
  std::string base = scheme_.empty() ? "" : scheme_ + ":";
  std::string text = text_;
  size_t cut = text.find_first_of("?#", scheme_.size());
  std::string tail = cut == std::string::npos ? "" : text.substr(cut);
  std::string head = cut == std::string::npos ? text : text.substr(0, cut);
  if (head.empty() || head.back() != '/') head += '/';
  auto result = URLWithString(head + percentEncodePath(component) + tail);
  return result ? *result : *this;
}

std::string NSURL::percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or not hex is copied as it is. "%2F" decodes to a slash like any
    // other byte.
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string NSURL::percentEncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // '%' is not in the kept set, so a literal "%" becomes "%25". Each byte of a multi-byte
    // character is escaped on its own.
    if (isUnreserved(c) || c == '/' || c == ':' || c == '@' || c == '!' || c == '$' || c == '&' ||
        c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace foundation
