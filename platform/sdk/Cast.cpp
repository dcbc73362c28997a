/*
 * Keeps one process-wide set of cast options behind a mutex. The first setSharedContextWithOptions
 * call stores them, and later calls only log and are dropped. sharedContextOptions hands out a
 * copy, and resetForNewProcess empties the slot so the next set takes effect again. Every set call
 * is recorded in the call log, including the ones that are ignored.
 */
#include "platform/sdk/Cast.h"

#include <mutex>

#include "platform/foundation/NSLog.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
// Empty until the first set; once engaged, the context is fixed until resetForNewProcess.
std::optional<Cast::Options> gOptions;
}  // namespace

Cast::DiscoveryCriteria Cast::discoveryCriteriaWithApplicationID(const std::string& applicationID) {
  CallLog::shared().record("Cast.discoveryCriteriaWithApplicationID", {{"applicationID", applicationID}});
  return DiscoveryCriteria{applicationID};
}

void Cast::setSharedContextWithOptions(const Options& options) {
  CallLog::shared().record(
      "Cast.setSharedContextWithOptions",
      {{"applicationID", options.discoveryCriteria.applicationID},
       {"disableDiscoveryAutostart", options.disableDiscoveryAutostart},
       {"suspendSessionsWhenBackgrounded", options.suspendSessionsWhenBackgrounded},
       {"physicalVolumeButtonsWillControlDeviceVolume", options.physicalVolumeButtonsWillControlDeviceVolume}});
  std::lock_guard<std::mutex> lock(gMutex);
  if (gOptions) {
    foundation::NSLog("[Cast] The shared context is already set; the new options are ignored.");
    return;
  }
  gOptions = options;
}

std::optional<Cast::Options> Cast::sharedContextOptions() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gOptions;
}

void Cast::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gOptions.reset();
}

}  // namespace sdk
