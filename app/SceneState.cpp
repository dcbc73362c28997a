/*
 * Exports "updateSceneState" and "getCurrentState" and emits "onSceneStateChange", with both
 * methods running on the main queue. On system version 13 or later, initialize subscribes to scene
 * connect, background and foreground notifications. Each one sends an event with its state name
 * and whether the notifying scene is a CarPlay scene, and invalidate removes those observers. The
 * two methods report on the phone window's scene.
 */
#include "app/SceneState.h"

#include "app/RuntimeAppDelegate.h"
#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/uikit/UIApplication.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(SceneState, "", true);

namespace {

bool isCarPlay(const uikit::UIScene* scene) {
  // A null scene fails the cast and counts as not CarPlay.
  return dynamic_cast<const carplay::CPTemplateApplicationScene*>(scene) != nullptr;
}

runtime::Value stateValue(const std::string& state, bool carPlay) {
  return runtime::Value{{"state", state}, {"isCarPlay", carPlay}};
}

// The application delegate's window's scene: always "active".
runtime::Value currentState() {
  auto application = uikit::UIApplication::sharedApplication();
  auto delegate = std::dynamic_pointer_cast<RuntimeAppDelegate>(application ? application->delegate() : nullptr);
  // With no RuntimeAppDelegate, window or scene, isCarPlay comes out false.
  auto scene = delegate && delegate->window ? delegate->window->windowScene() : nullptr;
  return stateValue("active", scene && isCarPlay(scene.get()));
}

}  // namespace

SceneState::SceneState() {
  useMainQueue();
  exportPromiseMethod("updateSceneState", [this](const runtime::Value&, const runtime::Promise& promise) {
    auto state = currentState();
    // The same value is both emitted to listeners and returned to the caller.
    sendEventWithName("onSceneStateChange", state);
    promise.resolve(state);
  });
  exportPromiseMethod("getCurrentState", [](const runtime::Value&, const runtime::Promise& promise) {
    promise.resolve(currentState());
  });
}

void SceneState::initialize() {
  if (!foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({13, 0, 0})) return;
  // Observers hold the module weakly, so they do not keep it alive; once it is gone, a
  // notification sends nothing.
  std::weak_ptr<runtime::NativeModule> weak = weak_from_this();
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  const std::pair<const char*, const char*> notices[] = {
      {uikit::UISceneWillConnectNotification, "connect"},
      {uikit::UISceneDidEnterBackgroundNotification, "background"},
      {uikit::UISceneWillEnterForegroundNotification, "active"},
  };
  for (auto& [name, state] : notices) {
    std::string stateName = state;
    observers_.push_back(center.addObserverForName(
        name, nullptr, nullptr, [weak, stateName](const foundation::NSNotification& note) {
          auto self = std::static_pointer_cast<SceneState>(weak.lock());
          if (!self) return;
          self->sendEventWithName("onSceneStateChange",
                                  stateValue(stateName, isCarPlay(static_cast<const uikit::UIScene*>(note.object))));
        }));
  }
}

void SceneState::invalidate() {
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  for (auto& observer : observers_) center.removeObserver(observer);
  // The list is cleared so that a second invalidate removes nothing twice.
  observers_.clear();
}
