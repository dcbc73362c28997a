/*
 * Keeps a process-wide, mutex-guarded map from class names to factories; registerClass writes it,
 * and create, isRegistered and classNames read it.
 */
#include "platform/uikit/UIClassRegistry.h"

#include <map>
#include <mutex>

namespace uikit {
namespace {
std::mutex gMutex;
std::map<std::string, UIClassRegistry::Factory>& classes() {
  // A function-local static, built on the first call rather than at namespace scope.
  static std::map<std::string, UIClassRegistry::Factory> map;
  return map;
}
}  // namespace

void UIClassRegistry::registerClass(const std::string& name, Factory factory) {
  std::lock_guard<std::mutex> lock(gMutex);
  classes()[name] = std::move(factory);
}

std::shared_ptr<UIResponder> UIClassRegistry::create(const std::string& name) {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = classes().find(name);
    if (it == classes().end()) return nullptr;
    factory = it->second;
  }
  // The factory was copied out and runs after the lock is released, so a factory may itself
  // register or create classes without blocking on the non-recursive mutex. A registered but empty
  // factory gives null here, while isRegistered still answers true.
  return factory ? factory() : nullptr;
}

bool UIClassRegistry::isRegistered(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMutex);
  return classes().count(name) > 0;
}

std::vector<std::string> UIClassRegistry::classNames() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> names;
  // std::map keeps its keys ordered, so the names come back sorted.
  for (auto& [name, factory] : classes()) names.push_back(name);
  return names;
}

}  // namespace uikit
