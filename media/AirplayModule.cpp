/*
 * A native module that reports the audio output route to the bundle as deviceConnected events.
 * startScan registers a route-change observer and sends one report right away from a global queue,
 * and each route change sends another. disconnect, invalidate and the destructor all drop every
 * observer registered so far. Observers hold the module weakly and skip it once it is invalidated.
 */
#include "media/AirplayModule.h"

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIScreen.h"
#include "runtime/ModuleRegistry.h"

namespace media {

using runtime::Value;

AirplayModule::AirplayModule() {
  useMainQueue();
  exportMethod("startScan", [this](const Value&, const std::vector<runtime::Callback>&) { startScan(); });
  exportMethod("disconnect", [this](const Value&, const std::vector<runtime::Callback>&) { disconnect(); });
}

AirplayModule::~AirplayModule() { removeRegistrations(); }

void AirplayModule::invalidate() { removeRegistrations(); }

void AirplayModule::startScan() {
  if (isInvalidated()) return;
  auto& session = avfoundation::AVAudioSession::sharedInstance();
  std::weak_ptr<runtime::NativeModule> weak = weak_from_this();
  // Each startScan adds another observer without removing earlier ones, so calling it twice sends
  // two events per route change. registrationCount shows how many are held.
  auto token = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
      avfoundation::AVAudioSessionRouteChangeNotification, &session, nullptr,
      [weak](const foundation::NSNotification& notification) {
        auto self = std::static_pointer_cast<AirplayModule>(weak.lock());
        if (self && !self->isInvalidated()) self->routeChanged(notification);
      });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(std::move(token));
  }
  dispatch::Queue::global()->async([weak] {
    auto self = std::static_pointer_cast<AirplayModule>(weak.lock());
    if (self && !self->isInvalidated()) self->sendInformations();
  });
}

void AirplayModule::disconnect() { removeRegistrations(); }

void AirplayModule::removeRegistrations() {
  std::vector<foundation::NSNotificationCenter::ObserverToken> tokens;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens are swapped out under the lock and removed after it is released, so the notification
    // center is never called while mutex_ is held.
    tokens.swap(registrations_);
  }
  for (auto& token : tokens) foundation::NSNotificationCenter::defaultCenter().removeObserver(token);
}

size_t AirplayModule::registrationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_.size();
}

void AirplayModule::routeChanged(const foundation::NSNotification&) { sendInformations(); }

Value AirplayModule::routeReport() {
  Value devices = Value::array();
  bool connected = false;
  for (const auto& port : avfoundation::AVAudioSession::sharedInstance().currentRoute().outputs) {
    bool isHeadphones = false;
    // AirPlay and Bluetooth A2DP outputs both mark the route as connected, but only A2DP counts as
    // headphones.
    if (port.portType == avfoundation::AVAudioSessionPortAirPlay) {
      connected = true;
    } else {
      isHeadphones = port.portType == avfoundation::AVAudioSessionPortBluetoothA2DP;
      if (isHeadphones) connected = true;
    }
    devices.push_back({{"deviceName", port.portName}, {"portType", port.portType}, {"isHeadphones", isHeadphones}});
  }
  // For example, one AirPlay output with two screens gives connected true and mirroring true. A2DP
  // headphones alone with two screens also give mirroring true.
  bool mirroring = connected && uikit::UIScreen::screens().size() > 1;
  return {{"devices", devices}, {"connected", connected}, {"mirroring", mirroring}};
}

void AirplayModule::sendInformations() { sendEventWithName("deviceConnected", routeReport()); }

QUORVI_EXPORT_MODULE(AirplayModule, "", true);

}  // namespace media
