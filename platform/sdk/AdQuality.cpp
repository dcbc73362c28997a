/*
 * Keeps the ad-quality state in file-level globals behind one mutex: the user id, a scripted
 * failure for the next initialisation, the initialised flag and a generation counter.
 * initializeWithAppKey takes the scripted failure under the lock and reports the outcome to the
 * weak listener from the global background queue. resetForNewProcess bumps the generation, so an
 * initialisation still queued from before the reset neither marks the SDK initialised nor calls
 * its listener.
 */
#include "platform/sdk/AdQuality.h"

#include "platform/dispatch/Queue.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
std::optional<std::string> gUserId;
std::optional<AdQualityFailure> gNextFailure;
bool gInitialized = false;
unsigned gGeneration = 0;
}  // namespace

void AdQuality::initializeWithAppKey(const std::string& appKey, const AdQualityConfiguration& configuration) {
  CallLog::shared().record("AdQuality.initialize", {{"appKey", !appKey.empty()},
                                                     {"userId", configuration.userId.has_value()},
                                                     {"listener", !configuration.initDelegate.expired()}});
  std::optional<AdQualityFailure> failure;
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Swapping takes the script and leaves gNextFailure empty, so a scripted failure ends only
    // this one initialisation.
    failure.swap(gNextFailure);
    // A configuration without a user id keeps the user id set earlier.
    if (configuration.userId) gUserId = configuration.userId;
    generation = gGeneration;
  }
  // A scripted failure wins over this check; only without one does an empty app key fail, with
  // code 1.
  if (!failure && appKey.empty()) failure = AdQualityFailure{1, "The app key is empty."};
  auto delegate = configuration.initDelegate;
  dispatch::Queue::global()->async([delegate, failure, generation] {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (generation != gGeneration) return;
      // The flag is set before the listener runs, so initialized() is already true inside
      // adQualitySdkInitSuccess; a failure leaves the flag as an earlier success set it.
      if (!failure) gInitialized = true;
    }
    auto listener = delegate.lock();
    if (!listener) return;
    if (failure) listener->adQualitySdkInitFailed(failure->code, failure->message);
    else listener->adQualitySdkInitSuccess();
  });
}

void AdQuality::changeUserId(const std::string& userId) {
  CallLog::shared().record("AdQuality.changeUserId", {{"present", !userId.empty()}});
  std::lock_guard<std::mutex> lock(gMutex);
  gUserId = userId;
}

std::optional<std::string> AdQuality::userId() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gUserId;
}

bool AdQuality::initialized() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gInitialized;
}

void AdQuality::scriptNextInit(std::optional<AdQualityFailure> failure) {
  std::lock_guard<std::mutex> lock(gMutex);
  gNextFailure = std::move(failure);
}

void AdQuality::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gUserId.reset();
  gNextFailure.reset();
  gInitialized = false;
  ++gGeneration;
}

}  // namespace sdk
