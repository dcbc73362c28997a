/*
 * Exports the documents, caches and temporary folder paths, creating each folder, and keeps
 * background-session completion handlers in one process-wide list of identifier and handler pairs
 * guarded by one mutex. The list runs oldest first and holds at most one entry per identifier.
 * Setting an identifier again moves it to the end, and a full list drops its front entry. A lookup
 * returns a copy and leaves the entry kept, so the caller removes it separately.
 */
#include "runtime/FileSystemModule.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "runtime/ModuleRegistry.h"

namespace runtime {

QUORVI_EXPORT_MODULE(FileSystemModule, "FileSystem", false);

void linkFileSystemModule() {}
namespace {

std::mutex gMutex;
// A function-local static, so the list is built on first use and does not depend on static
// initialization order.
std::vector<std::pair<std::string, FileSystemModule::CompletionHandler>>& kept() {
  static std::vector<std::pair<std::string, FileSystemModule::CompletionHandler>> handlers;
  return handlers;
}

}  // namespace

Value FileSystemModule::constantsToExport() {
  const Value folders{{"DocumentDirectoryPath", foundation::DeviceHome::path() + "/Documents"},
                      {"CachesDirectoryPath", foundation::DeviceHome::caches()},
                      {"TemporaryDirectoryPath", foundation::DeviceHome::temporary()}};
  // They always exist on a device; a fresh home gets them here.
  for (auto& [_, path] : folders.items())
    foundation::NSFileManager::defaultManager().createDirectoryAtPath(path.get<std::string>(), true, nullptr);
  return folders;
}

void FileSystemModule::setCompletionHandlerForIdentifier(const std::string& identifier, CompletionHandler handler) {
  CompletionHandler replaced;  // released outside the lock
  std::lock_guard<std::mutex> lock(gMutex);
  auto& handlers = kept();
  auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& entry) { return entry.first == identifier; });
  if (it != handlers.end()) {
    replaced = std::move(it->second);
    handlers.erase(it);
  }
  // Checked after a duplicate is removed: with 64 entries, setting a kept identifier again frees
  // its own slot and evicts nothing.
  if (handlers.size() >= kMaxKeptHandlers) {
    foundation::NSLog("[FileSystem] Forgetting the background-session handler of " + handlers.front().first);
    handlers.erase(handlers.begin());
  }
  handlers.emplace_back(identifier, std::move(handler));
}

std::optional<FileSystemModule::CompletionHandler> FileSystemModule::completionHandlerForIdentifier(
    const std::string& identifier) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto& [id, handler] : kept())
    if (id == identifier) return handler;
  return std::nullopt;
}

void FileSystemModule::removeCompletionHandlerForIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::erase_if(kept(), [&](const auto& entry) { return entry.first == identifier; });
}

std::vector<std::string> FileSystemModule::identifiers() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out;
  for (auto& entry : kept()) out.push_back(entry.first);
  return out;
}

void FileSystemModule::resetForNewProcess() {
  // Declared before the lock, so the swapped-out handlers are destroyed only after the mutex is
  // released.
  std::vector<std::pair<std::string, CompletionHandler>> dropped;
  std::lock_guard<std::mutex> lock(gMutex);
  dropped.swap(kept());
}

}  // namespace runtime
