#pragma once
// A view manager: creates the native view of one component name and maps named
// properties, commands and callback events onto it. Views live on the main queue.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "runtime/NativeModule.h"

namespace uikit {
class UIView;
}

namespace runtime {

using ViewEventSink = std::function<void(const std::string& eventName, const Value& body)>;

class ViewManager : public NativeModule {
 public:
  ViewManager() { useMainQueue(); }
  // The component name the bundle creates.
  virtual std::string viewName() = 0;
  virtual std::shared_ptr<void> createView(ViewEventSink events) = 0;
  // The view as a UIKit view, for managers whose views are ones (null otherwise).
  virtual std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>&) { return nullptr; }
  // Runs after a batch of property changes has been applied to the view.
  virtual void batchDidComplete(const std::shared_ptr<void>&) {}

  bool setProperty(const std::shared_ptr<void>& view, const std::string& name, const Value& value);
  bool runCommand(const std::shared_ptr<void>& view, const std::string& name, const Value& args);
  bool hasProperty(const std::string& name) const { return properties_.count(name) > 0; }

 protected:
  template <class V>
  void exportViewProperty(const std::string& name, std::function<void(V&, const Value&)> setter) {
    properties_[name] = [setter = std::move(setter)](const std::shared_ptr<void>& view, const Value& value) {
      setter(*std::static_pointer_cast<V>(view), value);
    };
  }
  template <class V>
  void exportCommand(const std::string& name, std::function<void(V&, const Value&)> command) {
    commands_[name] = [command = std::move(command)](const std::shared_ptr<void>& view, const Value& args) {
      command(*std::static_pointer_cast<V>(view), args);
    };
  }

 private:
  using Setter = std::function<void(const std::shared_ptr<void>&, const Value&)>;
  std::map<std::string, Setter> properties_;
  std::map<std::string, Setter> commands_;
};

}  // namespace runtime
