/*
 * Keeps named commands: immediate ones that return a value and deferred ones that answer through a
 * reply callback. They sit in two maps under one mutex, and registering a name in one map erases
 * it from the other, so a name lives in at most one. invoke runs only immediate commands, while
 * invokeWithReply prefers a deferred one and otherwise calls invoke and replies before returning.
 * Commands are copied out under the lock and run without it.
 */
#include "runtime/jsc/SimulatorBinding.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace runtime {

void SimulatorBinding::registerCommand(const std::string& name, Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  deferred_.erase(name);
  commands_[name] = std::move(command);
}

void SimulatorBinding::registerDeferredCommand(const std::string& name, DeferredCommand command) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.erase(name);
  deferred_[name] = std::move(command);
}

std::vector<std::string> SimulatorBinding::commandNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (auto& [name, command] : commands_) names.push_back(name);
  for (auto& [name, command] : deferred_) names.push_back(name);
  // The maps share no name, so each name appears once in the sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<foundation::Value> SimulatorBinding::invoke(const std::string& name,
                                                          const foundation::Value& args) const {
  Command command;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = commands_.find(name);
    // An unknown name and an empty function both give nullopt.
    if (it == commands_.end() || !it->second) return std::nullopt;
    command = it->second;
  }
  // Called without the lock so that a command may register others.
  return command(args);
}

bool SimulatorBinding::invokeWithReply(const std::string& name, const foundation::Value& args, Reply reply) const {
  DeferredCommand deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = deferred_.find(name);
    if (it != deferred_.end() && it->second) deferred = it->second;
  }
  // With no deferred command this falls back to the immediate one and replies synchronously; false
  // means neither map has a callable command, and an empty reply is allowed.
  if (!deferred) {
    auto value = invoke(name, args);
    if (!value) return false;
    if (reply) reply(*value);
    return true;
  }
  // Copies of the reply callback share this flag, so only the first call forwards its result, even
  // when a deferred command replies twice or from two threads.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  deferred(args, [replied, reply = std::move(reply)](const foundation::Value& result) {
    if (replied->exchange(true)) return;
    if (reply) reply(result);
  });
  // True once the deferred command has started, whether or not it ever replies.
  return true;
}

}  // namespace runtime
