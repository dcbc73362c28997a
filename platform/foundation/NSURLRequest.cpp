/*
 * Orders header names without regard to case and implements the header lookup, replace and append
 * operations; all of them go through the map keyed by that ordering.
 */
#include "platform/foundation/NSURLRequest.h"

#include <algorithm>
#include <cctype>

namespace foundation {

// Each byte is lowered before comparing, so "Content-Type" and "content-type" are neither less
// than the other and count as the same map key.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(const std::string& field) const {
  auto it = headers_.find(field);
  if (it == headers_.end()) return std::nullopt;
  return it->second;
}

void NSMutableURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  auto it = headers_.find(field);
  // Assigning through the found entry keeps the key's first spelling; only a new name is emplaced.
  if (it != headers_.end()) {
    it->second = value;
  } else {
    headers_.emplace(field, value);
  }
}

void NSMutableURLRequest::addValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  auto it = headers_.find(field);
  if (it == headers_.end()) {
    headers_.emplace(field, value);
  } else {
    // A field holding "a" that gets "b" added becomes "a, b".
    it->second += ", " + value;
  }
}

}  // namespace foundation
