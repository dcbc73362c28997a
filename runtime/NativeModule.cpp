/*
 * Gives each module its method queue and a table of exported methods, all stored as one
 * three-argument body type, so callers dispatch on the kind.
 */
#include "runtime/NativeModule.h"

namespace runtime {

dispatch::QueuePtr NativeModule::methodQueue() {
  if (usesMainQueue_) return dispatch::Queue::main();
  // Created once on first use: "FileSystem" yields "com.quorvi.FileSystemQueue", and a later
  // rename leaves an existing queue's name unchanged.
  if (!queue_) queue_ = dispatch::Queue::serial("com.quorvi." + moduleName_ + "Queue");
  return queue_;
}

void NativeModule::attach(const std::shared_ptr<Bridge>& bridge, std::string moduleName) {
  bridge_ = bridge;
  // Cleared so that a process-wide instance invalidated by an earlier runtime is valid again for
  // this one.
  invalidated_ = false;
  if (!moduleName.empty()) moduleName_ = std::move(moduleName);
  // Creates the serial queue now, under the final name.
  methodQueue();
}

void NativeModule::exportPromiseMethod(const std::string& name,
                                       std::function<void(const Value&, const Promise&)> body) {
  MethodSpec spec;
  spec.kind = MethodKind::Promise;
  spec.body = [body = std::move(body)](const Value& args, const std::vector<Callback>&, const Promise& promise) {
    body(args, promise);
  };
  // Exporting the same name again replaces the earlier method of any kind.
  methods_[name] = std::move(spec);
}

void NativeModule::exportMethod(const std::string& name,
                                std::function<void(const Value&, const std::vector<Callback>&)> body) {
  MethodSpec spec;
  spec.kind = MethodKind::Async;
  spec.body = [body = std::move(body)](const Value& args, const std::vector<Callback>& callbacks, const Promise&) {
    body(args, callbacks);
  };
  methods_[name] = std::move(spec);
}

void NativeModule::exportSyncMethod(const std::string& name, std::function<Value(const Value&)> body) {
  MethodSpec spec;
  spec.kind = MethodKind::Sync;
  spec.syncBody = std::move(body);
  methods_[name] = std::move(spec);
}

}  // namespace runtime
