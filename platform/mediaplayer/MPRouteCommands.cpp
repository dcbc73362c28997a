/*
 * Builds the table of route script commands: audioRoute replaces the shared audio session's route
 * and posts its change, screens sets the screen count, and routePicker reads the volume view's
 * picker counter. Each command checks all its arguments before changing shared state, so a throw
 * leaves the session and the screens as they were.
 */
#include "platform/mediaplayer/MPRouteCommands.h"

#include <stdexcept>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/mediaplayer/MPVolumeView.h"
#include "platform/mediaplayer/MPScriptArguments.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/WholeNumber.h"

namespace mediaplayer {
namespace {

using foundation::Value;

Value audioRoute(const Value& args) {
  const Value& outputs = argumentAt(args, 0);
  if (!outputs.is_array()) throw std::invalid_argument("audioRoute takes a list of {portType, portName}");
  avfoundation::AVAudioSessionRouteDescription route;
  for (const auto& output : outputs) {
    if (!output.is_object() || !output.contains("portType") || !output["portType"].is_string())
      throw std::invalid_argument("every output needs a portType text");
    std::string type = output["portType"].get<std::string>();
    std::string name = output.contains("portName") && output["portName"].is_string()
                           ? output["portName"].get<std::string>()
                           : type;
    // A missing or non-string portName falls back to the type, so {"portType": "A"} yields ("A",
    // "A", "A:A"); an empty array gives a route with no outputs.
    route.outputs.push_back({type, name, type + ":" + name});
  }
  // The bundle's numbers arrive signed or as doubles: any whole number from 0 will do.
  const Value& reason = argumentAt(args, 1);
  std::optional<unsigned long> code = reason.is_null() ? 0UL : runtime::wholeNumber<unsigned long>(reason);
  if (!code) throw std::invalid_argument("audioRoute takes a reason that is a whole number from 0");
  auto& session = avfoundation::AVAudioSession::sharedInstance();
  session.changeRoute(std::move(route), *code);
  return session.currentRoute().toValue();
}

Value screens(const Value& args) {
  const Value& count = argumentAt(args, 0);
  // Unlike the reason above, this requires an integer-typed number rather than any whole value,
  // and nothing outside 1 to 8.
  if (!count.is_number_integer() || count.get<long long>() < 1 || count.get<long long>() > 8)
    throw std::invalid_argument("screens takes a count from 1 to 8");
  uikit::UIScreen::setScreenCount(static_cast<int>(count.get<long long>()));
  // Answers the count that the screen list reports after the change.
  return static_cast<long long>(uikit::UIScreen::screens().size());
}

}  // namespace

std::map<std::string, RouteCommand> routeCommands() {
  return {
      {"audioRoute", audioRoute},
      {"screens", screens},
      {"routePicker", [](const Value&) -> Value { return MPVolumeView::routePickerPresentationCount(); }},
  };
}

}  // namespace mediaplayer
