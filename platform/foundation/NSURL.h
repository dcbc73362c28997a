#pragma once
// A URL, parsed strictly (RFC 3986 characters, valid percent escapes).
#include <optional>
#include <string>

namespace foundation {

class NSURL {
 public:
  // Nullopt when the text is not a valid URL (absolute or relative reference).
  static std::optional<NSURL> URLWithString(const std::string& text);
  // A file URL for an absolute path (relative paths are taken from the working folder).
  static NSURL fileURLWithPath(const std::string& path);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }  // lower case; empty for a relative reference
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  std::string path() const;  // percent-decoded
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  bool isFileURL() const { return scheme_ == "file"; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  NSURL URLByAppendingPathComponent(const std::string& component) const;

  bool operator==(const NSURL& other) const { return text_ == other.text_; }
  bool operator!=(const NSURL& other) const { return !(*this == other); }

  static std::string percentDecode(const std::string& text);
  static std::string percentEncodePath(const std::string& path);

 private:
  std::string text_, scheme_, host_, rawPath_, query_, fragment_;
  std::optional<int> port_;
};

}  // namespace foundation
