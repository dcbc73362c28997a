#pragma once
// The CarPlay template scene: its session role, the car's window and interface
// controller, and the requests its delegate answers.
#include <memory>

#include "platform/carplay/CPInterfaceController.h"
#include "platform/uikit/UIScene.h"
#include "platform/uikit/UIWindow.h"

namespace carplay {

inline constexpr const char* CPTemplateApplicationSceneSessionRoleApplication =
    "CPTemplateApplicationSceneSessionRoleApplication";

class CPTemplateApplicationScene : public uikit::UIScene {
 public:
  CPTemplateApplicationScene(std::shared_ptr<uikit::UISceneSession> session,
                             std::shared_ptr<CPInterfaceController> interfaceController,
                             std::shared_ptr<CPWindow> carWindow)
      : uikit::UIScene(std::move(session)),
        interfaceController_(std::move(interfaceController)),
        carWindow_(std::move(carWindow)) {}
  const std::shared_ptr<CPInterfaceController>& interfaceController() const { return interfaceController_; }
  const std::shared_ptr<CPWindow>& carWindow() const { return carWindow_; }

 private:
  std::shared_ptr<CPInterfaceController> interfaceController_;
  std::shared_ptr<CPWindow> carWindow_;
};

// A scene delegate that also answers these receives the car interface.
class CPTemplateApplicationSceneDelegate {
 public:
  virtual ~CPTemplateApplicationSceneDelegate() = default;
  virtual void templateApplicationSceneDidConnectInterfaceController(
      const std::shared_ptr<CPTemplateApplicationScene>&, const std::shared_ptr<CPInterfaceController>&) {}
  virtual void templateApplicationSceneDidDisconnectInterfaceController(
      const std::shared_ptr<CPTemplateApplicationScene>&, const std::shared_ptr<CPInterfaceController>&) {}
};

}  // namespace carplay
