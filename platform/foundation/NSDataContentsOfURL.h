#pragma once
// Reads a whole resource into memory, blocking the caller: a file, or an http
// or https URL through a URL session (redirects only to http and https).
#include <cstdint>
#include <optional>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"

namespace foundation {

struct NSDataReadingLimits {
  double timeoutIntervalForRequest = 30;   // connect and idle, seconds
  double timeoutIntervalForResource = 60;  // the whole read, seconds
  std::int64_t maximumLength = 64 * 1024 * 1024;
};

// Nullopt with the error when the URL has another scheme, the read fails, the
// server answers other than 2xx, or the resource is larger than the limit.
std::optional<NSData> dataWithContentsOfURL(const NSURL& url, const NSDataReadingLimits& limits = {},
                                            ErrorOut error = nullptr);

}  // namespace foundation
