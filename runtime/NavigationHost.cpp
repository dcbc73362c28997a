/*
 * Holds the one current runtime and a bootstrap count in process-wide state under one mutex; reset
 * takes the runtime out under the lock and invalidates it afterwards.
 */
#include "runtime/NavigationHost.h"

#include <mutex>

namespace runtime {
namespace {
std::mutex gMutex;
std::shared_ptr<Bridge> gBridge;
int gBootstraps = 0;
}  // namespace

void NavigationHost::bootstrapWithDelegate(BridgeDelegate* delegate, const foundation::Value& launchOptions) {
  // Built before the lock is taken, so creating the runtime does not hold the mutex; it then
  // replaces any stored runtime.
  auto bridge = Bridge::create(delegate, launchOptions);
  std::lock_guard<std::mutex> lock(gMutex);
  gBridge = std::move(bridge);
}

std::shared_ptr<Bridge> NavigationHost::getBridge() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gBridge;
}

void NavigationHost::bootstrapWithBridge(const std::shared_ptr<Bridge>& bridge) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A null runtime keeps the stored one but still counts as a bootstrap.
  if (bridge) gBridge = bridge;
  ++gBootstraps;
}

void NavigationHost::bootstrapWithBridge(const std::shared_ptr<Bridge>& bridge,
                                         const std::shared_ptr<uikit::UIWindow>& window) {
  bootstrapWithBridge(bridge);
  if (!window) return;
  if (!window->rootViewController()) window->setRootViewController(std::make_shared<uikit::UIViewController>());
  // Uses the runtime passed in, or the stored one when that is null.
  if (auto current = bridge ? bridge : getBridge()) current->setRootView(window->rootViewController()->view());
}

std::vector<std::shared_ptr<NativeModule>> NavigationHost::extraModulesForBridge(Bridge&) {
  return {std::make_shared<NavigationEventEmitter>()};
}

int NavigationHost::bootstrapCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gBootstraps;
}

void NavigationHost::reset() {
  std::shared_ptr<Bridge> old;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    old = std::move(gBridge);
    gBootstraps = 0;
  }
  // Invalidated outside the lock, so the mutex is not held while the runtime tears down.
  if (old) old->invalidate();
}

void NavigationEventEmitter::sendOnAppLaunched() {
  ++launched_;
  sendEventWithName("AppLaunched", foundation::Value::object());
}

}  // namespace runtime
