#pragma once
// A native module: one instance per runtime, with exported methods, constants
// and its own method queue.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "runtime/Promise.h"

namespace runtime {

class Bridge;

enum class MethodKind { Promise, Async, Sync };

struct MethodSpec {
  MethodKind kind = MethodKind::Async;
  // Promise methods get the promise; async methods get their trailing callbacks.
  std::function<void(const Value& args, const std::vector<Callback>& callbacks, const Promise& promise)> body;
  std::function<Value(const Value& args)> syncBody;
};

class NativeModule : public std::enable_shared_from_this<NativeModule> {
 public:
  virtual ~NativeModule() = default;

  // The name the bundle knows the module by.
  const std::string& moduleName() const { return moduleName_; }
  const std::map<std::string, MethodSpec>& methods() const { return methods_; }

  virtual Value constantsToExport() { return Value::object(); }
  // Runs after the module is attached to its runtime (on the main queue when it asked for main-queue set-up).
  virtual void initialize() {}
  // Runs on the method queue when the runtime is torn down or reloaded.
  virtual void invalidate() {}
  // The queue on which the bundle's calls run: the main queue, or a serial queue of the module's own.
  dispatch::QueuePtr methodQueue();

  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }
  bool isInvalidated() const { return invalidated_; }

  // Used by the runtime when it creates the instance; an empty name keeps the module's own.
  // A process-wide instance is attached again by each new set-up and is then valid again.
  void attach(const std::shared_ptr<Bridge>& bridge, std::string moduleName);
  // Forgets the runtime (a process-wide instance at invalidation).
  void detach() { bridge_.reset(); }
  void markInvalidated() { invalidated_ = true; }

 protected:
  // The name of a module that the runtime gets from its delegate rather than the registry.
  void setModuleName(std::string name) { moduleName_ = std::move(name); }
  // Asks for the main queue as the method queue instead of a serial queue.
  void useMainQueue() { usesMainQueue_ = true; }
  void exportPromiseMethod(const std::string& name, std::function<void(const Value& args, const Promise&)> body);
  void exportMethod(const std::string& name,
                    std::function<void(const Value& args, const std::vector<Callback>&)> body);
  void exportSyncMethod(const std::string& name, std::function<Value(const Value& args)> body);

 private:
  std::string moduleName_;
  std::weak_ptr<Bridge> bridge_;
  std::map<std::string, MethodSpec> methods_;
  dispatch::QueuePtr queue_;
  bool usesMainQueue_ = false;
  std::atomic<bool> invalidated_{false};
};

// Reads an argument with a default when it is missing or null.
inline const Value& argument(const Value& args, size_t index) {
  static const Value null;
  return args.is_array() && index < args.size() ? args[index] : null;
}

}  // namespace runtime
