#pragma once
// "SceneState": an event when a phone or CarPlay scene connects, goes to the
// background or comes to the foreground, and the state of the phone window's scene.
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "runtime/EventEmitter.h"

class SceneState : public runtime::EventEmitter {
 public:
  SceneState();
  std::vector<std::string> supportedEvents() override { return {"onSceneStateChange"}; }
  void initialize() override;
  void invalidate() override;

 private:
  std::vector<foundation::NSNotificationCenter::ObserverToken> observers_;  // main queue only
};
