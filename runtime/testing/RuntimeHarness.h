#pragma once
// Drives native modules the way the bundle does, without an engine: calls
// exported methods, records settlements, callbacks and events.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Bridge.h"
#include "runtime/ScriptEngine.h"

namespace runtime_testing {

using runtime::Value;

class TestBridgeDelegate : public runtime::BridgeDelegate {
 public:
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override {
    ++urlRequests;
    return bundleURL;
  }
  std::vector<std::shared_ptr<runtime::NativeModule>> extraModulesForBridge(runtime::Bridge&) override {
    return extraModules ? extraModules() : std::vector<std::shared_ptr<runtime::NativeModule>>{};
  }
  std::optional<foundation::NSURL> bundleURL;
  std::function<std::vector<std::shared_ptr<runtime::NativeModule>>()> extraModules;
  int urlRequests = 0;
};

class RuntimeHarness {
 public:
  // Writes a bundle file into `folder` and creates a runtime on it.
  explicit RuntimeHarness(const std::string& folder);
  ~RuntimeHarness();

  std::shared_ptr<runtime::Bridge> bridge;
  TestBridgeDelegate delegate;
  // The recording engine of the current set-up.
  runtime::RecordingScriptEngine& engine();

  using PendingSettlement = std::shared_ptr<std::optional<runtime::Settlement>>;
  PendingSettlement call(const std::string& module, const std::string& method, const Value& args = Value::array());
  // An async method with `callbackCount` trailing callbacks; each invocation's arguments are recorded.
  std::shared_ptr<std::vector<Value>> callWithCallbacks(const std::string& module, const std::string& method,
                                                        const Value& args, size_t callbackCount = 1);
  Value callSync(const std::string& module, const std::string& method, const Value& args = Value::array());
  // As the bundle's first listener does.
  void listen(const std::string& module, const std::string& event);
  std::vector<runtime::RecordingScriptEngine::Event> eventsNamed(const std::string& event);
  // The argument arrays of the device events every set-up has received, in order.
  std::vector<Value> deviceEvents() const;

 private:
  std::vector<std::shared_ptr<runtime::RecordingScriptEngine>> engines_;
};

}  // namespace runtime_testing
