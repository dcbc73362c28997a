/*
 * Keeps registered module classes in one process-wide list under one mutex, one entry per bundle
 * name.
 */
#include "runtime/ModuleRegistry.h"

#include <mutex>

namespace runtime {
namespace {
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::vector<ModuleClass>& registry() {
  static std::vector<ModuleClass> classes;
  return classes;
}
}  // namespace

void ModuleRegistry::registerModule(ModuleClass moduleClass) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (auto& existing : registry())
    if (existing.name == moduleClass.name) {
      // Registering a name again replaces the earlier class in place, so the later registration
      // wins and list order is kept.
      existing = std::move(moduleClass);
      return;
    }
  registry().push_back(std::move(moduleClass));
}

std::vector<ModuleClass> ModuleRegistry::modules() {
  std::lock_guard<std::mutex> lock(registryMutex());
  // Returns a copy, so callers iterate without holding the lock.
  return registry();
}

std::optional<ModuleClass> ModuleRegistry::find(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (auto& existing : registry())
    if (existing.name == name) return existing;
  return std::nullopt;
}

}  // namespace runtime
