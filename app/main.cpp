#include "app/AppDelegate.h"
#include "app/CarPlayDelegate.h"
#include "app/QuorviMain.h"
#include "app/SceneDelegate.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIClassRegistry.h"

void registerQuorviClasses() {
  uikit::UIClassRegistry::registerClass<AppDelegate>(kAppDelegateClassName);
  uikit::UIClassRegistry::registerClass<SceneDelegate>(kSceneDelegateClassName);
  uikit::UIClassRegistry::registerClass<CarPlayDelegate>(kCarPlayDelegateClassName);
}

int quorviMain(int argc, char** argv) {
  registerQuorviClasses();
  // Objects are reference counted: the autorelease pool around this call has no counterpart here.
  return uikit::UIApplicationMain(argc, argv, std::nullopt, kAppDelegateClassName);
}
