#pragma once
// A view that hosts a component of the bundle: the runtime, the name the
// component is known by and its initial properties.
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"

namespace runtime {

class Bridge;

class RootView : public uikit::UIView {
 public:
  RootView(const std::shared_ptr<Bridge>& bridge, std::string moduleName, foundation::Value initialProperties)
      : bridge_(bridge), moduleName_(std::move(moduleName)), initialProperties_(std::move(initialProperties)) {}
  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }
  const std::string& moduleName() const { return moduleName_; }
  const foundation::Value& initialProperties() const { return initialProperties_; }

 private:
  std::weak_ptr<Bridge> bridge_;
  std::string moduleName_;
  foundation::Value initialProperties_;
};

}  // namespace runtime
