#pragma once
// The phone scene's delegate: the window, the runtime attachment and the launch
// URL at connection; opened URLs and universal links while the scene runs; and
// the same two CarPlay requests as the CarPlay scene's delegate.
#include <memory>

#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScene.h"
#include "runtime/Bridge.h"

inline constexpr const char* kSceneDelegateClassName = "SceneDelegate";

class SceneDelegate : public uikit::UIResponder,
                      public uikit::UIWindowSceneDelegate,
                      public carplay::CPTemplateApplicationSceneDelegate,
                      public runtime::BridgeDelegate {
 public:
  void sceneWillConnectToSessionOptions(const std::shared_ptr<uikit::UIScene>& scene,
                                        const std::shared_ptr<uikit::UISceneSession>& session,
                                        const uikit::UISceneConnectionOptions& connectionOptions) override;
  void sceneOpenURLContexts(const std::shared_ptr<uikit::UIScene>& scene,
                            const std::vector<uikit::UIOpenURLContext>& URLContexts) override;
  void sceneContinueUserActivity(const std::shared_ptr<uikit::UIScene>& scene,
                                 const foundation::NSUserActivity& userActivity) override;

  void templateApplicationSceneDidConnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
      const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) override;
  void templateApplicationSceneDidDisconnectInterfaceController(
      const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
      const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) override;

  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge& bridge) override;
  std::vector<std::shared_ptr<runtime::NativeModule>> extraModulesForBridge(runtime::Bridge& bridge) override;
  bool concurrentRootEnabled() override { return true; }

  // Never set here: the application delegate keeps the phone window.
  std::shared_ptr<uikit::UIWindow> window() const override { return window_; }

 private:
  std::shared_ptr<uikit::UIWindow> window_;
  // The scene's window when the application delegate is not ours.
  std::shared_ptr<uikit::UIWindow> sceneOnlyWindow_;
};
