/*
 * Delegate of the phone and CarPlay scenes. At connection it builds the window, hands it and the
 * runtime's bridge to the application delegate, boots the navigation host and records the launch
 * URL. A universal link in the connection options is resolved later and may replace that URL.
 * While the scene runs, opened URLs and resolved universal links go to the linking manager, and
 * CarPlay connection changes go to CarPlayDelegate. As the bridge's delegate it supplies the
 * bundle URL and the navigation host's extra modules.
 */
#include "app/SceneDelegate.h"

#include "app/AppDelegate.h"
#include "app/BundleURL.h"
#include "app/CarPlayDelegate.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/LinkingManager.h"
#include "runtime/NavigationHost.h"

void SceneDelegate::sceneWillConnectToSessionOptions(const std::shared_ptr<uikit::UIScene>& scene,
                                                     const std::shared_ptr<uikit::UISceneSession>&,
                                                     const uikit::UISceneConnectionOptions& connectionOptions) {
  auto window = std::make_shared<uikit::UIWindow>(std::dynamic_pointer_cast<uikit::UIWindowScene>(scene));
  // The runtime's screens live under the window's root controller.
  window->setRootViewController(std::make_shared<uikit::UIViewController>());
  window->makeKeyAndVisible();

  auto application = uikit::UIApplication::sharedApplication();
  auto appDelegate = std::dynamic_pointer_cast<AppDelegate>(application ? application->delegate() : nullptr);
  // With some other application delegate, the scene holds the window itself so it stays owned, and
  // no runtime is set up.
  if (!appDelegate) {
    sceneOnlyWindow_ = window;
    return;
  }
  appDelegate->window = window;
  appDelegate->bridge = runtime::NavigationHost::getBridge();
  runtime::NavigationHost::bootstrapWithBridge(appDelegate->bridge, window);
  // The launch event goes out only when a bridge exists and has the navigation event emitter.
  if (appDelegate->bridge)
    if (auto emitter = appDelegate->bridge->moduleForClass<runtime::NavigationEventEmitter>())
      emitter->sendOnAppLaunched();

  // The launch URL is kept for "LinkingHelper", not passed to the linking module.
  std::optional<foundation::NSURL> launchURL;
  if (!connectionOptions.URLContexts.empty()) launchURL = connectionOptions.URLContexts.front().URL;
  // The value returned here is handed back with any resolved link below.
  auto connection = appDelegate->beginSceneConnection(launchURL);

  // Only the first user activity is examined, and only when it carries a web page URL.
  if (connectionOptions.userActivities.empty()) return;
  const auto& activity = connectionOptions.userActivities.front();
  if (!activity.webpageURL) return;
  // The delegate is held weakly, so a pending resolution does not keep it alive; if it is gone,
  // the result is dropped.
  std::weak_ptr<AppDelegate> weakDelegate = appDelegate;
  // Nothing waits for the resolution; it replaces the launch URL whenever it lands.
  sdk::DynamicLinks::handleUniversalLinkCompletion(
      *activity.webpageURL, [weakDelegate, connection](const std::optional<sdk::DynamicLink>& link,
                                                       const std::optional<foundation::NSError>&) {
        if (!link || !link->url) return;
        if (auto delegate = weakDelegate.lock()) delegate->setResolvedInitialURL(connection, *link->url);
      });
}

void SceneDelegate::sceneOpenURLContexts(const std::shared_ptr<uikit::UIScene>&,
                                         const std::vector<uikit::UIOpenURLContext>& URLContexts) {
  // Only the first URL context is forwarded, with empty options.
  if (URLContexts.empty()) return;
  runtime::LinkingManager::openURL(uikit::UIApplication::sharedApplication().get(), URLContexts.front().URL,
                                   foundation::Value::object());
}

void SceneDelegate::sceneContinueUserActivity(const std::shared_ptr<uikit::UIScene>&,
                                              const foundation::NSUserActivity& userActivity) {
  if (!userActivity.webpageURL) return;
  sdk::DynamicLinks::handleUniversalLinkCompletion(
      *userActivity.webpageURL,
      [](const std::optional<sdk::DynamicLink>& link, const std::optional<foundation::NSError>&) {
        // Resolution errors are ignored, and a link that does not resolve to a URL opens nothing.
        if (!link || !link->url) return;
        runtime::LinkingManager::openURL(uikit::UIApplication::sharedApplication().get(), *link->url,
                                         foundation::Value::object());
      });
}

void SceneDelegate::templateApplicationSceneDidConnectInterfaceController(
    const std::shared_ptr<carplay::CPTemplateApplicationScene>& templateApplicationScene,
    const std::shared_ptr<carplay::CPInterfaceController>& interfaceController) {
  CarPlayDelegate::connectToBridge(templateApplicationScene, interfaceController);
}

void SceneDelegate::templateApplicationSceneDidDisconnectInterfaceController(
    const std::shared_ptr<carplay::CPTemplateApplicationScene>&, const std::shared_ptr<carplay::CPInterfaceController>&) {
  CarPlayDelegate::disconnectFromBridge();
}

std::optional<foundation::NSURL> SceneDelegate::sourceURLForBridge(runtime::Bridge&) { return quorviBundleURL(); }

std::vector<std::shared_ptr<runtime::NativeModule>> SceneDelegate::extraModulesForBridge(runtime::Bridge& bridge) {
  return runtime::NavigationHost::extraModulesForBridge(bridge);
}
