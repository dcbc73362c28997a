#pragma once
// The audio route and the screens as a script drives them (the simulator's
// `host.system` commands):
//   audioRoute(outputs, reason)  outputs as [{"portType", "portName"}]: the shared audio
//                                session's route becomes them and its route-change notice
//                                is posted with `reason` (0 when absent); answers the route
//   screens(count)               the number of attached screens (1 to 8); answers it
//   routePicker()                how often the system route picker was shown
// Each takes the bundle's arguments as an array; malformed ones throw std::invalid_argument.
#include <functional>
#include <map>
#include <string>

#include "platform/foundation/Value.h"

namespace mediaplayer {

using RouteCommand = std::function<foundation::Value(const foundation::Value& args)>;

std::map<std::string, RouteCommand> routeCommands();

}  // namespace mediaplayer
