#pragma once
// The runtime's file-system module, as far as background URL sessions go: it takes
// the completion handler that the system gives when it wakes the app for a
// session. It owns no sessions, so it keeps the handlers and calls none of them.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

class FileSystemModule {
 public:
  using CompletionHandler = std::function<void()>;
  // Most handlers kept; the oldest is forgotten beyond it.
  static constexpr size_t kMaxKeptHandlers = 64;

  // Keeps the handler under the identifier, replacing a kept one.
  static void setCompletionHandlerForIdentifier(const std::string& identifier, CompletionHandler handler);
  static std::optional<CompletionHandler> completionHandlerForIdentifier(const std::string& identifier);
  static void removeCompletionHandlerForIdentifier(const std::string& identifier);
  // The identifiers kept, oldest first.
  static std::vector<std::string> identifiers();
  static void resetForNewProcess();
};

}  // namespace runtime
