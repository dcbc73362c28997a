#pragma once
// The "Playback" module: creates identified players and forwards the bundle's
// calls to them. Its one event is "playerEvent". Players live in the
// process-wide registry and outlive a reload: a new module instance takes over
// sending their events.
#include <string>
#include <vector>

#include "media/PlayerRegistry.h"
#include "runtime/EventEmitter.h"

namespace media {

class PlaybackModule : public runtime::EventEmitter {
 public:
  PlaybackModule();
  std::vector<std::string> supportedEvents() override { return {"playerEvent"}; }
  void initialize() override;

 private:
  // The registry's player for the first argument, or null after rejecting the promise.
  PlayerPtr playerFor(const runtime::Value& args, const runtime::Promise& promise);
};

}  // namespace media
