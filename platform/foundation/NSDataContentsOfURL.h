#pragma once
// Reads a whole resource into memory, blocking the caller: a regular file, a data
// URL, or an http or https URL through a URL session (redirects only to http and
// https). Every kind is held to the same byte limit.
#include <cstdint>
#include <optional>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"

namespace foundation {

struct NSDataReadingLimits {
  double timeoutIntervalForRequest = 30;   // connect and idle, seconds
  double timeoutIntervalForResource = 60;  // the whole read, seconds
  std::int64_t maximumLength = kMaximumReadLength;
};

// Nullopt with the error when the URL has another scheme, the file is not a regular
// one, the transfer fails, or the resource is larger than the limit. An http answer's
// body is the data whatever its status.
std::optional<NSData> dataWithContentsOfURL(const NSURL& url, const NSDataReadingLimits& limits = {},
                                            ErrorOut error = nullptr);

}  // namespace foundation
