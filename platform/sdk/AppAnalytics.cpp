/*
 * Tracks whether the default analytics app exists and how often configure was called, both under
 * one mutex so readers see a consistent pair.
 */
#include "platform/sdk/AppAnalytics.h"

#include <mutex>

#include "platform/foundation/NSLog.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
bool gDefaultApp = false;
int gConfigures = 0;
}  // namespace

bool AppAnalytics::hasDefaultApp() {
  std::lock_guard<std::mutex> lock(gMutex);
  CallLog::shared().record("AppAnalytics.defaultApp", {{"exists", gDefaultApp}});
  return gDefaultApp;
}

void AppAnalytics::configure() {
  CallLog::shared().record("AppAnalytics.configure");
  std::lock_guard<std::mutex> lock(gMutex);
  // Counted before the refusal check, so two configure calls give a count of 2 while the default
  // app is created once.
  ++gConfigures;
  if (gDefaultApp) {
    foundation::NSLog("[AppAnalytics] The default app has already been configured.");
    return;
  }
  gDefaultApp = true;
}

int AppAnalytics::configureCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gConfigures;
}

void AppAnalytics::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gDefaultApp = false;
  gConfigures = 0;
}

}  // namespace sdk
