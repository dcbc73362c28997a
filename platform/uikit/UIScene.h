#pragma once
// Scenes: a session with its role, the configuration that names the scene's
// delegate class, the options a scene connects with, and the scene delegates.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserActivity.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIResponder.h"

namespace uikit {

class UIWindow;
class UISceneDelegate;

inline constexpr const char* UIWindowSceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";

// Posted with the scene as the object.
inline constexpr const char* UISceneWillConnectNotification = "UISceneWillConnectNotification";
inline constexpr const char* UISceneDidEnterBackgroundNotification = "UISceneDidEnterBackgroundNotification";
inline constexpr const char* UISceneWillEnterForegroundNotification = "UISceneWillEnterForegroundNotification";

class UISceneConfiguration {
 public:
  UISceneConfiguration(std::optional<std::string> name, std::string sessionRole)
      : name_(std::move(name)), role_(std::move(sessionRole)) {}
  const std::optional<std::string>& name() const { return name_; }
  const std::string& role() const { return role_; }
  // The name of the class the system creates as the scene's delegate.
  const std::optional<std::string>& delegateClassName() const { return delegateClassName_; }
  void setDelegateClassName(std::optional<std::string> className) { delegateClassName_ = std::move(className); }

 private:
  std::optional<std::string> name_;
  std::string role_;
  std::optional<std::string> delegateClassName_;
};

class UISceneSession {
 public:
  UISceneSession(std::string role, std::string persistentIdentifier)
      : role_(std::move(role)), persistentIdentifier_(std::move(persistentIdentifier)) {}
  const std::string& role() const { return role_; }
  const std::string& persistentIdentifier() const { return persistentIdentifier_; }
  // The configuration the scene was created from, once the application chose one.
  const std::optional<UISceneConfiguration>& configuration() const { return configuration_; }
  void setConfiguration(UISceneConfiguration configuration) { configuration_ = std::move(configuration); }

 private:
  std::string role_;
  std::string persistentIdentifier_;
  std::optional<UISceneConfiguration> configuration_;
};

struct UIOpenURLContext {
  foundation::NSURL URL;
  // Source application and annotation, as the system passes them.
  foundation::Value options = foundation::Value::object();
};

struct UISceneConnectionOptions {
  // Unordered on the device; kept in delivery order here.
  std::vector<UIOpenURLContext> URLContexts;
  std::vector<foundation::NSUserActivity> userActivities;
  std::optional<std::string> sourceApplication;
};

enum class UISceneActivationState { Unattached, ForegroundActive, ForegroundInactive, Background };

class UIScene : public UIResponder {
 public:
  explicit UIScene(std::shared_ptr<UISceneSession> session) : session_(std::move(session)) {}
  const std::shared_ptr<UISceneSession>& session() const { return session_; }
  // The scene holds its delegate strongly, as the system does.
  std::shared_ptr<UISceneDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UISceneDelegate> delegate) { delegate_ = std::move(delegate); }
  UISceneActivationState activationState() const { return activationState_; }
  void setActivationState(UISceneActivationState state) { activationState_ = state; }

 private:
  std::shared_ptr<UISceneSession> session_;
  std::shared_ptr<UISceneDelegate> delegate_;
  UISceneActivationState activationState_ = UISceneActivationState::Unattached;
};

class UIWindowScene : public UIScene {
 public:
  using UIScene::UIScene;
  coregraphics::CGRect screenBounds() const;
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  void addWindow(const std::shared_ptr<UIWindow>& window);

 private:
  std::vector<std::weak_ptr<UIWindow>> windows_;
};

class UISceneDelegate {
 public:
  virtual ~UISceneDelegate() = default;
  virtual void sceneWillConnectToSessionOptions(const std::shared_ptr<UIScene>&, const std::shared_ptr<UISceneSession>&,
                                                const UISceneConnectionOptions&) {}
  virtual void sceneDidDisconnect(const std::shared_ptr<UIScene>&) {}
  virtual void sceneDidBecomeActive(const std::shared_ptr<UIScene>&) {}
  virtual void sceneWillResignActive(const std::shared_ptr<UIScene>&) {}
  virtual void sceneWillEnterForeground(const std::shared_ptr<UIScene>&) {}
  virtual void sceneDidEnterBackground(const std::shared_ptr<UIScene>&) {}
  virtual void sceneOpenURLContexts(const std::shared_ptr<UIScene>&, const std::vector<UIOpenURLContext>&) {}
  virtual void sceneContinueUserActivity(const std::shared_ptr<UIScene>&, const foundation::NSUserActivity&) {}
};

class UIWindowSceneDelegate : public UISceneDelegate {
 public:
  // The platform may read the scene's window through this.
  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

}  // namespace uikit
