/*
 * Entry point of the app process. It registers the three delegate classes under their names, wires
 * the hand-off hooks that pass car, Siri and background-session callbacks on to the modules that
 * serve them, and then hands control to UIApplicationMain with the app delegate's class name.
 * Registration has to come first, because UIApplicationMain finds the delegate class by name only.
 */
#include "app/AppDelegate.h"
#include "app/CarPlayDelegate.h"
#include "app/ChunkedDlHandler.h"
#include "app/HandOffHooks.h"
#include "app/QuorviMain.h"
#include "app/SceneDelegate.h"
#include "app/SiriHelper.h"
#include "media/RNCarPlay.h"
#include "platform/intents/INPlayMediaIntent.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIClassRegistry.h"
#include "runtime/FileSystemModule.h"

void registerQuorviClasses() {
  // These names must match the ones UIApplicationMain and the scene configuration use to create
  // delegates.
  uikit::UIClassRegistry::registerClass<AppDelegate>(kAppDelegateClassName);
  uikit::UIClassRegistry::registerClass<SceneDelegate>(kSceneDelegateClassName);
  uikit::UIClassRegistry::registerClass<CarPlayDelegate>(kCarPlayDelegateClassName);
}

void installHandOffHooks() {
  auto& hooks = HandOffHooks::shared();
  hooks.carPlayConnect = [](const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
                            const std::shared_ptr<carplay::CPWindow>& window) {
    media::RNCarPlay::connectWithInterfaceControllerWindow(interfaceController, window);
  };
  // Disconnect takes no arguments: the car module drops whatever connection it currently holds.
  hooks.carPlayDisconnect = [] { media::RNCarPlay::disconnect(); };
  hooks.siriHandlerForIntent =
      [](const std::shared_ptr<intents::INIntent>& intent) -> std::shared_ptr<intents::INIntentHandler> {
    // Only play-media intents are served; every other intent gets null, meaning no handler.
    if (!std::dynamic_pointer_cast<intents::INPlayMediaIntent>(intent)) return nullptr;
    return SiriHelper::shareInstance();
  };
  // Background URL-session completion handlers are routed by session identifier, one hook for the
  // file-system module and one for chunked downloads.
  hooks.fileSystemBackgroundSession = [](const std::string& identifier, std::function<void()> handler) {
    runtime::FileSystemModule::setCompletionHandlerForIdentifier(identifier, std::move(handler));
  };
  hooks.chunkedDownloadBackgroundSession = [](const std::string& identifier, std::function<void()> handler) {
    ChunkedDlHandler::setCompletionHandlerForIdentifierCompletionHandler(identifier, std::move(handler));
  };
}

// The test fixture starts simulated processes through this same function, so it is the complete
// launch path under test.
int quorviMain(int argc, char** argv) {
  registerQuorviClasses();
  installHandOffHooks();
  // Objects are reference counted: the autorelease pool around this call has no counterpart here.
  return uikit::UIApplicationMain(argc, argv, std::nullopt, kAppDelegateClassName);
}
