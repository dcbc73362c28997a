/*
 * Writes each message as one system log line, prefixed by its level's mark.
 */
#include "runtime/Log.h"

#include "platform/foundation/NSLog.h"

namespace runtime {

void log(LogLevel level, const std::string& message) {
  const char* mark = level == LogLevel::Error ? "[error] " : level == LogLevel::Warning ? "[warning] " : "[info] ";
  foundation::NSLog(mark + message);
}

}  // namespace runtime
