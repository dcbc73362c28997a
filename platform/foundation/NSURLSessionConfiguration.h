#pragma once
// The settings of a URL session: a plain value copied into the session at creation.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/NSURLRequest.h"

namespace foundation {

class NSURLSessionConfiguration {
 public:
  static NSURLSessionConfiguration defaultSessionConfiguration() { return NSURLSessionConfiguration(); }
  static NSURLSessionConfiguration ephemeralSessionConfiguration() { return NSURLSessionConfiguration(); }
  // A session whose transfers the system carries on while the app is suspended; found
  // again by its identifier when the system wakes the app for it.
  static NSURLSessionConfiguration backgroundSessionConfigurationWithIdentifier(const std::string& identifier);

  // The background identifier; none for other sessions.
  const std::optional<std::string>& identifier() const { return identifier_; }

  // Seconds without progress before a load times out (the request's own interval,
  // when shorter, wins). Also the connect time-out.
  double timeoutIntervalForRequest = 60.0;
  // Seconds a whole load may take, from start to end.
  double timeoutIntervalForResource = 7 * 24 * 3600.0;
  // Sent with every request unless the request sets the same field.
  NSHTTPHeaderFields HTTPAdditionalHeaders;
  // Transfers to one host and port that run at once; the others wait for a slot.
  int HTTPMaximumConnectionsPerHost = 6;
  NSURLRequestCachePolicy requestCachePolicy = NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy;
  bool discretionary = false;
  bool sessionSendsLaunchEvents = true;
  // Most response-body bytes a task may take (the request's own cap, when smaller, wins).
  std::optional<std::int64_t> maximumContentLength;

 private:
  std::optional<std::string> identifier_;
};

inline NSURLSessionConfiguration NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
    const std::string& identifier) {
  NSURLSessionConfiguration configuration;
  configuration.identifier_ = identifier;
  return configuration;
}

}  // namespace foundation
