#pragma once
// Class-level operations of the update module: its user-defaults records, the
// selection of the bundle to load, and the launch-safety steps run when the
// module starts. The module instance itself lives in ZerlinModule.
#include <optional>
#include <string>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"
#include "update/ZerlinRuntimeHooks.h"

class Zerlin {
 public:
  // --- Configuration -------------------------------------------------------
  static void overrideAppVersion(const std::string& appVersion);
  static void setApiKey(const std::string& apiKey);

  // --- Records (standard user defaults) ------------------------------------
  struct PendingUpdate {
    std::string hash;
    bool isLoading = false;
  };
  // The pending-update record; nullopt when there is none or it is malformed
  // (not a dictionary with a valid "hash" and a boolean "isLoading").
  static std::optional<PendingUpdate> getPendingUpdate(bool* malformed = nullptr);
  // An installed update that has not started yet; with a hash, only that one.
  static bool isPendingUpdate(const std::optional<std::string>& hash);
  // False (nothing stored) when the hash is invalid or the record can't be written.
  static bool savePendingUpdate(const std::string& hash, bool isLoading);
  // False when the record can't be removed from the disk.
  static bool removePendingUpdate();
  // Packages this process does not run again, whatever the records say: a rollback
  // or a first start whose records could not be written (a full disk).
  static void holdBackForThisProcess(const std::string& hash);
  static bool isHeldBackForThisProcess(const std::optional<std::string>& hash);
  // The update's start was confirmed by this process, though its record may not
  // have been removable: a reload does not roll it back.
  static void confirmedInThisProcess(const std::string& hash);
  static bool wasConfirmedInThisProcess(const std::string& hash);

  // Listed in the failed-updates list, or rolled back by this process.
  static bool isFailedHash(const std::optional<std::string>& hash);
  static void rolledBackInThisProcess(const std::string& hash);
  // False (nothing stored) when the package has no valid "packageHash" or the list can't be written.
  static bool saveFailedUpdate(const foundation::Value& package);
  static void removeFailedUpdates();

  static std::optional<foundation::Value> getLatestRollbackInfo();
  // False when the record can't be written.
  static bool setLatestRollbackInfo(const std::optional<std::string>& hash);
  static int getRollbackCountForPackage(const std::string& hash,
                                        const std::optional<foundation::Value>& latestRollbackInfo);

  // The package store, the pending-update record and the failed-updates list.
  static void clearUpdates();
  static std::string getApplicationSupportDirectory();

  // Installs a package with the pending-update record written before the status
  // file, so a crash in between leaves a record that the next start discards.
  // A failed install restores the record as it was.
  static bool installPackageWithPendingRecord(const foundation::Value& package, foundation::ErrorOut error);

  // --- Bundle selection ----------------------------------------------------
  // The bundle to load: the installed update's bundle when it was made for this
  // shipped bundle and application version, else the shipped bundle.
  static std::optional<foundation::NSURL> initSdk();
  static std::optional<foundation::NSURL> bundleURLForResource(const std::string& resourceName);
  static std::optional<foundation::NSURL> bundleURLForResource(const std::string& resourceName,
                                                               const std::string& extension);
  static std::optional<foundation::NSURL> bundleURLForResource(const std::string& resourceName,
                                                               const std::string& extension,
                                                               const std::string& subdirectory);
  static std::optional<foundation::NSURL> bundleURLForResource(const std::string& resourceName,
                                                               const std::string& extension,
                                                               const std::string& subdirectory,
                                                               const foundation::NSBundle& bundle);
  // The shipped bundle file, or nullopt.
  static std::optional<foundation::NSURL> binaryBundleURL();
  static std::string bundleAssetsPath();
  // Resource name, a dot and extension: "main.jsbundle" unless changed.
  static std::string expectedBundleFileName();
  // The file's modification time as seconds since 1970 with "%f".
  static std::optional<std::string> modifiedDateStringOfFileAtURL(const std::optional<foundation::NSURL>& url);

  // True when the last selection chose the shipped bundle.
  static bool isRunningShippedBundle();
  // The hash of a rolled-back update whose "DeploymentFailed" report is still to
  // be given, a record of its own so that it survives a crash; the status report
  // takes it (reads and removes it).
  static std::optional<std::string> rollbackToReport();
  static std::optional<std::string> takeRollbackToReport();
  // False (and logged) when the record could not be written: the report is still
  // due in this process.
  static bool setRollbackToReport(const std::string& hash);
  // The pending record {hash, loading} of a rollback whose report record could not
  // be written carries the report to the next start.
  static bool savePendingRollbackReport(const std::string& hash);
  static bool carriesRollbackReport();
  // The rollback of the package took effect: a record already handed out ends.
  static void rollbackFinished(const std::string& hash);

  // --- Launch safety -------------------------------------------------------
  static void setRuntimeHooks(ZerlinRuntimeHooks hooks);
  // The pending-update steps of the module start (main queue). Returns the
  // module's first-run-after-update value: false when the start rolled back,
  // since what runs then is the restored bundle.
  static bool handlePendingUpdateAtModuleStart(bool* rolledBack = nullptr);
  // Marks the current update failed, restores the previous package and reloads.
  // When the store could not roll back, the pending record stays {hash, loading}
  // so that the next start tries again; the result says whether it took effect.
  static bool rollbackPackage();
  // On the main queue: points the runtime at initSdk's URL (unless it runs from
  // a development server) and reloads it.
  static void loadBundle();

  // Tests: forgets the process-wide state, as a new process.
  static void resetForNewProcess();
  static void forgetHeldBackPackages();
};
