// Bundle selection and the launch-safety steps of the update module.
#include <atomic>
#include <cstdio>
#include <mutex>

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
std::atomic<bool> gRollbackToReport{false};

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
  auto package = ZerlinPackage::getCurrentPackage(&error);
  if (error) ZerlinLog("Error reading the current package: {}", ZerlinErrorDescription(*error));
  if (error || !package) return loadShipped();

  auto binaryDate = modifiedDateStringOfFileAtURL(binaryURL);
  auto packageDate = memberString(*package, "binaryDate");
  auto packageAppVersion = memberString(*package, "appVersion");
  bool madeForThisBuild = binaryDate && packageDate == binaryDate && appVersion && packageAppVersion == appVersion;
  if (!madeForThisBuild) {
    // The application was updated since: its old updates can't run on it.
    Zerlin::clearUpdates();
    return loadShipped();
  }

  // The application must always start: without the update's file the shipped bundle runs.
  bool isDirectory = false;
  if (!foundation::NSFileManager::defaultManager().fileExistsAtPath(*bundlePath, &isDirectory) || isDirectory) {
    ZerlinLog("The update's JS bundle is missing at {}.", *bundlePath);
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
bool Zerlin::rollbackToReport() { return gRollbackToReport; }
bool Zerlin::takeRollbackToReport() { return gRollbackToReport.exchange(false); }

void Zerlin::setRuntimeHooks(ZerlinRuntimeHooks runtimeHooks) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  gHooks = std::move(runtimeHooks);
}

bool Zerlin::handlePendingUpdateAtModuleStart() {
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
    ZerlinLog("The pending update is not the current package; removing its record.");
    removePendingUpdate();
    return false;
  }

  if (pending->isLoading) {
    ZerlinLog("Update did not finish loading the last time, rolling back to a previous version.");
    gRollbackToReport = true;
    rollbackPackage();
  } else {
    savePendingUpdate(pending->hash, true);
  }
  return true;
}

void Zerlin::rollbackPackage() {
  std::optional<NSError> error;
  auto package = ZerlinPackage::getCurrentPackage(&error);
  if (package)
    saveFailedUpdate(*package);
  else if (error)
    ZerlinLog("Error getting current update metadata during rollback: {}", ZerlinErrorDescription(*error));
  else
    ZerlinLog("Attempted to perform a rollback when there is no current update");
  ZerlinPackage::rollbackPackage();
  removePendingUpdate();
  loadBundle();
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
  gRollbackToReport = false;
  ZerlinConfig::resetForNewProcess();
}
