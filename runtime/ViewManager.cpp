/*
 * Looks up a setter or command stored by the export templates and applies it to the view; both
 * methods answer false for an unknown name or a null view, and then call nothing.
 */
#include "runtime/ViewManager.h"

namespace runtime {

bool ViewManager::setProperty(const std::shared_ptr<void>& view, const std::string& name, const Value& value) {
  auto it = properties_.find(name);
  if (it == properties_.end() || !view) return false;
  it->second(view, value);
  return true;
}

bool ViewManager::runCommand(const std::shared_ptr<void>& view, const std::string& name, const Value& args) {
  auto it = commands_.find(name);
  if (it == commands_.end() || !view) return false;
  it->second(view, args);
  return true;
}

}  // namespace runtime
