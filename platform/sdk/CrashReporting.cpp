/*
 * Records which parts of the crash-reporting service were registered, in one mutex-guarded State.
 * state() copies it out, and resetForNewProcess returns it to its defaults. Each register call is
 * logged first and then overwrites its field, so the last call wins.
 */
#include "platform/sdk/CrashReporting.h"

#include <mutex>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
// The optionals stay empty until their register call, which tells never-registered apart from
// registered with false.
CrashReporting::State gState;
}  // namespace

void CrashReporting::registerRuntimeBridge() {
  CallLog::shared().record("CrashReporting.registerRuntimeBridge");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.runtimeBridge = true;
}

void CrashReporting::registerAnalytics(bool enabled) {
  CallLog::shared().record("CrashReporting.registerAnalytics", {{"enabled", enabled}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.analyticsEnabled = enabled;
}

void CrashReporting::registerCrashes(bool automaticProcessing) {
  CallLog::shared().record("CrashReporting.registerCrashes", {{"automaticProcessing", automaticProcessing}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.crashesAutomaticProcessing = automaticProcessing;
}

CrashReporting::State CrashReporting::state() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState;
}

void CrashReporting::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gState = State{};
}

}  // namespace sdk
