#pragma once
// A URL load request: URL, method, header fields, timeout, body. NSMutableURLRequest
// adds the setters; both are plain values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"

namespace foundation {

// Header names compare without regard to case, as HTTP defines them.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using NSHTTPHeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

enum class NSURLRequestCachePolicy {
  NSURLRequestUseProtocolCachePolicy = 0,
  NSURLRequestReloadIgnoringLocalCacheData = 1,
  NSURLRequestReturnCacheDataElseLoad = 2,
  NSURLRequestReturnCacheDataDontLoad = 3,
};

class NSURLRequest {
 public:
  static constexpr double kDefaultTimeoutInterval = 60.0;

  NSURLRequest() = default;
  explicit NSURLRequest(std::optional<NSURL> url,
                        NSURLRequestCachePolicy cachePolicy = NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval)
      : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}
  static NSURLRequest requestWithURL(const NSURL& url) { return NSURLRequest(url); }
  static NSURLRequest requestWithURLCachePolicyTimeoutInterval(const NSURL& url, NSURLRequestCachePolicy cachePolicy,
                                                               double timeoutInterval) {
    return NSURLRequest(url, cachePolicy, timeoutInterval);
  }

  const std::optional<NSURL>& URL() const { return url_; }
  const std::string& HTTPMethod() const { return method_; }
  const NSHTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  // Seconds without any progress (connecting or receiving) before the load times out.
  double timeoutInterval() const { return timeoutInterval_; }
  NSURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  const NSData& HTTPBody() const { return body_; }
  // Most response-body bytes this load may take; larger responses fail with
  // NSURLErrorDataLengthExceedsMaximum. None: only the session's cap applies.
  std::optional<std::int64_t> maximumContentLength() const { return maximumContentLength_; }

 protected:
  std::optional<NSURL> url_;
  std::string method_ = "GET";
  NSHTTPHeaderFields headers_;
  NSURLRequestCachePolicy cachePolicy_ = NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy;
  double timeoutInterval_ = kDefaultTimeoutInterval;
  NSData body_;
  std::optional<std::int64_t> maximumContentLength_;
};

class NSMutableURLRequest : public NSURLRequest {
 public:
  using NSURLRequest::NSURLRequest;
  NSMutableURLRequest(const NSURLRequest& request) : NSURLRequest(request) {}  // NOLINT: a mutable copy
  static NSMutableURLRequest requestWithURL(const NSURL& url) { return NSMutableURLRequest(url); }

  void setURL(std::optional<NSURL> url) { url_ = std::move(url); }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  // Replaces the field's value; an empty value is sent as an empty header.
  void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
  // Appends to an existing value with ", ", as HTTP joins repeated fields.
  void addValueForHTTPHeaderField(const std::string& value, const std::string& field);
  void removeValueForHTTPHeaderField(const std::string& field) { headers_.erase(field); }
  void setAllHTTPHeaderFields(NSHTTPHeaderFields fields) { headers_ = std::move(fields); }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
  void setCachePolicy(NSURLRequestCachePolicy policy) { cachePolicy_ = policy; }
  void setHTTPBody(NSData body) { body_ = std::move(body); }
  void setHTTPBody(const std::string& body) { body_.assign(body.begin(), body.end()); }
  void setMaximumContentLength(std::optional<std::int64_t> bytes) { maximumContentLength_ = bytes; }
};

}  // namespace foundation
