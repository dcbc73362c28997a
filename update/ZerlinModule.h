#pragma once
// The "Zerlin" native module: the bundle's half of over-the-air updates. It
// reads the configuration, downloads packages with progress events, installs
// them with an install mode, reads the current, pending and previous packages,
// confirms a good start, restarts the runtime on the new bundle when restarts
// are allowed, and hands out the deployment status reports.
//
// Exported methods run on the module's serial queue; the application-state
// handlers and the suspend timer run on the main queue.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "runtime/EventEmitter.h"
#include "runtime/FrameUpdateObserver.h"

enum class ZerlinInstallMode : std::int64_t { Immediate = 0, OnNextRestart = 1, OnNextResume = 2, OnNextSuspend = 3 };
enum class ZerlinUpdateState : std::int64_t { Running = 0, Pending = 1, Latest = 2 };

inline constexpr const char* ZerlinDownloadProgressEvent = "ZerlinDownloadProgress";
// The application-state notifications that the resume and suspend install modes follow.
inline constexpr const char* ZerlinWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* ZerlinWillResignActiveNotification = "UIApplicationWillResignActiveNotification";

class ZerlinModule : public runtime::EventEmitter, public runtime::FrameUpdateObserver {
 public:
  ZerlinModule();
  ~ZerlinModule() override;

  std::vector<std::string> supportedEvents() override { return {ZerlinDownloadProgressEvent}; }
  runtime::Value constantsToExport() override;
  // Main queue: restart state, paused frame updates, runtime hooks, then the pending-update steps.
  void initialize() override;
  void invalidate() override;

  void didUpdateFrame(const runtime::FrameUpdate& update) override;
  bool isPaused() const override { return paused_; }

  // The runtime's enumeration conversions: a listed name or value, else the default 0.
  static ZerlinInstallMode installModeFromValue(const runtime::Value& value);
  static ZerlinUpdateState updateStateFromValue(const runtime::Value& value);
  // The rejection code of an error: its code as an unsigned decimal number.
  static std::string rejectionCode(const foundation::NSError& error);

  // Restart control, also used by the application-state handlers.
  void restartApp(bool onlyIfUpdateIsPending);
  void allow();
  void disallow();
  void clearPendingRestart();

  bool isFirstRunAfterUpdate() const { return isFirstRunAfterUpdate_; }
  size_t queuedRestartCount() const;
  // The last (expected, received) counts of the running download.
  std::pair<std::int64_t, std::int64_t> latestProgress() const {
    return {latestExpectedContentLength_.load(), latestReceivedContentLength_.load()};
  }
  bool hasSuspendTimer() const;

 private:
  void exportMethods();
  void downloadUpdate(const runtime::Value& updatePackage, bool notifyProgress, const runtime::Promise& promise);
  void getConfiguration(const runtime::Promise& promise);
  void getUpdateMetadata(ZerlinUpdateState updateState, const runtime::Promise& promise);
  void installUpdate(const runtime::Value& updatePackage, ZerlinInstallMode installMode,
                     std::int32_t minimumBackgroundDuration, const runtime::Promise& promise);
  void getNewStatusReport(const runtime::Promise& promise);

  void setPaused(bool paused) { paused_ = paused; }
  void sendProgressEvent();
  void observeApplicationState();
  void stopObservingApplicationState();
  void applicationWillResignActive();
  void applicationWillEnterForeground();

  // Set at start, read by the bundle's calls.
  std::atomic<bool> isFirstRunAfterUpdate_{false};

  // Restart state: the bundle's calls (module queue) and the handlers (main queue) share it.
  mutable std::mutex restartMutex_;
  bool allowed_ = true;
  bool restartInProgress_ = false;
  std::deque<bool> restartQueue_;

  // Install mode of the last install, read by the handlers on the main queue.
  std::atomic<std::int64_t> installMode_{0};
  std::atomic<std::int32_t> minimumBackgroundDuration_{0};

  // Application-state observation and the suspend timer.
  mutable std::mutex listenerMutex_;
  bool hasResumeListener_ = false;
  std::vector<foundation::NSNotificationCenter::ObserverToken> observers_;
  std::optional<dispatch::Duration> lastResignedDate_;
  dispatch::TimerPtr appSuspendTimer_;

  // Download progress: written by the download on the module queue, the pause read by the display link.
  std::atomic<std::int64_t> latestExpectedContentLength_{0};
  std::atomic<std::int64_t> latestReceivedContentLength_{0};
  std::atomic<bool> didUpdateProgress_{false};
  std::atomic<bool> paused_{true};
};
