#pragma once
// The engine that evaluates a bundle. Every call arrives on the runtime's JavaScript queue.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSURL.h"
#include "runtime/Promise.h"

namespace runtime {

class Bridge;

class ScriptEngine {
 public:
  virtual ~ScriptEngine() = default;
  virtual void loadBundle(const foundation::NSURL& url, const std::string& source) = 0;
  virtual void emitEvent(const std::string& moduleName, const std::string& eventName, const Value& body) = 0;
  // The device-event channel: `args` is [name] or [name, body], heard by name.
  virtual void emitDeviceEvent(const Value&) {}
  // Runs the component the bundle registered under `name` in the root view of that tag.
  virtual void runComponent(const std::string&, const Value&, int) {}
  // The root view of that tag is gone with its views.
  virtual void unmountComponent(int) {}
  // Settles the bundle's promise that this engine handed out under `token` (Bridge::settleInJS).
  virtual void settlePromise(std::uint64_t, const Settlement&) {}
  virtual void invalidate() = 0;
};

// Until an engine is installed, a bundle is read and its loading recorded.
class RecordingScriptEngine : public ScriptEngine {
 public:
  struct Event {
    std::string moduleName, eventName;
    Value body;
  };
  void loadBundle(const foundation::NSURL& url, const std::string& source) override;
  void emitEvent(const std::string& moduleName, const std::string& eventName, const Value& body) override;
  void emitDeviceEvent(const Value& args) override { deviceEvents.push_back(args); }
  void invalidate() override { invalidated = true; }
  void runComponent(const std::string& name, const Value& props, int rootTag) override {
    components.push_back(Component{name, props, rootTag});
  }
  void unmountComponent(int rootTag) override { unmountedRootTags.push_back(rootTag); }

  std::vector<std::string> loadedURLs;
  std::string lastSource;
  std::vector<Event> events;
  std::vector<Value> deviceEvents;
  struct Component {
    std::string name;
    Value props;
    int rootTag;
  };
  std::vector<Component> components;
  std::vector<int> unmountedRootTags;
  bool invalidated = false;
};

}  // namespace runtime
