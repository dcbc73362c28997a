#include "platform/sdk/MobileAds.h"

#include <atomic>

#include "platform/dispatch/Queue.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::atomic<bool> gStarted{false};
}

MobileAds& MobileAds::sharedInstance() {
  static MobileAds instance;
  return instance;
}

void MobileAds::startWithCompletionHandler(StartCompletion completion) {
  CallLog::shared().record("MobileAds.startWithCompletionHandler", {{"hasCompletion", completion != nullptr}});
  gStarted = true;
  if (completion) dispatch::Queue::main()->async([completion] { completion(foundation::Value::object()); });
}

bool MobileAds::isStarted() const { return gStarted; }

void MobileAds::resetForNewProcess() { gStarted = false; }

}  // namespace sdk
