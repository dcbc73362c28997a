#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

struct NSError {
  std::string domain;
  long long code = 0;
  Value userInfo = Value::object();

  static NSError make(std::string domain, long long code, std::string description) {
    return NSError{std::move(domain), code, Value{{NSLocalizedDescriptionKey, std::move(description)}}};
  }
  std::string localizedDescription() const;
  // The whole error as Foundation describes it: domain, code, description and user information.
  std::string description() const;
};

// An out-parameter for an error, as the platform's `NSError **`.
using ErrorOut = std::optional<NSError>*;
inline void setError(ErrorOut out, NSError error) {
  if (out) *out = std::move(error);
}

}  // namespace foundation
