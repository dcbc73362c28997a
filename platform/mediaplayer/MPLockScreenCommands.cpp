/*
 * Builds the table of lock-screen script commands keyed by name; each entry reads its arguments
 * with argumentAt and forwards to a shared singleton: the remote command centre, the audio session
 * or the Now Playing centre.
 */
#include "platform/mediaplayer/MPLockScreenCommands.h"

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/mediaplayer/MPRemoteCommandCenter.h"
#include "platform/mediaplayer/MPScriptArguments.h"

namespace mediaplayer {
namespace {

using foundation::Value;

// True only for a present boolean true, so {"wasSuspended": 1} reads as false.
bool flag(const Value& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

Value audioInterruption(const Value& args) {
  const Value& payload = argumentAt(args, 0);
  if (!payload.is_object()) return false;
  auto& session = avfoundation::AVAudioSession::sharedInstance();
  auto type = payload.find("type");
  // Without a string type the whole payload is posted as the interruption's own information.
  if (type == payload.end() || !type->is_string()) {
    session.postInterruption(payload);
    return true;
  }
  if (*type == "began") {
    session.beginInterruption(flag(payload, "wasSuspended"));
    return true;
  }
  if (*type == "ended") {
    session.endInterruption(flag(payload, "shouldResume"));
    return true;
  }
  // An unrecognised type string, such as "paused", leaves the session untouched and answers false.
  return false;
}

}  // namespace

std::map<std::string, LockScreenCommand> lockScreenCommands() {
  return {
      {"remoteCommand",
       [](const Value& args) -> Value {
         const Value& name = argumentAt(args, 0);
         if (!name.is_string()) return nullptr;
         const Value& payload = argumentAt(args, 1);
         auto status = MPRemoteCommandCenter::sharedCommandCenter().sendCommand(
             name.get<std::string>(), payload.is_object() ? payload : Value::object());
         return status ? Value(static_cast<long>(*status)) : Value();
       }},
      {"audioInterruption", audioInterruption},
      {"nowPlayingInfo",
       [](const Value&) -> Value { return MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfoAsValue(); }},
  };
}

}  // namespace mediaplayer
