#pragma once
// The response to a URL load; NSHTTPURLResponse adds status and header fields.
// Every response of a session is an NSHTTPURLResponse (only http and https load).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLRequest.h"

namespace foundation {

// The platform's "transfer size unknown".
inline constexpr std::int64_t NSURLResponseUnknownLength = -1;

class NSURLResponse {
 public:
  NSURLResponse(NSURL url, std::string mimeType, std::int64_t expectedContentLength, std::string textEncodingName)
      : url_(std::move(url)),
        mimeType_(std::move(mimeType)),
        expectedContentLength_(expectedContentLength),
        textEncodingName_(std::move(textEncodingName)) {}
  virtual ~NSURLResponse() = default;

  // The URL that answered, after any redirects.
  const NSURL& URL() const { return url_; }
  const std::string& MIMEType() const { return mimeType_; }
  // From Content-Length; NSURLResponseUnknownLength when the server gave none.
  std::int64_t expectedContentLength() const { return expectedContentLength_; }
  const std::string& textEncodingName() const { return textEncodingName_; }

 private:
  NSURL url_;
  std::string mimeType_;
  std::int64_t expectedContentLength_;
  std::string textEncodingName_;
};

class NSHTTPURLResponse : public NSURLResponse {
 public:
  // `headerFields` holds repeated fields joined with ", ".
  NSHTTPURLResponse(NSURL url, long statusCode, NSHTTPHeaderFields headerFields, std::int64_t expectedContentLength);

  long statusCode() const { return statusCode_; }
  const NSHTTPHeaderFields& allHeaderFields() const { return headerFields_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;

 private:
  long statusCode_;
  NSHTTPHeaderFields headerFields_;
};

using NSURLResponsePtr = std::shared_ptr<const NSURLResponse>;

// The HTTP response behind a response pointer, or null.
inline std::shared_ptr<const NSHTTPURLResponse> asHTTPURLResponse(const NSURLResponsePtr& response) {
  return std::dynamic_pointer_cast<const NSHTTPURLResponse>(response);
}

}  // namespace foundation
