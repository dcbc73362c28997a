/*
 * Forwards the template scene's connect and disconnect to the CarPlay hooks in HandOffHooks, and
 * exposes the same two steps to the phone scene's delegate.
 */
#include "app/CarPlayDelegate.h"

#include "app/HandOffHooks.h"

void CarPlayDelegate::templateApplicationSceneDidConnectInterfaceController(
    const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
    const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) {
  connectToBridge(templateApplicationScene, interfaceController);
}

void CarPlayDelegate::templateApplicationSceneDidDisconnectInterfaceController(
    const std::shared_ptr<carplay::CPTemplateApplicationScene>&, const std::shared_ptr<carplay::CPInterfaceController>&) {
  disconnectFromBridge();
}

void CarPlayDelegate::connectToBridge(const std::shared_ptr<carplay::CPTemplateApplicationScene>& scene,
                                      const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) {
  // A missing scene passes on a null window; an unset hook makes the call do nothing.
  if (auto& connect = HandOffHooks::shared().carPlayConnect) connect(interfaceController, scene ? scene->carWindow() : nullptr);
}

void CarPlayDelegate::disconnectFromBridge() {
  // As with connecting, disconnecting does nothing while no hook is set.
  if (auto& disconnect = HandOffHooks::shared().carPlayDisconnect) disconnect();
}
