#include "runtime/jsc/SimulatorBinding.h"

namespace runtime {

void SimulatorBinding::registerCommand(const std::string& name, Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_[name] = std::move(command);
}

std::vector<std::string> SimulatorBinding::commandNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (auto& [name, command] : commands_) names.push_back(name);
  return names;
}

std::optional<foundation::Value> SimulatorBinding::invoke(const std::string& name,
                                                          const foundation::Value& args) const {
  Command command;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = commands_.find(name);
    if (it == commands_.end() || !it->second) return std::nullopt;
    command = it->second;
  }
  // Called without the lock so that a command may register others.
  return command(args);
}

}  // namespace runtime
