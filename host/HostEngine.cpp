/*
 * Builds the JavaScript engine the host runs the bundle with and, when a device is given, the
 * host.system binding that lets the bundle script it. bindingFor gathers the commands: URL
 * opening, user activities and notifications defined here, then the lock-screen, route, ad,
 * sign-in and mediation command tables from the SDK layers. After those come the app-state,
 * tab-bar, safe-area, storefront and snapshot commands below, and finally the car and hand-off
 * commands. installScriptEngine routes both the fatal-error handler and the engine's exit handler
 * through endProcess, so both endings write the car screen before the process leaves.
 */
#include "host/HostEngine.h"

#include "host/HostExit.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "host/CarCommands.h"
#include "host/HandOffCommands.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/mediaplayer/MPLockScreenCommands.h"
#include "platform/sdk/AdCommands.h"
#include "platform/sdk/MediationCommands.h"
#include "platform/sdk/SignInCommands.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/mediaplayer/MPRouteCommands.h"
#include "platform/system/Device.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIViewSnapshot.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/NavigationHost.h"
#include "runtime/FatalError.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/jsc/SimulatorBinding.h"
#include "runtime/NavigationHost.h"

namespace {

// Passing true tells carScreenHostEnds that the main loop still runs, so the drawing happens
// there. leaveProcess never returns.
void endProcess(int status) {
  carScreenHostEnds(true);
  leaveProcess(status);
}

foundation::NSURL urlArgument(const foundation::Value& args) {
  const auto& text = runtime::argument(args, 0);
  // A non-string argument, text NSURL cannot parse and a URL without a scheme all throw. For
  // example, "/path" has no scheme and is rejected.
  auto url = text.is_string() ? foundation::NSURL::URLWithString(text.get<std::string>()) : std::nullopt;
  if (!url || url->scheme().empty()) throw std::invalid_argument("an absolute URL is needed");
  return *url;
}

std::string stringField(const foundation::Value& object, const char* key) {
  // A missing or non-string field, or a non-object argument, reads as the empty string, so every
  // notification field is optional.
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

std::string applicationStateName(uikit::UIApplicationState state) {
  switch (state) {
    case uikit::UIApplicationState::Active: return "active";
    case uikit::UIApplicationState::Inactive: return "inactive";
    case uikit::UIApplicationState::Background: return "background";
  }
  // Reached only for a value outside the three enumerators, which is named inactive.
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
  bool running = false;
  auto reached = device.setApplicationState(target, &running);
  // The device reports through the out-parameter whether the application runs. When it does not,
  // the returned state is discarded and the command fails.
  if (!running) throw std::invalid_argument("the application is not running");
  return applicationStateName(reached);
}

std::shared_ptr<uikit::UIWindow> phoneWindow() {
  auto application = uikit::UIApplication::sharedApplication();
  auto window = application ? application->keyWindow() : nullptr;
  if (!window) throw std::invalid_argument("there is no phone window");
  return window;
}

// tabBar(["Home", "Search"]) puts a tab-bar controller with those tabs at the root
// of the phone window; tabBar(null) puts a plain controller back.
foundation::Value setTabBar(const foundation::Value& args) {
  const auto& titles = runtime::argument(args, 0);
  auto window = phoneWindow();
  if (titles.is_null()) {
    window->setRootViewController(std::make_shared<uikit::UIViewController>());
    return nullptr;
  }
  // Each tab gets a fresh empty view controller. Titles are only checked to be strings, so
  // duplicate or empty titles pass.
  if (!titles.is_array() || titles.empty() || titles.size() > 5)
    throw std::invalid_argument("tabBar takes one to five titles, or null");
  std::vector<std::string> names;
  std::vector<std::shared_ptr<uikit::UIViewController>> tabs;
  for (auto& title : titles) {
    if (!title.is_string()) throw std::invalid_argument("tab titles are strings");
    names.push_back(title.get<std::string>());
    tabs.push_back(std::make_shared<uikit::UIViewController>());
  }
  auto controller = std::make_shared<uikit::UITabBarController>();
  window->setRootViewController(controller);
  controller->setViewControllersWithTitles(tabs, names);
  // The answer is the tab bar's frame, read after the controllers are set, as x, y, width and
  // height.
  auto frame = controller->tabBar()->frame();
  return foundation::Value{{"x", frame.origin.x}, {"y", frame.origin.y}, {"width", frame.size.width},
                           {"height", frame.size.height}};
}

// safeAreaInsets({top, left, bottom, right}): the phone window's insets; missing edges are 0.
foundation::Value setSafeAreaInsets(const foundation::Value& args) {
  const auto& fields = runtime::argument(args, 0);
  if (!fields.is_object()) throw std::invalid_argument("safeAreaInsets takes {top, left, bottom, right}");
  auto edge = [&](const char* key) {
    if (!fields.contains(key)) return 0.0;
    // The negated test also rejects NaN. A key that is present but holds null or a string throws
    // instead of counting as 0. The bounds are inclusive: 0 and 1000 pass, 1000.5 fails.
    if (!fields[key].is_number() || !(fields[key].get<double>() >= 0) || fields[key].get<double>() > 1000)
      throw std::invalid_argument(std::string("safeAreaInsets: ") + key + " is a number from 0 to 1000");
    return fields[key].get<double>();
  };
  auto window = phoneWindow();
  window->setWindowSafeAreaInsets({edge("top"), edge("left"), edge("bottom"), edge("right")});
  // A tab-bar root is laid out again so its bar follows the new insets. Any other root controller
  // is left as it is.
  if (auto tabs = std::dynamic_pointer_cast<uikit::UITabBarController>(window->rootViewController()))
    tabs->layoutSubviews();
  return nullptr;
}

// storefront("FRA") or storefront(null).
foundation::Value setStorefront(const foundation::Value& args) {
  const auto& code = runtime::argument(args, 0);
  std::optional<std::string> country;
  // null passes nullopt to clear the storefront. Which codes are accepted is decided by the
  // queue's own check.
  if (code.is_string()) country = code.get<std::string>();
  else if (!code.is_null()) throw std::invalid_argument("storefront takes a country code or null");
  if (!storekit::SKPaymentQueue::defaultQueue().setStorefrontCountryCode(country))
    throw std::invalid_argument("storefront takes three capital letters (ISO 3166-1 alpha-3)");
  return nullptr;
}

// snapshotView(tag, width, height): the view drawn to <home>/Snapshots/view-<tag>.png.
foundation::Value snapshotView(const foundation::Value& args) {
  const auto& tag = runtime::argument(args, 0);
  const auto& width = runtime::argument(args, 1);
  const auto& height = runtime::argument(args, 2);
  // The tag must be an integer, while width and height may be any numbers.
  if (!tag.is_number_integer() || !width.is_number() || !height.is_number())
    throw std::invalid_argument("snapshotView takes a view tag, a width and a height");
  auto bridge = runtime::NavigationHost::getBridge();
  auto view = bridge ? bridge->uiViewForTag(tag.get<int>()) : nullptr;
  if (!view) throw std::invalid_argument("no view to draw has the tag " + std::to_string(tag.get<long long>()));
  std::optional<foundation::NSError> error;
  // The file name is built from the tag, so a later snapshot of the same tag is written under the
  // same name.
  auto path = uikit::UIViewWriteSnapshot(*view, width.get<double>(), height.get<double>(),
                                         foundation::DeviceHome::path() + "/Snapshots",
                                         "view-" + std::to_string(tag.get<int>()), &error);
  if (!path) throw std::invalid_argument("snapshotView: " + error->localizedDescription());
  return *path;
}

std::shared_ptr<runtime::SimulatorBinding> bindingFor(simulator::Device& device) {
  auto binding = std::make_shared<runtime::SimulatorBinding>();
  // The device is captured by reference here and in later commands, so it must outlive the binding
  // and the engine holding it.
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
    // userInfo is taken only when it is an object. Any other type is dropped silently.
    if (fields.is_object() && fields.contains("userInfo") && fields["userInfo"].is_object())
      notification.request.content.userInfo = fields["userInfo"];
    auto options = device.deliverForegroundNotification(notification);
    // When the device gives no presentation options, the command answers null.
    return options ? foundation::Value(*options) : foundation::Value(nullptr);
  });
  // The lock screen: remoteCommand(name, payload), audioInterruption(payload), nowPlayingInfo().
  for (auto& [name, command] : mediaplayer::lockScreenCommands()) binding->registerCommand(name, command);
  // The audio route, the screens and the route picker: audioRoute(outputs, reason), screens(count), routePicker().
  for (auto& [name, command] : mediaplayer::routeCommands()) binding->registerCommand(name, command);
  // The ads and consent SDKs: adNextLoad, adTap, consentAnswer, addWindow and the others.
  auto viewForTag = [](int tag) -> std::shared_ptr<uikit::UIView> {
    auto bridge = runtime::NavigationHost::getBridge();
    return bridge ? bridge->uiViewForTag(tag) : nullptr;
  };
  for (auto& [name, command] : sdk::adCommands(viewForTag)) binding->registerCommand(name, command);
  // The account sign-in SDK: signInAs, signInCancel, signInFail, signInScreen, signInExpireTokens, tap.
  for (auto& [name, command] : sdk::signInCommands(viewForTag)) binding->registerCommand(name, command);
  // The ad-mediation SDK: mediationNext, mediationScreen, mediationCredits, mediationBannerHost and the others.
  auto mediation = sdk::mediationCommands();
  for (auto& [name, command] : mediation.plain) binding->registerCommand(name, command);
  // Mediation commands come in two tables. Plain ones answer at once, while deferred ones receive
  // a reply to call later.
  for (auto& [name, command] : mediation.deferred) binding->registerDeferredCommand(name, command);
  // appState("active" | "inactive" | "background"): answers the state reached.
  binding->registerCommand("appState", [&device](const foundation::Value& args) {
    return setApplicationState(device, args);
  });
  binding->registerCommand("tabBar", setTabBar);
  binding->registerCommand("safeAreaInsets", setSafeAreaInsets);
  binding->registerCommand("storefront", setStorefront);
  binding->registerCommand("snapshotView", snapshotView);
  // The car and its driver: carConnect, carDisconnect, carScreen, carSelectListItem and the others.
  registerCarCommands(*binding, device);
  // Siri play-media requests and background-session wake-ups.
  registerHandOffCommands(*binding, device);
  return binding;
}

}  // namespace

void installScriptEngine(simulator::Device* device) {
  runtime::FatalErrorReport::setHandler([](const foundation::NSError& error) {
    std::string stack;
    // The stack is printed only when userInfo holds it as a string. Other errors print the
    // description alone.
    if (error.userInfo.is_object() && error.userInfo.contains("stack") && error.userInfo["stack"].is_string())
      stack = error.userInfo["stack"].get<std::string>();
    std::fprintf(stderr, "Quorvi: fatal error: %s\n", error.localizedDescription().c_str());
    if (!stack.empty()) std::fprintf(stderr, "%s\n", stack.c_str());
    endProcess(kFatalErrorExitStatus);
  });
  runtime::JSCScriptEngine::Options options;
  // host.exit also goes through endProcess, so the car screen is written on that path as well.
  options.exitHandler = endProcess;
  // Without a device the engine gets no simulator binding, so the bundle has no host.system.
  if (device) options.simulator = bindingFor(*device);
  runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
}
