#pragma once
// The lock screen as a script drives it (the simulator's `host.system` commands):
//   remoteCommand(name, payload)  a remote command as the system sends it (names as
//                                 MPRemoteCommandCenter::commandNamed); resolves the
//                                 handler status, or null when nothing received it
//   audioInterruption(payload)    {"type": "began"|"ended", "wasSuspended", "shouldResume"},
//                                 or the notification's own user information
//   nowPlayingInfo()              the published dictionary as a plain object (artwork as
//                                 its size), or null
// Each takes the bundle's arguments as an array.
#include <functional>
#include <map>
#include <string>

#include "platform/foundation/Value.h"

namespace mediaplayer {

using LockScreenCommand = std::function<foundation::Value(const foundation::Value& args)>;

std::map<std::string, LockScreenCommand> lockScreenCommands();

}  // namespace mediaplayer
