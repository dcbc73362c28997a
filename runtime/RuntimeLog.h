#pragma once
// The runtime's error log: a line in the system log, tagged as the runtime's.
#include <string>

namespace runtime {

void logError(const std::string& message);

}  // namespace runtime
