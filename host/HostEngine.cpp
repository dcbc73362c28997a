#include "host/HostEngine.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "host/HandOffCommands.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/mediaplayer/MPLockScreenCommands.h"
#include "platform/sdk/AdCommands.h"
#include "platform/system/Device.h"
#include "runtime/FatalError.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/jsc/SimulatorBinding.h"
#include "runtime/NavigationHost.h"

namespace {

void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Queue threads are still running: leave without static destructors, as main does.
  _exit(status);
}

foundation::NSURL urlArgument(const foundation::Value& args) {
  const auto& text = runtime::argument(args, 0);
  auto url = text.is_string() ? foundation::NSURL::URLWithString(text.get<std::string>()) : std::nullopt;
  if (!url || url->scheme().empty()) throw std::invalid_argument("an absolute URL is needed");
  return *url;
}

std::string stringField(const foundation::Value& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// The application moving between the foreground and the background, as the
// system moves it: the scene's or the application delegate's callbacks and the
// application's notifications, one step at a time. Runs on the main queue.
std::string applicationStateName(uikit::UIApplicationState state) {
  switch (state) {
    case uikit::UIApplicationState::Active: return "active";
    case uikit::UIApplicationState::Inactive: return "inactive";
    case uikit::UIApplicationState::Background: return "background";
  }
  return "inactive";
}

foundation::Value setApplicationState(simulator::Device& device, const foundation::Value& args) {
  const auto& text = runtime::argument(args, 0);
  std::string name = text.is_string() ? text.get<std::string>() : "";
  uikit::UIApplicationState target;
  if (name == "active")
    target = uikit::UIApplicationState::Active;
  else if (name == "inactive")
    target = uikit::UIApplicationState::Inactive;
  else if (name == "background")
    target = uikit::UIApplicationState::Background;
  else
    throw std::invalid_argument("appState takes \"active\", \"inactive\" or \"background\"");
  auto application = device.application();
  if (!application) throw std::invalid_argument("the application is not running");
  auto delegate = application->delegate();
  auto scene = device.supportsScenes() ? device.phoneScene() : nullptr;
  auto sceneDelegate = scene ? scene->delegate() : nullptr;
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  using State = uikit::UIApplicationState;
  using SceneState = uikit::UISceneActivationState;
  while (application->applicationState() != target) {
    State now = application->applicationState();
    if (now == State::Active) {
      if (sceneDelegate) sceneDelegate->sceneWillResignActive(scene);
      else if (delegate) delegate->applicationWillResignActive(application.get());
      if (scene) scene->setActivationState(SceneState::ForegroundInactive);
      application->setApplicationState(State::Inactive);
      center.postNotificationName("UIApplicationWillResignActiveNotification", application.get());
    } else if (now == State::Inactive && target == State::Background) {
      if (scene) scene->setActivationState(SceneState::Background);
      application->setApplicationState(State::Background);
      if (sceneDelegate) sceneDelegate->sceneDidEnterBackground(scene);
      else if (delegate) delegate->applicationDidEnterBackground(application.get());
      center.postNotificationName("UIApplicationDidEnterBackgroundNotification", application.get());
    } else if (now == State::Inactive) {
      if (scene) scene->setActivationState(SceneState::ForegroundActive);
      application->setApplicationState(State::Active);
      if (sceneDelegate) sceneDelegate->sceneDidBecomeActive(scene);
      else if (delegate) delegate->applicationDidBecomeActive(application.get());
      center.postNotificationName("UIApplicationDidBecomeActiveNotification", application.get());
    } else {  // background, going to the foreground
      if (sceneDelegate) sceneDelegate->sceneWillEnterForeground(scene);
      else if (delegate) delegate->applicationWillEnterForeground(application.get());
      center.postNotificationName("UIApplicationWillEnterForegroundNotification", application.get());
      if (scene) scene->setActivationState(SceneState::ForegroundInactive);
      application->setApplicationState(State::Inactive);
    }
  }
  return applicationStateName(application->applicationState());
}

std::shared_ptr<runtime::SimulatorBinding> bindingFor(simulator::Device& device) {
  auto binding = std::make_shared<runtime::SimulatorBinding>();
  binding->registerCommand(runtime::SimulatorBinding::kOpenURL, [&device](const foundation::Value& args) {
    return foundation::Value(device.openURL(urlArgument(args)));
  });
  binding->registerCommand(runtime::SimulatorBinding::kContinueUserActivity, [&device](const foundation::Value& args) {
    foundation::NSUserActivity activity;
    activity.webpageURL = urlArgument(args);
    return foundation::Value(device.continueUserActivity(activity));
  });
  // Optional fields: { identifier, title, body, userInfo }. Answers the presentation options, or null.
  binding->registerCommand(runtime::SimulatorBinding::kPresentNotification, [&device](const foundation::Value& args) {
    const auto& fields = runtime::argument(args, 0);
    usernotifications::UNNotification notification;
    notification.request.identifier = stringField(fields, "identifier");
    notification.request.content.title = stringField(fields, "title");
    notification.request.content.body = stringField(fields, "body");
    if (fields.is_object() && fields.contains("userInfo") && fields["userInfo"].is_object())
      notification.request.content.userInfo = fields["userInfo"];
    auto options = device.deliverForegroundNotification(notification);
    return options ? foundation::Value(*options) : foundation::Value(nullptr);
  });
  // The lock screen: remoteCommand(name, payload), audioInterruption(payload), nowPlayingInfo().
  for (auto& [name, command] : mediaplayer::lockScreenCommands()) binding->registerCommand(name, command);
  // The ads and consent SDKs: adNextLoad, adTap, consentAnswer, addWindow and the others.
  auto viewForTag = [](int tag) -> std::shared_ptr<uikit::UIView> {
    auto bridge = runtime::NavigationHost::getBridge();
    return bridge ? bridge->uiViewForTag(tag) : nullptr;
  };
  for (auto& [name, command] : sdk::adCommands(viewForTag)) binding->registerCommand(name, command);
  // appState("active" | "inactive" | "background"): answers the state reached.
  binding->registerCommand("appState", [&device](const foundation::Value& args) {
    return setApplicationState(device, args);
  });
  // Siri play-media requests and background-session wake-ups.
  registerHandOffCommands(*binding, device);
  return binding;
}

}  // namespace

void installScriptEngine(simulator::Device* device) {
  runtime::FatalErrorReport::setHandler([](const foundation::NSError& error) {
    std::string stack;
    if (error.userInfo.is_object() && error.userInfo.contains("stack") && error.userInfo["stack"].is_string())
      stack = error.userInfo["stack"].get<std::string>();
    std::fprintf(stderr, "Quorvi: fatal error: %s\n", error.localizedDescription().c_str());
    if (!stack.empty()) std::fprintf(stderr, "%s\n", stack.c_str());
    endProcess(kFatalErrorExitStatus);
  });
  runtime::JSCScriptEngine::Options options;
  options.exitHandler = endProcess;
  if (device) options.simulator = bindingFor(*device);
  runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
}
