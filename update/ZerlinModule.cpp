/*
 * Connects the update engine to the script runtime. The constructor registers promise methods that
 * check their arguments, call Zerlin, ZerlinPackage, ZerlinPackageDownload and the telemetry
 * manager, and then resolve or reject. initialize hands Zerlin hooks that reach the bridge only
 * through a weak pointer, resets the restart state, clears download leftovers and settles a
 * pending update, loading the restored bundle at once after a rollback. Download progress is
 * written to atomic fields by the download callbacks and sent either on frame updates or at once
 * when complete. Restart requests share a mutex-guarded allowed flag, in-progress flag and queue;
 * resume and suspend install modes add notification observers and a suspend timer under a second
 * mutex, which invalidate and the destructor remove.
 */
#include "update/ZerlinModule.h"

#include <chrono>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "runtime/Bridge.h"
#include "runtime/FatalError.h"
#include "runtime/ModuleRegistry.h"
#include "update/Zerlin.h"
#include "update/ZerlinConfig.h"
#include "update/ZerlinPackageDownload.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinPackage.h"
#include "update/ZerlinTelemetryManager.h"
#include "update/ZerlinUpdateUtils.h"

using foundation::NSError;
using runtime::Promise;
using runtime::Value;

QUORVI_EXPORT_MODULE(ZerlinModule, "Zerlin", true);

namespace {

constexpr const char* kPackageHashKey = "packageHash";
constexpr const char* kDownloadUrlKey = "downloadUrl";

// Any value that is not a string gives nullopt, so callers can pass the result on as an absent
// hash.
std::optional<std::string> stringArgument(const Value& args, size_t index) {
  const Value& value = runtime::argument(args, index);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The runtime's boolean conversion: true, or a non-zero number.
bool boolArgument(const Value& args, size_t index) {
  const Value& value = runtime::argument(args, index);
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  // Strings, null and objects all count as false here.
  return false;
}

// Non-numbers and NaN give 0, out-of-range values clamp to the int32 ends, and the rest truncate
// toward zero: 2.9 gives 2, -3.7 gives -3, 1e12 gives 2147483647.
std::int32_t int32Argument(const Value& args, size_t index) {
  const Value& value = runtime::argument(args, index);
  if (!value.is_number()) return 0;
  double number = value.get<double>();
  // NaN is the only double that is not equal to itself.
  if (number != number) return 0;
  if (number <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (number >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(number);
}

// Null gives the enumerator with value 0 without a log line. A string must equal a table name, and
// a number must equal an entry's integer value, so 1.5 matches nothing. Any other type, or a value
// that matches nothing, is logged and also gives the enumerator with value 0.
template <typename Enum, size_t N>
Enum enumFromValue(const Value& value, const char* typeName, const std::pair<const char*, Enum> (&table)[N]) {
  if (value.is_null()) return static_cast<Enum>(0);
  if (value.is_string()) {
    for (const auto& [name, entry] : table)
      if (value.get<std::string>() == name) return entry;
  } else if (value.is_number()) {
    double number = value.get<double>();
    for (const auto& [name, entry] : table)
      if (number == static_cast<double>(static_cast<std::int64_t>(entry))) return entry;
  }
  ZerlinLog("Invalid {} '{}'; using the default.", typeName, value.dump());
  return static_cast<Enum>(0);
}

// The rejection code is the error code as a decimal string, and the message is the error's
// localized description.
void reject(const Promise& promise, const NSError& error) {
  promise.reject(ZerlinModule::rejectionCode(error), error.localizedDescription(), error);
}

void rejectWithMessage(const Promise& promise, const std::string& message) {
  reject(promise, ZerlinErrorUtils::errorWithMessage(message));
}

// Only the exact lowercase schemes pass, so a file, ftp or unparseable string is refused.
bool isHTTPURL(const Value& value) {
  if (!value.is_string()) return false;
  auto url = foundation::NSURL::URLWithString(value.get<std::string>());
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

// Checks the package that the bundle hands over; the hash, on success.
std::optional<std::string> validatedPackage(const Value& package, bool needsDownloadUrl, const Promise& promise) {
  // Each failure rejects the promise here, so a caller only has to return when it gets nullopt.
  if (!package.is_object()) {
    rejectWithMessage(promise, "The update package must be a dictionary.");
    return std::nullopt;
  }
  auto hash = package.find(kPackageHashKey);
  if (hash == package.end() || !ZerlinPackage::isValidPackageHash(*hash)) {
    rejectWithMessage(promise, "The update package has no valid package hash.");
    return std::nullopt;
  }
  // Only downloads need a URL; installUpdate validates the same package without it.
  if (needsDownloadUrl) {
    auto url = package.find(kDownloadUrlKey);
    if (url == package.end() || !isHTTPURL(*url)) {
      rejectWithMessage(promise, "The update package's download URL must be an http or https URL.");
      return std::nullopt;
    }
  }
  return hash->get<std::string>();
}

}  // namespace

// Methods are registered at construction, before the runtime can call any of them.
ZerlinModule::ZerlinModule() { exportMethods(); }

// Removes the notification observers and the suspend timer, so no handler outlives the instance.
ZerlinModule::~ZerlinModule() { stopObservingApplicationState(); }

// The names here are the strings that installModeFromValue and updateStateFromValue accept.
Value ZerlinModule::constantsToExport() {
  return Value{{"ZerlinInstallModeImmediate", 0},     {"ZerlinInstallModeOnNextRestart", 1},
               {"ZerlinInstallModeOnNextResume", 2},  {"ZerlinInstallModeOnNextSuspend", 3},
               {"ZerlinUpdateStateRunning", 0},       {"ZerlinUpdateStatePending", 1},
               {"ZerlinUpdateStateLatest", 2}};
}

ZerlinInstallMode ZerlinModule::installModeFromValue(const Value& value) {
  static const std::pair<const char*, ZerlinInstallMode> table[] = {
      {"ZerlinInstallModeImmediate", ZerlinInstallMode::Immediate},
      {"ZerlinInstallModeOnNextRestart", ZerlinInstallMode::OnNextRestart},
      {"ZerlinInstallModeOnNextResume", ZerlinInstallMode::OnNextResume},
      {"ZerlinInstallModeOnNextSuspend", ZerlinInstallMode::OnNextSuspend}};
  return enumFromValue(value, "ZerlinInstallMode", table);
}

ZerlinUpdateState ZerlinModule::updateStateFromValue(const Value& value) {
  static const std::pair<const char*, ZerlinUpdateState> table[] = {
      {"ZerlinUpdateStateRunning", ZerlinUpdateState::Running},
      {"ZerlinUpdateStatePending", ZerlinUpdateState::Pending},
      {"ZerlinUpdateStateLatest", ZerlinUpdateState::Latest}};
  return enumFromValue(value, "ZerlinUpdateState", table);
}

// The code goes through unsigned long, so a negative code wraps: -1 becomes the type's largest
// value.
std::string ZerlinModule::rejectionCode(const NSError& error) {
  return std::to_string(static_cast<unsigned long>(error.code));
}

// The hooks hold the bridge weakly: once it is gone, bundleURL gives nullopt and setBundleURL and
// reload do nothing.
void ZerlinModule::initialize() {
  std::weak_ptr<runtime::Bridge> weakBridge = bridge();
  // The set-up generation whose next reload is not needed (see below); -1 for none.
  auto skipReloadOf = std::make_shared<std::atomic<int>>(-1);
  ZerlinRuntimeHooks hooks;
  hooks.reportFatal = [](const NSError& error) { runtime::FatalErrorReport::report(error); };
  hooks.bundleURL = [weakBridge]() -> std::optional<foundation::NSURL> {
    auto runtimeBridge = weakBridge.lock();
    return runtimeBridge ? runtimeBridge->bundleURL() : std::nullopt;
  };
  hooks.setBundleURL = [weakBridge](const std::optional<foundation::NSURL>& url) {
    if (auto runtimeBridge = weakBridge.lock()) runtimeBridge->setBundleURL(url);
  };
  // Skips exactly one reload. For example, if a rollback stored generation 5, the first reload
  // seen in generation 5 swaps the value back to -1 and returns; the next reload proceeds.
  hooks.reload = [weakBridge, skipReloadOf] {
    auto runtimeBridge = weakBridge.lock();
    if (!runtimeBridge) return;
    int generation = runtimeBridge->generation();
    // On a mismatch compare_exchange_strong writes the stored value into generation, which is not
    // read afterwards.
    if (skipReloadOf->compare_exchange_strong(generation, -1)) return;
    runtimeBridge->reload();
  };
  Zerlin::setRuntimeHooks(std::move(hooks));

  {
    // Each runtime starts with restarts allowed, none running and an empty queue; requests queued
    // by the previous instance end with it.
    std::lock_guard<std::mutex> lock(restartMutex_);
    allowed_ = true;
    restartInProgress_ = false;
    restartQueue_.clear();
  }
  // Frame updates stay paused until a download asks for progress.
  setPaused(true);

  // A process ended during a download leaves up to its whole size behind; a
  // download that crosses this reload keeps its files.
  ZerlinPackageDownload::removeLeftovers();

  bool rolledBack = false;
  // The result records whether this start follows an update; isFirstRun and getNewStatusReport
  // read it.
  isFirstRunAfterUpdate_ = Zerlin::handlePendingUpdateAtModuleStart(&rolledBack);
  if (rolledBack) {
    // This set-up has not loaded its bundle yet, and the rollback just deleted it:
    // load the restored bundle now instead of failing to load the deleted one and
    // then reloading.
    auto runtimeBridge = bridge();
    auto current = runtimeBridge ? runtimeBridge->bundleURL() : std::nullopt;
    // A URL whose scheme starts with "http" (http or https) is served by a development server and
    // is not replaced.
    bool fromDevelopmentServer = current && current->scheme().rfind("http", 0) == 0;
    if (runtimeBridge && !fromDevelopmentServer) {
      runtimeBridge->setBundleURL(Zerlin::initSdk());
      // The reload hook compares against this generation, so the reload the rollback would
      // otherwise cause is skipped once.
      skipReloadOf->store(runtimeBridge->generation());
    }
  }
}

void ZerlinModule::invalidate() {
  // The instance ends with this runtime: a timer or handler of its own must not restart the next one.
  stopObservingApplicationState();
  // Pausing here also stops progress events for a download that outlives this runtime.
  setPaused(true);
}

// --- Exported methods --------------------------------------------------------

void ZerlinModule::exportMethods() {
  exportPromiseMethod("downloadUpdate", [this](const Value& args, const Promise& promise) {
    // Arguments: the update package, then whether to send progress events.
    downloadUpdate(runtime::argument(args, 0), boolArgument(args, 1), promise);
  });
  exportPromiseMethod("getConfiguration", [this](const Value&, const Promise& promise) { getConfiguration(promise); });
  exportPromiseMethod("getUpdateMetadata", [this](const Value& args, const Promise& promise) {
    // A missing or unknown state argument becomes the state with value 0.
    getUpdateMetadata(updateStateFromValue(runtime::argument(args, 0)), promise);
  });
  exportPromiseMethod("installUpdate", [this](const Value& args, const Promise& promise) {
    // Arguments: package, install mode, then the minimum background time in seconds used by the
    // resume and suspend modes.
    installUpdate(runtime::argument(args, 0), installModeFromValue(runtime::argument(args, 1)),
                  int32Argument(args, 2), promise);
  });
  exportPromiseMethod("isFailedUpdate", [](const Value& args, const Promise& promise) {
    // A non-string argument reaches isFailedHash as nullopt.
    promise.resolve(Zerlin::isFailedHash(stringArgument(args, 0)));
  });
  exportPromiseMethod("setLatestRollbackInfo", [](const Value& args, const Promise& promise) {
    // A false result means the rollback record could not be written.
    if (!Zerlin::setLatestRollbackInfo(stringArgument(args, 0)))
      return rejectWithMessage(promise, "The latest rollback could not be recorded: the records could not be written.");
    promise.resolve(nullptr);
  });
  exportPromiseMethod("getLatestRollbackInfo", [](const Value&, const Promise& promise) {
    auto info = Zerlin::getLatestRollbackInfo();
    promise.resolve(info ? *info : Value(nullptr));
  });
  exportPromiseMethod("isFirstRun", [this](const Value& args, const Promise& promise) {
    auto hash = stringArgument(args, 0);
    // Resolves true only when a non-empty hash is given, this start follows an update, and the
    // current package hash reads without error and equals it.
    if (!hash || hash->empty() || !isFirstRunAfterUpdate_) {
      promise.resolve(false);
      return;
    }
    std::optional<NSError> error;
    auto current = ZerlinPackage::getCurrentPackageHash(&error);
    // Comparing the optionals makes an absent current hash unequal to the given one.
    promise.resolve(!error && current == hash);
  });
  exportPromiseMethod("notifyApplicationReady", [](const Value&, const Promise& promise) {
    // A record kept for a rollback that could not write names a failed package,
    // not the one that runs: it stays for the next start to finish the rollback.
    // Nor is the record of an update held back by this process: what confirms is
    // the bundle that runs instead.
    auto pending = Zerlin::getPendingUpdate();
    bool keep = pending && (Zerlin::isFailedHash(pending->hash) || Zerlin::isHeldBackForThisProcess(pending->hash));
    // The hash is marked confirmed before the record is removed, even when that removal then
    // fails.
    if (pending && !keep) Zerlin::confirmedInThisProcess(pending->hash);
    // When there is no record at all, removePendingUpdate still runs, and its result decides
    // whether the promise rejects.
    if (!keep && !Zerlin::removePendingUpdate())
      return rejectWithMessage(promise,
                               "The update could not be confirmed: its pending-update record could not be removed.");
    promise.resolve(nullptr);
  });
  exportPromiseMethod("allow", [this](const Value&, const Promise& promise) {
    allow();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("clearPendingRestart", [this](const Value&, const Promise& promise) {
    clearPendingRestart();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("disallow", [this](const Value&, const Promise& promise) {
    disallow();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("restartApp", [this](const Value& args, const Promise& promise) {
    // Resolves at once, whether the restart runs, is queued or is dropped.
    restartApp(boolArgument(args, 0));
    promise.resolve(nullptr);
  });
  exportMethod("clearUpdates", [](const Value&, const std::vector<runtime::Callback>&) {
    ZerlinLog("Clearing updates.");
    Zerlin::clearUpdates();
  });
  exportMethod("downloadAndReplaceCurrentBundle", [](const Value&, const std::vector<runtime::Callback>&) {});
  exportPromiseMethod("getNewStatusReport", [this](const Value&, const Promise& promise) { getNewStatusReport(promise); });
  // These plain methods ignore callbacks and pass the first argument through unchanged.
  exportMethod("recordStatusReported", [](const Value& args, const std::vector<runtime::Callback>&) {
    ZerlinTelemetryManager::recordStatusReported(runtime::argument(args, 0));
  });
  exportMethod("saveStatusReportForRetry", [](const Value& args, const std::vector<runtime::Callback>&) {
    ZerlinTelemetryManager::saveStatusReportForRetry(runtime::argument(args, 0));
  });
}

// Never rejects: the packageHash of the shipped bundle is added only when it can be computed, and
// a failure is only logged.
void ZerlinModule::getConfiguration(const Promise& promise) {
  Value configuration = ZerlinConfig::current()->configuration();
  if (!Zerlin::isRunningShippedBundle()) {
    promise.resolve(configuration);
    return;
  }
  std::optional<NSError> error;
  auto binaryURL = Zerlin::binaryBundleURL();
  std::optional<std::string> hash;
  if (binaryURL)
    hash = ZerlinUpdateUtils::getHashForBinaryContents(*binaryURL, &error);
  else
    error = ZerlinErrorUtils::errorWithMessage("The shipped JS bundle could not be found.");
  if (!hash) {
    ZerlinLog("Error obtaining hash for binary contents: {}",
              error ? ZerlinErrorDescription(*error) : std::string("(null)"));
    promise.resolve(configuration);
    return;
  }
  configuration[kPackageHashKey] = *hash;
  promise.resolve(configuration);
}

// Read errors reject, and having no current package resolves null. Pending resolves null unless
// the current package is pending. Running with a pending package resolves the previous package.
// Otherwise the current package is returned with isPending, plus _isDebugOnly while the shipped
// bundle runs.
void ZerlinModule::getUpdateMetadata(ZerlinUpdateState updateState, const Promise& promise) {
  std::optional<NSError> error;
  auto package = ZerlinPackage::getCurrentPackage(&error);
  if (error) {
    reject(promise, *error);
    return;
  }
  if (!package) {
    promise.resolve(nullptr);
    return;
  }
  auto hash = package->find(kPackageHashKey);
  // A missing or non-string hash counts as not pending.
  bool pending = hash != package->end() && hash->is_string() && Zerlin::isPendingUpdate(hash->get<std::string>());
  if (updateState == ZerlinUpdateState::Pending && !pending) {
    promise.resolve(nullptr);
    return;
  }
  if (updateState == ZerlinUpdateState::Running && pending) {
    // Installed but not yet running: what runs is the previous package (or the shipped bundle).
    std::optional<NSError> previousError;
    auto previous = ZerlinPackage::getPreviousPackage(&previousError);
    // An error while reading the previous package resolves null rather than rejecting.
    promise.resolve(previous && !previousError ? *previous : Value(nullptr));
    return;
  }
  Value result = *package;
  result["isPending"] = pending;
  if (Zerlin::isRunningShippedBundle()) result["_isDebugOnly"] = true;
  promise.resolve(result);
}

void ZerlinModule::downloadUpdate(const Value& updatePackage, bool notifyProgress, const Promise& promise) {
  if (!validatedPackage(updatePackage, true, promise)) return;
  // A refused second download leaves the running one's progress alone.
  if (ZerlinPackageDownload::isDownloadInProgress()) {
    reject(promise, ZerlinPackageDownload::busyError());
    return;
  }
  Value package = updatePackage;
  // The copy of the package that is stored carries the modification date of the shipped bundle
  // file, when that date can be read.
  auto binaryURL = Zerlin::binaryBundleURL();
  if (binaryURL)
    if (auto binaryDate = Zerlin::modifiedDateStringOfFileAtURL(binaryURL)) package["binaryDate"] = *binaryDate;

  // Only a request for progress unpauses frame updates; the flag is cleared so that a count left
  // from an earlier download is not sent.
  if (notifyProgress) {
    didUpdateProgress_ = false;
    setPaused(false);
  }

  // The callbacks capture only a weak pointer. If the module goes away during the download,
  // progress is dropped, but done and fail still settle the promise.
  auto self = std::static_pointer_cast<ZerlinModule>(shared_from_this());
  std::weak_ptr<ZerlinModule> weak = self;
  // validatedPackage already accepted this hash, and it keys the lookup in done.
  std::string hash = package[kPackageHashKey].get<std::string>();

  // Each call stores the counts for the next frame update. For example, expected 1000 and received
  // 1000 sends totalBytes 1000 and receivedBytes 1000 at once and pauses, even when notifyProgress
  // is false.
  auto progress = [weak](std::int64_t expected, std::int64_t received) {
    auto module = weak.lock();
    if (!module) return;
    module->latestExpectedContentLength_ = expected;
    module->latestReceivedContentLength_ = received;
    module->didUpdateProgress_ = true;
    if (expected == received) {
      // The final count goes out at once, whether or not progress was asked for.
      module->didUpdateProgress_ = false;
      module->setPaused(true);
      module->sendProgressEvent();
    }
  };
  // The exchange clears the flag, so a count already sent by the progress callback or by a frame
  // is not sent again. The promise resolves with the package read back from storage by its hash.
  auto done = [weak, hash, promise, notifyProgress] {
    if (auto module = weak.lock()) {
      // A download that ends without reaching a known length still ends its frame
      // updates, with its last count when progress was asked for.
      if (module->didUpdateProgress_.exchange(false) && notifyProgress) module->sendProgressEvent();
      module->setPaused(true);
    }
    std::optional<NSError> error;
    auto stored = ZerlinPackage::getPackage(hash, &error);
    if (error) {
      reject(promise, *error);
      return;
    }
    promise.resolve(stored ? *stored : Value(nullptr));
  };
  // The busy case returns before touching the shared progress state, which belongs to the download
  // already running.
  auto fail = [weak, package, promise](const NSError& error) {
    if (error.domain == ZerlinPackageDownload::kBusyErrorDomain) {
      // Refused because another download runs: that one keeps its progress.
      reject(promise, error);
      return;
    }
    // Only errors that isZerlinError accepts mark the package as failed; any other error just
    // rejects.
    if (ZerlinErrorUtils::isZerlinError(error)) Zerlin::saveFailedUpdate(package);
    if (auto module = weak.lock()) {
      module->didUpdateProgress_ = false;
      module->setPaused(true);
    }
    reject(promise, error);
  };
  auto publicKey = ZerlinConfig::current()->publicKey();
  ZerlinPackageDownload::downloadPackage(package, Zerlin::expectedBundleFileName(), publicKey, methodQueue(), progress,
                                         done, fail);
}

// Order: validate, refuse failed hashes, require a stored download, then install with a pending
// record. The mode and duration change only after the install succeeds.
void ZerlinModule::installUpdate(const Value& updatePackage, ZerlinInstallMode installMode,
                                 std::int32_t minimumBackgroundDuration, const Promise& promise) {
  auto hash = validatedPackage(updatePackage, false, promise);
  if (!hash) return;
  // A release that failed (its download, or its first start) never runs again:
  // installing it would only restart onto the bundle that replaces it.
  if (Zerlin::isFailedHash(*hash)) {
    ZerlinLog("Not installing the update {}: it failed before.", *hash);
    rejectWithMessage(promise, "The update " + *hash + " failed before and is not installed again.");
    return;
  }
  std::optional<NSError> error;
  auto stored = ZerlinPackage::getPackage(*hash, &error);
  if (error) {
    reject(promise, *error);
    return;
  }
  if (!stored) {
    rejectWithMessage(promise, "The update package was never downloaded.");
    return;
  }
  if (!Zerlin::installPackageWithPendingRecord(updatePackage, &error)) {
    // An install failure without an error still rejects, with a general message.
    reject(promise, error ? *error : ZerlinErrorUtils::errorWithMessage("The update package could not be installed."));
    return;
  }
  // Stored as an integer so the application-state handlers can compare it under their own lock.
  installMode_ = static_cast<std::int64_t>(installMode);
  // Only these two modes need observers; once registered, they stay for the whole instance.
  if (installMode == ZerlinInstallMode::OnNextResume || installMode == ZerlinInstallMode::OnNextSuspend) {
    minimumBackgroundDuration_ = minimumBackgroundDuration;
    observeApplicationState();
  }
  promise.resolve(nullptr);
}

// Picks one report in priority order: a rollback to report, the first run after an update, the
// shipped bundle, then a saved retry. It never rejects, and it resolves null when the chosen
// source has nothing.
void ZerlinModule::getNewStatusReport(const Promise& promise) {
  if (auto rolledBack = Zerlin::takeRollbackToReport()) {
    auto list = foundation::NSUserDefaults::standardUserDefaults()->arrayForKey("ZERLIN_FAILED_UPDATES");
    std::optional<Value> failed;
    if (list)
      for (const auto& entry : *list)
        if (entry.is_object() && entry.value(kPackageHashKey, Value()) == *rolledBack) failed = entry;
    promise.resolve(failed ? ZerlinTelemetryManager::getRollbackReport(*failed) : Value(nullptr));
    return;
  }
  if (isFirstRunAfterUpdate_) {
    std::optional<NSError> error;
    auto package = ZerlinPackage::getCurrentPackage(&error);
    if (error || !package) {
      promise.resolve(nullptr);
      return;
    }
    auto report = ZerlinTelemetryManager::getUpdateReport(*package);
    promise.resolve(report ? *report : Value(nullptr));
    return;
  }
  if (Zerlin::isRunningShippedBundle()) {
    auto appVersion = ZerlinConfig::current()->appVersion();
    // Without an app version there is no binary report.
    auto report = appVersion ? ZerlinTelemetryManager::getBinaryUpdateReport(*appVersion) : std::nullopt;
    promise.resolve(report ? *report : Value(nullptr));
    return;
  }
  auto retry = ZerlinTelemetryManager::getRetryStatusReport();
  promise.resolve(retry ? *retry : Value(nullptr));
}

// --- Download progress ---------------------------------------------------------

void ZerlinModule::sendProgressEvent() {
  // Both counts are loaded separately, so a progress callback running at the same moment can pair
  // counts from two updates.
  sendEventWithName(ZerlinDownloadProgressEvent, Value{{"totalBytes", latestExpectedContentLength_.load()},
                                                       {"receivedBytes", latestReceivedContentLength_.load()}});
}

void ZerlinModule::didUpdateFrame(const runtime::FrameUpdate&) {
  // The exchange gives at most one event per frame and none when no new count arrived.
  if (didUpdateProgress_.exchange(false)) sendProgressEvent();
}

// --- Restart control -------------------------------------------------------------

void ZerlinModule::restartApp(bool onlyIfUpdateIsPending) {
  {
    // A request that finds a restart running or restarts disallowed is queued with its flag. One
    // that finds nothing pending gives its turn to the next queued request. For example, with
    // queue [true] and no pending update, restartApp(true) pops true, finds nothing again and
    // returns, dropping both; with queue [false] it pops false and restarts.
    std::lock_guard<std::mutex> lock(restartMutex_);
    bool flag = onlyIfUpdateIsPending;
    for (;;) {
      if (restartInProgress_) {
        ZerlinLog("Restart request queued until the current restart is completed.");
        restartQueue_.push_back(flag);
        return;
      }
      if (!allowed_) {
        ZerlinLog("Restart request queued until restarts are re-allowed.");
        restartQueue_.push_back(flag);
        return;
      }
      // The flag stays set after the break, so every later request queues until the reload
      // replaces this instance.
      restartInProgress_ = true;
      if (!flag || Zerlin::isPendingUpdate(std::nullopt)) break;
      // Nothing to restart onto: the next queued request gets its turn.
      restartInProgress_ = false;
      if (restartQueue_.empty()) return;
      flag = restartQueue_.front();
      restartQueue_.pop_front();
    }
  }
  // The reload replaces this instance; requests made until then stay queued and end with it.
  Zerlin::loadBundle();
  ZerlinLog("Restarting app.");
}

void ZerlinModule::allow() {
  std::optional<bool> next;
  {
    std::lock_guard<std::mutex> lock(restartMutex_);
    ZerlinLog("Re-allowing restarts.");
    allowed_ = true;
    if (!restartQueue_.empty()) {
      ZerlinLog("Executing pending restart.");
      next = restartQueue_.front();
      restartQueue_.pop_front();
    }
  }
  // The queued request is replayed after the lock is released, because restartApp takes the same
  // non-recursive mutex.
  if (next) restartApp(*next);
}

void ZerlinModule::disallow() {
  std::lock_guard<std::mutex> lock(restartMutex_);
  ZerlinLog("Disallowing restarts.");
  allowed_ = false;
}

// Drops queued requests only; the allowed flag and a running restart stay as they are.
void ZerlinModule::clearPendingRestart() {
  std::lock_guard<std::mutex> lock(restartMutex_);
  restartQueue_.clear();
}

size_t ZerlinModule::queuedRestartCount() const {
  std::lock_guard<std::mutex> lock(restartMutex_);
  return restartQueue_.size();
}

bool ZerlinModule::hasSuspendTimer() const {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // A timer that was invalidated but is still held counts as absent.
  return appSuspendTimer_ && appSuspendTimer_->isValid();
}

// --- Application state ---------------------------------------------------------------

void ZerlinModule::observeApplicationState() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // Registers at most once per instance, and never on an invalidated one; the handlers run on the
  // main queue and reach the module weakly.
  if (hasResumeListener_ || isInvalidated()) return;
  std::weak_ptr<ZerlinModule> weak = std::static_pointer_cast<ZerlinModule>(shared_from_this());
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  observers_.push_back(center.addObserverForName(ZerlinWillEnterForegroundNotification, nullptr,
                                                 dispatch::Queue::main(), [weak](const foundation::NSNotification&) {
                                                   if (auto module = weak.lock()) module->applicationWillEnterForeground();
                                                 }));
  observers_.push_back(center.addObserverForName(ZerlinWillResignActiveNotification, nullptr, dispatch::Queue::main(),
                                                 [weak](const foundation::NSNotification&) {
                                                   if (auto module = weak.lock()) module->applicationWillResignActive();
                                                 }));
  hasResumeListener_ = true;
}

// The tokens and the timer are swapped out under the lock, then removed and invalidated after it
// is released.
void ZerlinModule::stopObservingApplicationState() {
  std::vector<foundation::NSNotificationCenter::ObserverToken> observers;
  dispatch::TimerPtr timer;
  {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    observers.swap(observers_);
    timer.swap(appSuspendTimer_);
  }
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  for (auto& observer : observers) center.removeObserver(observer);
  if (timer) timer->invalidate();
}

void ZerlinModule::applicationWillResignActive() {
  if (isInvalidated()) return;
  std::lock_guard<std::mutex> lock(listenerMutex_);
  // The resignation time is recorded in every mode, because the foreground handler measures from
  // it.
  lastResignedDate_ = dispatch::Clock::monotonic();
  // A timer is only scheduled for OnNextSuspend while an update is pending.
  if (installMode_ != static_cast<std::int64_t>(ZerlinInstallMode::OnNextSuspend) ||
      !Zerlin::isPendingUpdate(std::nullopt))
    return;
  // One pending restart at a time: a second resignation replaces the first timer.
  if (appSuspendTimer_) appSuspendTimer_->invalidate();
  std::weak_ptr<ZerlinModule> weak = std::static_pointer_cast<ZerlinModule>(shared_from_this());
  // Fires after the minimum background time and restarts through restartApp, so disallowed or
  // running restarts still queue it.
  appSuspendTimer_ = dispatch::Timer::schedule(
      std::chrono::seconds(minimumBackgroundDuration_.load()), false,
      [weak](dispatch::Timer&) {
        auto module = weak.lock();
        if (module && !module->isInvalidated()) module->restartApp(false);
      },
      dispatch::Queue::main());
}

void ZerlinModule::applicationWillEnterForeground() {
  if (isInvalidated()) return;
  // Without a recorded resignation, the elapsed time counts as 0.
  long long seconds = 0;
  bool restart = false;
  {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    if (lastResignedDate_)
      seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::Clock::monotonic() - *lastResignedDate_).count();
    // For example, with a minimum of 10 seconds, returning after 4 is too soon and returning after
    // 12 is not. A minimum of 0 is never too soon.
    bool tooSoon = seconds < minimumBackgroundDuration_;
    if (installMode_ == static_cast<std::int64_t>(ZerlinInstallMode::OnNextSuspend)) {
      // Back before the minimum time: the restart is cancelled. Otherwise the timer restarts.
      if (tooSoon && appSuspendTimer_) {
        appSuspendTimer_->invalidate();
        appSuspendTimer_.reset();
      }
    } else {
      // Every mode other than OnNextSuspend restarts here once enough time has passed, without
      // checking for a pending update.
      restart = !tooSoon;
    }
  }
  // The restart is requested after the listener lock is released.
  if (restart) restartApp(false);
}
