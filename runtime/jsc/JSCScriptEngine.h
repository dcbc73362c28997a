#pragma once
// The JavaScriptCore engine: evaluates a bundle in a fresh context and gives it the
// host (`native`, `host`, `console`, timers, `queueMicrotask`). The context lives on
// the runtime's JavaScript queue; results, callbacks and events from native code
// hop there and are dropped once the runtime has been set up anew.
#include <functional>
#include <memory>
#include <string>

#include "runtime/Bridge.h"
#include "runtime/ScriptEngine.h"
#include "runtime/jsc/SimulatorBinding.h"

namespace runtime {

// The fatal-error report of a bundle's failure: an exception nobody caught, or a
// rejection nobody handled. userInfo holds "message" and "stack" of the JavaScript error.
inline constexpr const char* kJavaScriptErrorDomain = "JavaScriptErrorDomain";
inline constexpr long long kJavaScriptUncaughtException = 1;

class JSCScriptEngine : public ScriptEngine {
 public:
  struct Options {
    // `host.system` exists only with a simulator.
    std::shared_ptr<SimulatorBinding> simulator;
    // `host.exit(code)`; runs on the JavaScript queue after the turn that asked. The default
    // flushes the standard streams and ends the process.
    std::function<void(int code)> exitHandler;
    // One console line with its level ("log", "info", "warn", "error", "debug"). The default
    // writes log, info and debug to standard output, warn and error to standard error.
    std::function<void(const std::string& level, const std::string& line)> console;
  };

  // For Bridge::setEngineFactory.
  static Bridge::EngineFactory factory(Options options = {});

  JSCScriptEngine(Bridge& bridge, Options options);
  ~JSCScriptEngine() override;

  void loadBundle(const foundation::NSURL& url, const std::string& source) override;
  void emitEvent(const std::string& moduleName, const std::string& eventName, const Value& body) override;
  void emitDeviceEvent(const Value& args) override;
  void runComponent(const std::string& name, const Value& props, int rootTag) override;
  void unmountComponent(int rootTag) override;
  void settlePromise(std::uint64_t token, const Settlement& settlement) override;
  void invalidate() override;

  // Evaluates more source in the loaded context (JavaScript queue only); an exception is
  // fatal as one of the bundle's. Returns the completion value, or null.
  Value evaluateScript(const std::string& source, const std::string& sourceURL);
  bool isLoaded() const;
  // Bundle functions that native code still holds, and the bundle's promises that it has
  // not settled yet (JavaScript queue only).
  size_t retainedValueCount() const;

  // Bundle contexts of this process that the engine has not collected yet, released or not.
  static size_t liveContextCount();
  // A full, synchronous collection of the process-wide group's heap (any thread); each
  // set-up's own group is destroyed with its context.
  static void collectGarbage();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace runtime
