/*
 * Runs a real Bridge against recording engines in place of a script engine. The constructor writes
 * a placeholder bundle and installs an engine factory. For each set-up the factory makes a
 * RecordingScriptEngine, keeps it in engines_, and hands the bridge a wrapper around it. As a
 * result, what earlier set-ups recorded stays readable after a reload. The call helpers go through
 * the bridge and throw unless the call is dispatched. Their results are shared objects that fill
 * in later, once the module's queue has run.
 */
#include "runtime/testing/RuntimeHarness.h"

#include <stdexcept>

#include "platform/foundation/NSFileManager.h"

namespace runtime_testing {
namespace {
// The engine is owned by the bridge; the harness keeps the recording side alive too.
class SharedRecordingEngine : public runtime::ScriptEngine {
 public:
  // The bridge owns and drops this wrapper. The shared pointer keeps the recording engine alive in
  // engines_ after that.
  explicit SharedRecordingEngine(std::shared_ptr<runtime::RecordingScriptEngine> inner) : inner_(std::move(inner)) {}
  void loadBundle(const foundation::NSURL& url, const std::string& source) override { inner_->loadBundle(url, source); }
  void emitEvent(const std::string& m, const std::string& e, const Value& b) override { inner_->emitEvent(m, e, b); }
  void emitDeviceEvent(const Value& args) override { inner_->emitDeviceEvent(args); }
  void invalidate() override { inner_->invalidate(); }

 private:
  std::shared_ptr<runtime::RecordingScriptEngine> inner_;
};
}  // namespace

RuntimeHarness::RuntimeHarness(const std::string& folder) {
  std::string path = folder + "/main.jsbundle";
  // Only a file must exist at this path, so any text will do as the bundle.
  foundation::NSFileManager::writeAtomically(path, std::string("// test bundle\n"), nullptr);
  delegate.bundleURL = foundation::NSURL::fileURLWithPath(path);
  // Called once for the set-up made below and again for each reload. engines_ grows by one each
  // time, so engine() returns the latest.
  runtime::Bridge::setEngineFactory([this](runtime::Bridge&) {
    auto recording = std::make_shared<runtime::RecordingScriptEngine>();
    engines_.push_back(recording);
    return std::make_unique<SharedRecordingEngine>(recording);
  });
  bridge = runtime::Bridge::create(&delegate, Value::object());
}

RuntimeHarness::~RuntimeHarness() {
  if (bridge) bridge->invalidate();
  // The factory captures this, so it is cleared before the harness goes away.
  runtime::Bridge::setEngineFactory(nullptr);
}

runtime::RecordingScriptEngine& RuntimeHarness::engine() {
  // Throws when no set-up has made an engine yet.
  if (engines_.empty()) throw std::logic_error("no engine yet");
  return *engines_.back();
}

RuntimeHarness::PendingSettlement RuntimeHarness::call(const std::string& module, const std::string& method,
                                                       const Value& args) {
  // Shared so that the promise's closure can outlive this call. It stays empty until the module
  // settles, which happens only after its queue runs.
  auto pending = std::make_shared<std::optional<runtime::Settlement>>();
  auto result = bridge->callMethod(module, method, args, {}, runtime::Promise([pending](runtime::Settlement s) {
                                     *pending = std::move(s);
                                   }));
  // Any other result, such as an unknown module or method, becomes an exception naming
  // module.method.
  if (result != runtime::Bridge::CallResult::Dispatched)
    throw std::logic_error("cannot call " + module + "." + method);
  return pending;
}

std::shared_ptr<std::vector<Value>> RuntimeHarness::callWithCallbacks(const std::string& module,
                                                                      const std::string& method, const Value& args,
                                                                      size_t callbackCount) {
  auto calls = std::make_shared<std::vector<Value>>();
  std::vector<runtime::Callback> callbacks;
  for (size_t i = 0; i < callbackCount; ++i)
    callbacks.push_back([calls, i](const Value& arguments) { calls->push_back(Value{{"callback", i}, {"args", arguments}}); });
  auto result = bridge->callMethod(module, method, args, std::move(callbacks), runtime::Promise());
  if (result != runtime::Bridge::CallResult::Dispatched)
    throw std::logic_error("cannot call " + module + "." + method);
  return calls;
}

Value RuntimeHarness::callSync(const std::string& module, const std::string& method, const Value& args) {
  Value result;
  // result is only meaningful when the call was dispatched, so any other outcome throws.
  if (bridge->callSyncMethod(module, method, args, result) != runtime::Bridge::CallResult::Dispatched)
    throw std::logic_error("cannot call " + module + "." + method);
  return result;
}

void RuntimeHarness::listen(const std::string& module, const std::string& event) {
  // The call uses zero callbacks and its outcome is discarded. The listener count is kept by the
  // module; two listens still give one observation start.
  callWithCallbacks(module, "addListener", Value::array({event}), 0);
}

std::vector<Value> RuntimeHarness::deviceEvents() const {
  std::vector<Value> out;
  // Events are concatenated in the order the engines were made, so events from before a reload
  // come first.
  for (auto& engine : engines_) out.insert(out.end(), engine->deviceEvents.begin(), engine->deviceEvents.end());
  return out;
}

std::vector<runtime::RecordingScriptEngine::Event> RuntimeHarness::eventsNamed(const std::string& event) {
  std::vector<runtime::RecordingScriptEngine::Event> out;
  // Searches every set-up's engine, not just the current one.
  for (auto& engine : engines_)
    for (auto& e : engine->events)
      if (e.eventName == event) out.push_back(e);
  return out;
}

}  // namespace runtime_testing
