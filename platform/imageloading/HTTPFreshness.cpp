/*
 * Turns response headers into a freshness lifetime for cached images and says whether a copy is
 * still fresh. freshnessLifetime scans Cache-Control first: no-cache or no-store end at 0, and the
 * first max-age is the answer. Only when there is no max-age does it fall back to Expires minus
 * Date, or minus the response time when Date is missing or unreadable. parseHTTPDate accepts three
 * fixed-width layouts by checking separators at exact positions; compose then validates the fields
 * and converts them through daysFromCivil. Every lifetime is capped at kImageMaxFreshnessLifetime,
 * and ImageFreshness::isFresh compares the copy's age with it.
 */
#include "platform/imageloading/HTTPFreshness.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace imageloading {
namespace {

std::string lower(std::string text) {
  // Casting to unsigned char keeps bytes above 127 out of tolower's undefined range.
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Trims only spaces and tabs; an all-blank text becomes empty.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

std::string headerValue(const foundation::NSHTTPHeaderFields& headers, const char* name) {
  auto it = headers.find(name);
  // A missing header gives an empty string, which the callers treat as absent.
  return it == headers.end() ? std::string() : it->second;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the year before. For 1970-01-01: y=1969,
  // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Rounds the era down for negative years as well.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Exact, case-sensitive three-letter names. Anything else gives 0, which compose rejects as a
// month below 1.
int monthIndex(const std::string& name) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == months[i]) return i + 1;
  return 0;
}

// The weekday is only checked to be a real name; it is never compared with the date.
bool isWeekday(const std::string& name, bool full) {
  static const char* shortNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* longNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i)
    if (name == (full ? longNames[i] : shortNames[i])) return true;
  return false;
}

std::optional<double> compose(long long year, int month, int day, int hour, int minute, int second) {
  // February is allowed 29 here, and non-leap years are turned away below. Second 60 admits a leap
  // second. The fields need no lower bounds because digits() only yields values of zero or more.
  static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > lengths[month - 1] || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // 1900 is not a leap year and 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // For example, 1994-11-06 08:49:37 gives 9075*86400 + 31777 = 784111777.
  return double(daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second);
}

// Digits of exactly `count` characters at `p`.
bool digits(const char* p, int count, int* out) {
  // Reads exactly count characters. Every caller checks the text's length first, so these reads
  // stay within it.
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    value = value * 10 + (p[i] - '0');
  }
  *out = value;
  return true;
}

bool clock(const char* p, int* h, int* m, int* s) {
  // "HH:MM:SS" at p; compose checks the ranges.
  return digits(p, 2, h) && p[2] == ':' && digits(p + 3, 2, m) && p[5] == ':' && digits(p + 6, 2, s);
}

}  // namespace

bool ImageFreshness::isFresh(double now) const {
  // `!(lifetime > 0)` also catches NaN. A zero, negative or infinite lifetime, or an infinite
  // response time, is stale.
  if (!(lifetime > 0) || !std::isfinite(lifetime) || !std::isfinite(responseTime)) return false;
  // With responseTime 1000 and lifetime 60, the copy is fresh while now < 1060. A clock reading
  // 900 gives age 0, so the copy is still fresh.
  return std::max(0.0, now - responseTime) < lifetime;
}

std::optional<double> parseHTTPDate(const std::string& raw) {
  const std::string text = trimmed(raw);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // A comma marks the two layouts that start with a weekday name; text without one can only be
  // asctime.
  const auto comma = text.find(',');
  if (comma != std::string::npos) {
    const std::string weekday = text.substr(0, comma);
    const std::string rest = text.substr(comma + 1);
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (rest.size() == 25 && isWeekday(weekday, false) && rest[0] == ' ' && rest[3] == ' ' && rest[7] == ' ' &&
        rest[12] == ' ' && rest.compare(21, 4, " GMT") == 0 && digits(rest.c_str() + 1, 2, &day) &&
        digits(rest.c_str() + 8, 4, &year) && clock(rest.c_str() + 13, &hour, &minute, &second))
      return compose(year, monthIndex(rest.substr(4, 3)), day, hour, minute, second);
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is in the past century.
    if (rest.size() == 23 && isWeekday(weekday, true) && rest[0] == ' ' && rest[3] == '-' && rest[7] == '-' &&
        rest[10] == ' ' && rest.compare(19, 4, " GMT") == 0 && digits(rest.c_str() + 1, 2, &day) &&
        digits(rest.c_str() + 8, 2, &year) && clock(rest.c_str() + 11, &hour, &minute, &second))
      return compose(year < 70 ? 2000 + year : 1900 + year, monthIndex(rest.substr(4, 3)), day, hour, minute, second);
    // Text with a comma that fits neither layout is refused without trying asctime.
    return std::nullopt;
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() == 24 && isWeekday(text.substr(0, 3), false) && text[3] == ' ' && text[7] == ' ' &&
      text[10] == ' ' && text[19] == ' ' && digits(text.c_str() + 20, 4, &year) &&
      clock(text.c_str() + 11, &hour, &minute, &second)) {
    // asctime pads a one-digit day with a space, so "Nov  6" has a blank at 8 and the digit at 9.
    if (text[8] == ' ' ? !digits(text.c_str() + 9, 1, &day) : !digits(text.c_str() + 8, 2, &day)) return std::nullopt;
    return compose(year, monthIndex(text.substr(4, 3)), day, hour, minute, second);
  }
  return std::nullopt;
}

bool hasFreshnessHeaders(const foundation::NSHTTPHeaderFields& headers) {
  // Presence alone counts, even with an empty value.
  return headers.count("Cache-Control") || headers.count("Expires");
}

double freshnessLifetime(const foundation::NSHTTPHeaderFields& headers, double responseTime) {
  // Cache-Control first: its max-age wins over Expires, and no-cache over everything.
  std::optional<double> maxAge;
  // A missing header gives empty text; the loop then looks at one empty directive, which matches
  // nothing.
  const std::string control = headerValue(headers, "Cache-Control");
  std::size_t start = 0;
  // `<=` lets the last segment after the final comma be read. Afterwards start is size+1, which
  // ends the loop.
  while (start <= control.size()) {
    std::size_t end = control.find(',', start);
    if (end == std::string::npos) end = control.size();
    const std::string directive = trimmed(control.substr(start, end - start));
    start = end + 1;
    const auto equals = directive.find('=');
    const std::string name = lower(trimmed(directive.substr(0, equals)));
    // Checked before the max-age test, so a no-cache after an earlier max-age still gives 0.
    if (name == "no-cache" || name == "no-store") return 0;
    if (name != "max-age" || maxAge) continue;  // the first max-age counts
    std::string value = equals == std::string::npos ? std::string() : trimmed(directive.substr(equals + 1));
    // A quoted value is accepted: max-age="60" reads as 60.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // A sign or decimal point, as in "-1" or "1.5", fails the digit test and also makes the copy
    // stale.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return 0;  // a max-age that is not a number makes the copy stale
    // More than ten digits is already far above the cap, so it is capped without parsing, which
    // keeps stod from overflowing. "86400" gives 86400.
    maxAge = value.size() > 10 ? kImageMaxFreshnessLifetime : std::min(std::stod(value), kImageMaxFreshnessLifetime);
  }
  if (maxAge) return *maxAge;

  const std::string expiresText = headerValue(headers, "Expires");
  // With no max-age and no Expires the lifetime is 0.
  if (expiresText.empty()) return 0;
  const auto expires = parseHTTPDate(expiresText);
  if (!expires) return 0;  // "0", "-1" and other unreadable dates are in the past
  // Date is the preferred base and the response time is the fallback. An Expires one hour after
  // Date gives 3600 whatever the local clock says.
  const auto date = parseHTTPDate(headerValue(headers, "Date"));
  const double lifetime = *expires - (date ? *date : responseTime);
  // An Expires at or before the base gives 0.
  return lifetime > 0 ? std::min(lifetime, kImageMaxFreshnessLifetime) : 0;
}

}  // namespace imageloading
