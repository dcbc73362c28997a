#pragma once
// How long a downloaded picture may be used without asking its server again, read
// from the response as a private HTTP cache reads it: Cache-Control's max-age, else
// Expires minus Date. "no-cache", "no-store", max-age=0, an Expires that is past or
// unreadable, or neither header make a copy that is asked after every time.
#include <optional>
#include <string>

#include "platform/foundation/NSURLResponse.h"

namespace imageloading {

// Lifetimes beyond this are cut to it (a year, as far as anyone promises).
inline constexpr double kImageMaxFreshnessLifetime = 365.0 * 24 * 3600;

struct ImageFreshness {
  double responseTime = 0;  // wall clock, seconds since 1970, when the answer came
  double lifetime = 0;      // seconds; 0: stale at once

  // Fresh while the copy's age is below its lifetime; a clock set back makes the age 0.
  bool isFresh(double now) const;
};

// Seconds since 1970 of an HTTP date in any of its three forms (IMF-fixdate,
// RFC 850, asctime); nullopt for anything else.
std::optional<double> parseHTTPDate(const std::string& text);

// The lifetime the response's headers give it, received at `responseTime`.
double freshnessLifetime(const foundation::NSHTTPHeaderFields& headers, double responseTime);
// Whether the headers say anything about freshness (a 304 without them keeps the old lifetime).
bool hasFreshnessHeaders(const foundation::NSHTTPHeaderFields& headers);

}  // namespace imageloading
