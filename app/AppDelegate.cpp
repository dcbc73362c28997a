/*
 * Drives the application's launch and routes the system's callbacks. Launch installs the update
 * module's runtime hooks, configures the SDKs in a fixed order, asks quorviBundleURL for the
 * bundle, then has the navigation host create the runtime. CarPlay, Siri and background-session
 * events go to whatever HandOffHooks holds, and do nothing while a hook is unset. The initial URL
 * and its connection generation share one mutex, so the main queue and the link resolver's queue
 * can both write them.
 */
#include "app/AppDelegate.h"

#include <atomic>

#include "app/BundleURL.h"
#include "app/CarPlayDelegate.h"
#include "app/HandOffHooks.h"
#include "app/LaunchSettings.h"
#include "app/SceneDelegate.h"
#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AppAnalytics.h"
#include "platform/sdk/AudienceNetwork.h"
#include "platform/sdk/Cast.h"
#include "platform/sdk/CrashReporting.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/sdk/MobileAds.h"
#include "platform/sdk/SocialLogin.h"
#include "runtime/FatalError.h"
#include "runtime/LinkingManager.h"
#include "runtime/NavigationHost.h"
#include "update/Zerlin.h"

namespace {

// The update module reaches the runtime that the navigation host owns through these.
void installUpdateRuntimeHooks() {
  // Each hook looks up the bridge when it is called instead of capturing it, so it follows
  // whatever bridge the navigation host holds at that moment. With no bridge, bundleURL yields
  // nullopt and the other two do nothing.
  ZerlinRuntimeHooks hooks;
  hooks.reportFatal = [](const foundation::NSError& error) { runtime::FatalErrorReport::report(error); };
  hooks.bundleURL = []() -> std::optional<foundation::NSURL> {
    auto bridge = runtime::NavigationHost::getBridge();
    return bridge ? bridge->bundleURL() : std::nullopt;
  };
  hooks.setBundleURL = [](const std::optional<foundation::NSURL>& url) {
    if (auto bridge = runtime::NavigationHost::getBridge()) bridge->setBundleURL(url);
  };
  hooks.reload = [] {
    if (auto bridge = runtime::NavigationHost::getBridge()) bridge->reload();
  };
  Zerlin::setRuntimeHooks(std::move(hooks));
}

}  // namespace

bool AppDelegate::applicationDidFinishLaunchingWithOptions(uikit::UIApplication* application,
                                                           const foundation::Value& launchOptions) {
  // Installed first, so the hooks are in place before quorviBundleURL below runs Zerlin::initSdk.
  installUpdateRuntimeHooks();
  auto settings = LaunchSettings::fromBundle(foundation::NSBundle::mainBundle());
  // A shared pointer to this object for the delegate registrations below; it requires that this
  // delegate is already owned by a std::shared_ptr.
  auto self = std::dynamic_pointer_cast<AppDelegate>(shared_from_this());

  // The steps run in this order whatever each one did; none of their results is checked.
  sdk::DynamicLinksAppDelegateInterceptor::sharedInstance();
  // The client token, and the mediation app key below, are the values LaunchSettings read from the
  // main bundle.
  sdk::SocialLogin::setClientToken(settings.socialLoginClientToken);
  sdk::AudienceNetwork::setAdvertiserTrackingEnabled(true);
  sdk::AdMediation::setMetaDataWithKeyValue("is_child_directed", "NO");
  sdk::AdMediation::setMetaDataWithKeyValue("do_not_sell", "NO");
  sdk::AdMediation::setConsent(true);
  sdk::AdMediation::initWithAppKey(settings.adMediationAppKey);
  sdk::MobileAds::sharedInstance().startWithCompletionHandler(nullptr);

  sdk::Cast::Options castOptions;
  castOptions.discoveryCriteria =
      sdk::Cast::discoveryCriteriaWithApplicationID(sdk::Cast::kDefaultMediaReceiverApplicationID);
  // Discovery does not start automatically, and sessions stay active when the app goes to the
  // background.
  castOptions.disableDiscoveryAutostart = true;
  castOptions.suspendSessionsWhenBackgrounded = false;
  castOptions.physicalVolumeButtonsWillControlDeviceVolume = true;
  sdk::Cast::setSharedContextWithOptions(castOptions);

  // Sets the bundle location and clears stale updates before any script call reaches the module.
  (void)quorviBundleURL();

  sdk::CrashReporting::registerRuntimeBridge();
  sdk::CrashReporting::registerAnalytics(true);
  sdk::CrashReporting::registerCrashes(true);
  (void)sdk::SocialLogin::applicationDidFinishLaunchingWithOptions(application, launchOptions);
  // Guarded so the default analytics app is configured at most once.
  if (!sdk::AppAnalytics::hasDefaultApp()) sdk::AppAnalytics::configure();
  usernotifications::UNUserNotificationCenter::currentNotificationCenter().setDelegate(self);
  // The navigation host creates the runtime; the base delegate's own launch handling is not run.
  runtime::NavigationHost::bootstrapWithDelegate(this, launchOptions);

  // The legacy car content tree: this object answers both the data-source and the delegate calls,
  // and reloadData asks the manager to fetch the items again.
  auto& contentManager = mediaplayer::MPPlayableContentManager::sharedContentManager();
  contentManager.setDataSource(self);
  contentManager.setDelegate(self);
  contentManager.reloadData();
  return true;
}

uikit::UISceneConfiguration AppDelegate::applicationConfigurationForConnectingSceneSessionOptions(
    uikit::UIApplication*, const std::shared_ptr<uikit::UISceneSession>& session, const uikit::UISceneConnectionOptions&) {
  // Only the CarPlay template role gets the CarPlay configuration and delegate; every other role,
  // the phone's included, falls through to the phone configuration.
  if (session->role() == carplay::CPTemplateApplicationSceneSessionRoleApplication) {
    uikit::UISceneConfiguration configuration("CarPlay", session->role());
    configuration.setDelegateClassName(kCarPlayDelegateClassName);
    return configuration;
  }
  uikit::UISceneConfiguration configuration("Phone", session->role());
  configuration.setDelegateClassName(kSceneDelegateClassName);
  return configuration;
}

bool AppDelegate::applicationOpenURLOptions(uikit::UIApplication* application, const foundation::NSURL& url,
                                            const foundation::Value& options) {
  // Social login sees the URL first; when it claims the URL, the linking manager never sees it.
  if (sdk::SocialLogin::applicationOpenURLOptions(application, url, options)) return true;
  return runtime::LinkingManager::openURL(application, url, options);
}

bool AppDelegate::applicationContinueUserActivityRestorationHandler(uikit::UIApplication* application,
                                                                    const foundation::NSUserActivity& activity,
                                                                    RestorationHandler restorationHandler) {
  return runtime::LinkingManager::continueUserActivity(application, activity, std::move(restorationHandler));
}

void AppDelegate::applicationDidConnectCarInterfaceControllerToWindow(
    uikit::UIApplication*, const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
    const std::shared_ptr<carplay::CPWindow>& window) {
  // With no CarPlay hook set, the connection is ignored.
  if (auto& connect = HandOffHooks::shared().carPlayConnect) connect(interfaceController, window);
}

void AppDelegate::applicationDidDisconnectCarInterfaceControllerFromWindow(
    uikit::UIApplication*, const std::shared_ptr<carplay::CPInterfaceController>&,
    const std::shared_ptr<carplay::CPWindow>&) {
  if (auto& disconnect = HandOffHooks::shared().carPlayDisconnect) disconnect();
}

std::shared_ptr<intents::INIntentHandler> AppDelegate::applicationHandlerForIntent(uikit::UIApplication*,
                                                               const std::shared_ptr<intents::INIntent>& intent) {
  auto& handler = HandOffHooks::shared().siriHandlerForIntent;
  // Without a Siri hook the system gets no handler for the intent.
  return handler ? handler(intent) : nullptr;
}

void AppDelegate::applicationHandleEventsForBackgroundURLSessionCompletionHandler(uikit::UIApplication*,
                                                                                const std::string& identifier,
                                                                                CompletionHandler completionHandler) {
  // Both receivers get the same handler; each calls only the handlers of its own
  // sessions. The system's handler must run once: a second call is only logged.
  auto called = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by the copies that each receiver keeps. exchange(true) returns the old
  // value atomically, so exactly one call, from any thread, reaches the system's handler, and each
  // later call only logs. An empty system handler is skipped.
  std::function<void()> once = [called, identifier, completionHandler = std::move(completionHandler)] {
    if (called->exchange(true)) {
      foundation::NSLog("[AppDelegate] The completion handler of background session " + identifier +
                        " was called again; ignored");
      return;
    }
    if (completionHandler) completionHandler();
  };
  auto& hooks = HandOffHooks::shared();
  // The file-system receiver is offered the handler before the chunked-download receiver; an unset
  // hook is skipped.
  if (hooks.fileSystemBackgroundSession) hooks.fileSystemBackgroundSession(identifier, once);
  if (hooks.chunkedDownloadBackgroundSession) hooks.chunkedDownloadBackgroundSession(identifier, once);
}

void AppDelegate::userNotificationCenterWillPresentNotificationWithCompletionHandler(
    usernotifications::UNUserNotificationCenter&, const usernotifications::UNNotification&,
    PresentationHandler completionHandler) {
  // Every notification that arrives in the foreground is shown with badge, sound and alert; a null
  // handler gets no answer.
  if (completionHandler)
    completionHandler(usernotifications::UNNotificationPresentationOptionBadge |
                      usernotifications::UNNotificationPresentationOptionSound |
                      usernotifications::UNNotificationPresentationOptionAlert);
}

std::optional<foundation::NSURL> AppDelegate::sourceURLForBridge(runtime::Bridge&) { return quorviBundleURL(); }

std::vector<std::shared_ptr<runtime::NativeModule>> AppDelegate::extraModulesForBridge(runtime::Bridge& bridge) {
  return runtime::NavigationHost::extraModulesForBridge(bridge);
}

long AppDelegate::numberOfChildItemsAtIndexPath(const mediaplayer::NSIndexPath&) { return 1; }

std::shared_ptr<mediaplayer::MPContentItem> AppDelegate::contentItemAtIndexPath(
    const mediaplayer::NSIndexPath& indexPath) {
  // The identifier is the path's index at position 1 as text: for the path [2, 5] it is "5".
  auto item = std::make_shared<mediaplayer::MPContentItem>(std::to_string(indexPath.indexAtPosition(1)));
  item->setTitle("CarPlay is available starting from iOS 13");
  return item;
}

std::optional<foundation::NSURL> AppDelegate::initialURL() const {
  // The copy is taken under the lock, so a reader never sees a URL half-written by the link
  // resolver's queue.
  std::lock_guard<std::mutex> lock(initialURLMutex_);
  return initialURL_;
}

void AppDelegate::setInitialURL(std::optional<foundation::NSURL> url) {
  std::lock_guard<std::mutex> lock(initialURLMutex_);
  initialURL_ = std::move(url);
}

unsigned long AppDelegate::beginSceneConnection(std::optional<foundation::NSURL> url) {
  std::lock_guard<std::mutex> lock(initialURLMutex_);
  initialURL_ = std::move(url);
  // The generation is raised in the same locked step that stores the URL, so the number returned
  // belongs to this URL.
  return ++connection_;
}

void AppDelegate::setResolvedInitialURL(unsigned long connection, const foundation::NSURL& url) {
  std::lock_guard<std::mutex> lock(initialURLMutex_);
  // A stale answer is dropped: if connection 1 asked for a link and a later scene connection has
  // made the generation 2, the result for 1 leaves the URL of connection 2 alone.
  if (connection == connection_) initialURL_ = url;
}
