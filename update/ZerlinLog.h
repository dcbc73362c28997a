#pragma once
// Log lines of the update module: a line feed, then "[Zerlin] " and the message.
#include <string>

#include <fmt/format.h>

#include "platform/foundation/NSError.h"

void ZerlinLog(const std::string& message);

template <typename... Args>
void ZerlinLog(fmt::format_string<Args...> format, Args&&... args) {
  ZerlinLog(fmt::format(format, std::forward<Args>(args)...));
}

// An error as it reads in a log line: domain, code and description.
std::string ZerlinErrorDescription(const foundation::NSError& error);
