#pragma once
// The device simulator as the bundle sees it (`host.system` under `Quorvi --simulator`).
// The host registers one command per simulator action; the runtime knows only the names.
// Commands run on the main queue, one at a time; the bundle gets a promise of the result.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace runtime {

class SimulatorBinding {
 public:
  // Receives the bundle's arguments as an array; returns what the bundle's promise resolves with.
  using Command = std::function<foundation::Value(const foundation::Value& args)>;
  // A command that answers later, from any thread: it calls the reply once (later calls are ignored).
  using Reply = std::function<void(const foundation::Value& result)>;
  using DeferredCommand = std::function<void(const foundation::Value& args, Reply reply)>;

  // The commands that every simulator offers; the others are added by name.
  static constexpr const char* kOpenURL = "openURL";
  static constexpr const char* kContinueUserActivity = "continueUserActivity";
  static constexpr const char* kPresentNotification = "presentNotification";

  // Adds or replaces a command.
  void registerCommand(const std::string& name, Command command);
  std::vector<std::string> commandNames() const;
  void registerDeferredCommand(const std::string& name, DeferredCommand command);
  // Runs the command on the calling thread; nothing when there is no command of that name.
  std::optional<foundation::Value> invoke(const std::string& name, const foundation::Value& args) const;
  // Runs a command of either kind: a plain one replies at once. False when there is no
  // command of that name. A command's exception reaches the caller.
  bool invokeWithReply(const std::string& name, const foundation::Value& args, Reply reply) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Command> commands_;
  std::map<std::string, DeferredCommand> deferred_;
};

}  // namespace runtime
