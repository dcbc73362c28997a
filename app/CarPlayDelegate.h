#pragma once
// The CarPlay template scene's delegate: hands the car's interface controller
// and window to the CarPlay bridge, and withdraws them. No state.
#include <memory>

#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScene.h"

inline constexpr const char* kCarPlayDelegateClassName = "CarPlayDelegate";

class CarPlayDelegate : public uikit::UIResponder,
                        public uikit::UISceneDelegate,
                        public carplay::CPTemplateApplicationSceneDelegate {
 public:
  void templateApplicationSceneDidConnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
      const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) override;
  void templateApplicationSceneDidDisconnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
      const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) override;

  // Shared with the phone scene's delegate, which answers the same two requests.
  static void connectToBridge(const std::shared_ptr<carplay::CPTemplateApplicationScene>& scene,
                              const std::shared_ptr<carplay::CPInterfaceController>& interfaceController);
  static void disconnectFromBridge();
};
