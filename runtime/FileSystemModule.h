#pragma once
// The runtime's file-system module: its constants name the device home's documents,
// caches and temporary folders ("DocumentDirectoryPath", "CachesDirectoryPath",
// "TemporaryDirectoryPath", each made when missing). It also takes the completion
// handler that the system gives when it wakes the app for a background URL session;
// it owns no sessions, so it keeps the handlers and calls none of them.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/NativeModule.h"

namespace runtime {

class FileSystemModule : public NativeModule {
 public:
  Value constantsToExport() override;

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

// Referenced by the runtime so that the linker keeps the module's registration.
void linkFileSystemModule();

}  // namespace runtime
