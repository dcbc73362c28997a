// Bundle selection and the launch-safety steps of the update module.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSFileManager.h"
#include "update/Zerlin.h"
#include "update/ZerlinConfig.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinPackage.h"

using foundation::NSBundle;
using foundation::NSError;
using foundation::NSURL;
using foundation::Value;

namespace {

struct BundleLocation {
  std::string resourceName = "main";
  std::string extension = "jsbundle";
  std::string subdirectory;           // empty: none
  std::optional<NSBundle> bundle;     // the main bundle, taken on first use
};

// The location is set on the main queue and read on the module queue.
std::mutex gLocationMutex;
BundleLocation gLocation;

std::mutex gHooksMutex;
ZerlinRuntimeHooks gHooks;

std::atomic<bool> gRunningShippedBundle{false};

BundleLocation location() {
  std::lock_guard<std::mutex> lock(gLocationMutex);
  if (!gLocation.bundle) gLocation.bundle = NSBundle::mainBundle();
  return gLocation;
}

ZerlinRuntimeHooks hooks() {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  return gHooks;
}

std::string describe(const std::optional<NSURL>& url) { return url ? url->absoluteString() : "(null)"; }

std::optional<std::string> memberString(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void reportFatal(const NSError& error) {
  auto installed = hooks();
  if (installed.reportFatal)
    installed.reportFatal(error);
  else
    ZerlinLog("Fatal: {}", error.localizedDescription());
}

// A rollback killed (or refused by the disk) after its status write: the status
// names the failed package no more, but its folder (maybe half deleted) is still
// there. Nothing can run it or download into it again, so its clean-up is
// finished here. False while the folder is still there.
bool finishInterruptedRollback(const std::string& hash) {
  std::optional<NSError> error;
  auto status = ZerlinPackage::getCurrentPackageInfo(&error);
  if (!status) return true;
  for (const char* key : {"currentPackage", "previousPackage"})
    if (memberString(*status, key) == hash) return true;
  auto folder = ZerlinPackage::getPackageFolderPath(hash);
  auto& files = foundation::NSFileManager::defaultManager();
  if (folder && files.fileExistsAtPath(*folder) && !files.removeItemAtPath(*folder, &error)) {
    ZerlinLog("Error deleting current package contents at {} error {}", *folder, ZerlinErrorDescription(*error));
    return false;
  }
  Zerlin::rollbackFinished(hash);
  return true;
}

bool folderIsGone(const std::string& hash) {
  auto folder = ZerlinPackage::getPackageFolderPath(hash);
  return !folder || !foundation::NSFileManager::defaultManager().fileExistsAtPath(*folder);
}

// Packages whose start this process confirmed, although the disk refused to
// remove their record: a reload in this process does not take them for crashed.
std::mutex gConfirmedMutex;
std::set<std::string> gConfirmed;

}  // namespace

std::optional<NSURL> Zerlin::initSdk() {
  auto current = location();
  return bundleURLForResource(current.resourceName, current.extension, current.subdirectory, *current.bundle);
}

std::optional<NSURL> Zerlin::bundleURLForResource(const std::string& resourceName) {
  auto current = location();
  return bundleURLForResource(resourceName, current.extension, current.subdirectory, *current.bundle);
}

std::optional<NSURL> Zerlin::bundleURLForResource(const std::string& resourceName, const std::string& extension) {
  auto current = location();
  return bundleURLForResource(resourceName, extension, current.subdirectory, *current.bundle);
}

std::optional<NSURL> Zerlin::bundleURLForResource(const std::string& resourceName, const std::string& extension,
                                                  const std::string& subdirectory) {
  auto current = location();
  return bundleURLForResource(resourceName, extension, subdirectory, *current.bundle);
}

std::optional<NSURL> Zerlin::bundleURLForResource(const std::string& resourceName, const std::string& extension,
                                                  const std::string& subdirectory, const NSBundle& bundle) {
  {
    std::lock_guard<std::mutex> lock(gLocationMutex);
    gLocation = BundleLocation{resourceName, extension, subdirectory, bundle};
  }

  auto binaryURL = binaryBundleURL();
  if (!binaryURL)
    reportFatal(
        ZerlinErrorUtils::errorWithMessage("Something went wrong. Please verify if generated JS bundle is correct. "));

  auto loadShipped = [&binaryURL]() {
    ZerlinLog("Loading JS bundle from {}", describe(binaryURL));
    gRunningShippedBundle = true;
    return binaryURL;
  };

  std::optional<NSError> error;
  auto bundlePath = ZerlinPackage::getCurrentPackageBundlePath(&error);
  if (error) ZerlinLog("Error reading the current package: {}", ZerlinErrorDescription(*error));
  if (error || !bundlePath) return loadShipped();

  auto appVersion = ZerlinConfig::current()->appVersion();
  auto binaryDate = modifiedDateStringOfFileAtURL(binaryURL);
  auto madeForThisBuild = [&](const Value& package) {
    auto packageDate = memberString(package, "binaryDate");
    auto packageAppVersion = memberString(package, "appVersion");
    return binaryDate && packageDate == binaryDate && appVersion && packageAppVersion == appVersion;
  };
  auto package = ZerlinPackage::getCurrentPackage(&error);
  if (error) ZerlinLog("Error reading the current package: {}", ZerlinErrorDescription(*error));
  if (error || !package) return loadShipped();
  if (!madeForThisBuild(*package)) {
    // The application was updated since: its old updates can't run on it.
    Zerlin::clearUpdates();
    return loadShipped();
  }

  // The application must always start: a package that failed, or whose bundle is
  // not a regular file of its own folder, is not loaded.
  auto runnable = [&](const std::string& hash, const std::string& path) {
    auto folder = ZerlinPackage::getPackageFolderPath(hash);
    if (!folder || path.size() <= folder->size() + 1) return false;
    return ZerlinPackage::isRegularFileInsideFolder(*folder, path.substr(folder->size() + 1));
  };
  auto statusHash = ZerlinPackage::getCurrentPackageHash(nullptr);
  if (statusHash && (isFailedHash(statusHash) || isHeldBackForThisProcess(statusHash))) {
    // A rollback whose status write failed: the previous package runs until it is retried.
    ZerlinLog("The current package {} failed; not loading it.", *statusHash);
    std::optional<NSError> previousError;
    auto previousHash = ZerlinPackage::getPreviousPackageHash(&previousError);
    auto previous = previousHash ? ZerlinPackage::getPackage(*previousHash, &previousError) : std::nullopt;
    auto previousPath = previousHash ? ZerlinPackage::getPackageBundlePath(*previousHash, &previousError) : std::nullopt;
    if (previousError || !previous || !previousPath || isFailedHash(previousHash) ||
        isHeldBackForThisProcess(previousHash) || !madeForThisBuild(*previous) ||
        !runnable(*previousHash, *previousPath))
      return loadShipped();
    auto previousURL = NSURL::fileURLWithPath(*previousPath);
    ZerlinLog("Loading JS bundle from {}", previousURL.absoluteString());
    gRunningShippedBundle = false;
    return previousURL;
  }
  if (!statusHash || !runnable(*statusHash, *bundlePath)) {
    ZerlinLog("The update's JS bundle is missing or not a file of its package at {}.", *bundlePath);
    return loadShipped();
  }
  auto updateURL = NSURL::fileURLWithPath(*bundlePath);
  ZerlinLog("Loading JS bundle from {}", updateURL.absoluteString());
  gRunningShippedBundle = false;
  return updateURL;
}

std::optional<NSURL> Zerlin::binaryBundleURL() {
  auto current = location();
  return current.bundle->URLForResource(current.resourceName, current.extension, current.subdirectory);
}

std::string Zerlin::bundleAssetsPath() {
  auto current = location();
  std::string path = current.bundle->resourcePath();
  if (!current.subdirectory.empty()) path += "/" + current.subdirectory;
  return path + "/assets";
}

std::string Zerlin::expectedBundleFileName() {
  auto current = location();
  return current.resourceName + "." + current.extension;
}

std::optional<std::string> Zerlin::modifiedDateStringOfFileAtURL(const std::optional<NSURL>& url) {
  if (!url) return std::nullopt;
  auto attributes = foundation::NSFileManager::defaultManager().attributesOfItemAtPath(url->path(), nullptr);
  if (!attributes) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%f", attributes->modificationDate());
  return std::string(text);
}

bool Zerlin::isRunningShippedBundle() { return gRunningShippedBundle; }

void Zerlin::setRuntimeHooks(ZerlinRuntimeHooks runtimeHooks) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  gHooks = std::move(runtimeHooks);
}

bool Zerlin::handlePendingUpdateAtModuleStart(bool* rolledBack) {
  if (rolledBack) *rolledBack = false;
  bool malformed = false;
  auto pending = getPendingUpdate(&malformed);
  if (malformed) {
    ZerlinLog("Removing a malformed pending-update record.");
    removePendingUpdate();
    return false;
  }
  if (!pending) return false;
  // A record written just before an install that never reached the status file.
  std::optional<NSError> error;
  auto current = ZerlinPackage::getCurrentPackageHash(&error);
  if (current != pending->hash) {
    // The record stays, for the next start, while the folder could not be deleted.
    if (pending->isLoading && !error && !finishInterruptedRollback(pending->hash)) return false;
    // The rollback's report could not be stored and its process did not give it.
    if (pending->isLoading && carriesRollbackReport() && isFailedHash(pending->hash)) {
      ZerlinLog("Reporting the rollback of {} that the last run could not record.", pending->hash);
      if (!setRollbackToReport(pending->hash)) return false;
    }
    ZerlinLog("The pending update is not the current package; removing its record.");
    removePendingUpdate();
    return false;
  }
  // Its first start could not be marked earlier in this process: it waits, installed
  // and unmarked, for a new process; the bundle that runs instead is no first run.
  if (!pending->isLoading && isHeldBackForThisProcess(pending->hash)) return false;
  if (pending->isLoading && wasConfirmedInThisProcess(pending->hash)) {
    ZerlinLog("The update confirmed its start before this reload; removing its record again.");
    removePendingUpdate();
    return false;
  }

  if (pending->isLoading || isFailedHash(pending->hash)) {
    if (pending->isLoading)
      ZerlinLog("Update did not finish loading the last time, rolling back to a previous version.");
    else
      ZerlinLog("The pending update failed before; rolling back to a previous version.");
    rollbackPackage();
    // What runs now is the restored bundle, which is not a first run.
    if (rolledBack) *rolledBack = true;
    return false;
  }
  if (!savePendingUpdate(pending->hash, true)) {
    // Unmarked, a crash of this first run would not be rolled back at the next
    // start. The update waits, installed, for a start that can mark it.
    ZerlinLog("The update could not be marked as loading; running the previous version until it can be.");
    holdBackForThisProcess(pending->hash);
    if (rolledBack) *rolledBack = true;
    return false;
  }
  return true;
}

bool Zerlin::rollbackPackage() {
  std::optional<NSError> error;
  auto hash = ZerlinPackage::getCurrentPackageHash(&error);
  auto package = ZerlinPackage::getCurrentPackage(&error);
  // Whatever the records below manage to store, this process does not run it again.
  if (hash) holdBackForThisProcess(*hash);
  if (hash && package) rolledBackInThisProcess(*hash);
  bool reportStored = true;
  if (package) {
    // The report is on disk before the status changes, so a crash inside the
    // rollback still reports it; a retried rollback does not report it again.
    if (hash) reportStored = setRollbackToReport(*hash);
    saveFailedUpdate(*package);
  } else if (error) {
    ZerlinLog("Error getting current update metadata during rollback: {}", ZerlinErrorDescription(*error));
  } else {
    ZerlinLog("Attempted to perform a rollback when there is no current update");
  }
  bool tookEffect = ZerlinPackage::rollbackPackage();
  if (tookEffect) {
    if (hash) rollbackFinished(*hash);
    // A folder the disk did not let go is deleted at the next start, which the
    // record {hash, loading} sends there; so is a report whose record was refused,
    // unless this process gives it first.
    if (hash && !reportStored)
      savePendingRollbackReport(*hash);
    else if (!hash || folderIsGone(*hash))
      removePendingUpdate();
    else
      ZerlinLog("The rolled back package's folder is deleted at the next start.");
  } else if (hash) {
    // The status still names the failed package: the next start tries again, and
    // selection runs the previous bundle until then.
    ZerlinLog("The rollback did not take effect; it is tried again at the next start.");
    savePendingUpdate(*hash, true);
  }
  loadBundle();
  return tookEffect;
}

void Zerlin::confirmedInThisProcess(const std::string& hash) {
  std::lock_guard<std::mutex> lock(gConfirmedMutex);
  gConfirmed.insert(hash);
}

bool Zerlin::wasConfirmedInThisProcess(const std::string& hash) {
  std::lock_guard<std::mutex> lock(gConfirmedMutex);
  return gConfirmed.count(hash) > 0;
}

void Zerlin::loadBundle() {
  dispatch::Queue::main()->async([] {
    auto runtime = hooks();
    auto current = runtime.bundleURL ? runtime.bundleURL() : std::nullopt;
    // A development server keeps serving its own bundle.
    bool fromDevelopmentServer = current && current->scheme().rfind("http", 0) == 0;
    if (!fromDevelopmentServer && runtime.setBundleURL) runtime.setBundleURL(initSdk());
    if (runtime.reload) runtime.reload();
  });
}

void Zerlin::resetForNewProcess() {
  {
    std::lock_guard<std::mutex> lock(gLocationMutex);
    gLocation = BundleLocation{};
  }
  setRuntimeHooks({});
  gRunningShippedBundle = false;
  forgetHeldBackPackages();
  {
    std::lock_guard<std::mutex> lock(gConfirmedMutex);
    gConfirmed.clear();
  }
  ZerlinConfig::resetForNewProcess();
}
