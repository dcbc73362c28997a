#pragma once
// The runtime's log: one line per message, marked with its level, through the
// system log's one sink.
#include <string>

namespace runtime {

enum class LogLevel { Info, Warning, Error };

// "[info] message", "[warning] message" or "[error] message".
void log(LogLevel level, const std::string& message);
inline void logInfo(const std::string& message) { log(LogLevel::Info, message); }
inline void logError(const std::string& message) { log(LogLevel::Error, message); }

}  // namespace runtime
