#pragma once
// The application delegate: the launch sequence, the scene configurations, the
// routes of opened URLs and activities on systems without scenes, foreground
// notifications, the legacy car content tree, and the hand-offs to the CarPlay
// bridge, the Siri bridge and the background-session receivers.
#include <memory>
#include <mutex>
#include <optional>

#include "app/RuntimeAppDelegate.h"
#include "platform/foundation/NSURL.h"
#include "platform/mediaplayer/MPPlayableContentManager.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

inline constexpr const char* kAppDelegateClassName = "AppDelegate";

class AppDelegate : public RuntimeAppDelegate,
                    public usernotifications::UNUserNotificationCenterDelegate,
                    public mediaplayer::MPPlayableContentDataSource,
                    public mediaplayer::MPPlayableContentDelegate {
 public:
  // UIApplicationDelegate
  bool applicationDidFinishLaunchingWithOptions(uikit::UIApplication* application,
                                                const foundation::Value& launchOptions) override;
  uikit::UISceneConfiguration applicationConfigurationForConnectingSceneSessionOptions(
      uikit::UIApplication* application, const std::shared_ptr<uikit::UISceneSession>& session,
      const uikit::UISceneConnectionOptions& options) override;
  bool applicationOpenURLOptions(uikit::UIApplication* application, const foundation::NSURL& url,
                                 const foundation::Value& options) override;
  bool applicationContinueUserActivityRestorationHandler(uikit::UIApplication* application,
                                                         const foundation::NSUserActivity& activity,
                                                         RestorationHandler restorationHandler) override;
  void applicationDidConnectCarInterfaceControllerToWindow(
      uikit::UIApplication* application, const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
      const std::shared_ptr<carplay::CPWindow>& window) override;
  void applicationDidDisconnectCarInterfaceControllerFromWindow(
      uikit::UIApplication* application, const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
      const std::shared_ptr<carplay::CPWindow>& window) override;
  std::shared_ptr<intents::INIntentHandler> applicationHandlerForIntent(uikit::UIApplication* application,
                                                    const std::shared_ptr<intents::INIntent>& intent) override;
  void applicationHandleEventsForBackgroundURLSessionCompletionHandler(uikit::UIApplication* application,
                                                                     const std::string& identifier,
                                                                     CompletionHandler completionHandler) override;

  // UNUserNotificationCenterDelegate
  void userNotificationCenterWillPresentNotificationWithCompletionHandler(
      usernotifications::UNUserNotificationCenter& center, const usernotifications::UNNotification& notification,
      PresentationHandler completionHandler) override;

  // The runtime's delegate
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge& bridge) override;
  std::vector<std::shared_ptr<runtime::NativeModule>> extraModulesForBridge(runtime::Bridge& bridge) override;
  bool concurrentRootEnabled() override { return true; }

  // MPPlayableContentDataSource
  long numberOfChildItemsAtIndexPath(const mediaplayer::NSIndexPath& indexPath) override;
  std::shared_ptr<mediaplayer::MPContentItem> contentItemAtIndexPath(const mediaplayer::NSIndexPath& indexPath) override;

  // The URL the application was opened with, or the resolved universal link.
  // Written on the main queue and on the link resolver's queue, read on the main queue.
  std::optional<foundation::NSURL> initialURL() const;
  void setInitialURL(std::optional<foundation::NSURL> url);
  // Each phone-scene connection starts a new generation; a resolved link only
  // replaces the URL of the connection that asked for it.
  unsigned long beginSceneConnection(std::optional<foundation::NSURL> url);
  void setResolvedInitialURL(unsigned long connection, const foundation::NSURL& url);

 private:
  mutable std::mutex initialURLMutex_;
  std::optional<foundation::NSURL> initialURL_;
  unsigned long connection_ = 0;
};
