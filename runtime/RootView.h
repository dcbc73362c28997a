#pragma once
// A view that hosts a component of the bundle: the runtime, the name the
// component is known by and its initial properties. Placed in a window, it runs
// the component the bundle registered under that name (`native.views.register`),
// whose views then go into it; taken out of its window, those views come down.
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
  ~RootView() override;
  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }
  const std::string& moduleName() const { return moduleName_; }
  const foundation::Value& initialProperties() const { return initialProperties_; }
  // The tag the bundle places the component's views under while it runs; 0 otherwise.
  int rootTag() const { return rootTag_; }

  void didMoveToWindow() override;

 private:
  std::weak_ptr<Bridge> bridge_;
  std::string moduleName_;
  foundation::Value initialProperties_;
  int rootTag_ = 0;
};

}  // namespace runtime
