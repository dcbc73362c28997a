#pragma once
// A window: the root of a view tree, attached to a window scene, with a root
// view controller whose view fills it.
#include <memory>
#include <string>

#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace uikit {

class UIWindowScene;

// Windows stand in front of those of lower level.
using UIWindowLevel = coregraphics::CGFloat;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

// The phone screen's size in points.
inline constexpr coregraphics::CGRect kUIScreenBounds{{0, 0}, {390, 844}};
// The phone screen's safe area: the sensor housing above, the home indicator below.
inline constexpr UIEdgeInsets kUIScreenSafeAreaInsets{47, 0, 34, 0};

class UIWindow : public UIView {
 public:
  // A window that fills the screen, without a scene (the route without scenes).
  UIWindow();
  explicit UIWindow(coregraphics::CGRect frame);
  // A window of the scene, the size of the scene's screen.
  explicit UIWindow(const std::shared_ptr<UIWindowScene>& windowScene);

  std::shared_ptr<UIWindowScene> windowScene() const { return windowScene_.lock(); }
  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  // The controller's view becomes the window's only content, sized to the window.
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // The name of the window's class; subclasses give their own.
  virtual std::string className() const { return "UIWindow"; }
  UIWindowLevel windowLevel() const { return windowLevel_; }
  void setWindowLevel(UIWindowLevel level) { windowLevel_ = level; }

  // The insets of the window's own edges (the phone screen's for phone windows, none for others).
  UIEdgeInsets windowSafeAreaInsets() const { return safeAreaInsets_; }
  void setWindowSafeAreaInsets(UIEdgeInsets insets) { safeAreaInsets_ = insets; }
  UIEdgeInsets safeAreaInsets() override { return safeAreaInsets_; }

  // Shows the window, adds it to the application's windows and makes it the key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  std::weak_ptr<UIWindowScene> windowScene_;
  std::shared_ptr<UIViewController> rootViewController_;
  UIWindowLevel windowLevel_ = UIWindowLevelNormal;
  UIEdgeInsets safeAreaInsets_{};
};

}  // namespace uikit
