#pragma once
// The update module's own error form: domain "ZerlinError", code -1.
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"

inline constexpr const char* ZerlinErrorDomain = "ZerlinError";

struct ZerlinErrorUtils {
  // The message is looked up in the main bundle's strings; an untranslated one passes through.
  static foundation::NSError errorWithMessage(const std::string& message);
  static bool isZerlinError(const std::optional<foundation::NSError>& error);
};
