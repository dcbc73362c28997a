#include "update/Zerlin.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/ZerlinConfig.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinPackage.h"

using foundation::ErrorOut;
using foundation::NSError;
using foundation::Value;

namespace {

constexpr const char* kPendingUpdateKey = "ZERLIN_PENDING_UPDATE";
constexpr const char* kFailedUpdatesKey = "ZERLIN_FAILED_UPDATES";
constexpr const char* kLatestRollbackInfoKey = "LATEST_ROLLBACK_INFO";
constexpr const char* kRollbackToReportKey = "ZERLIN_ROLLBACK_TO_REPORT";
constexpr const char* kPendingHashKey = "hash";
constexpr const char* kPendingIsLoadingKey = "isLoading";
// Set on a rolled-back update's record when its report could not be stored: the
// next start, finishing the rollback, stores it.
constexpr const char* kPendingReportKey = "reportRollback";
constexpr const char* kPackageHashKey = "packageHash";
constexpr const char* kRollbackCountKey = "count";
constexpr const char* kRollbackTimeKey = "time";

std::shared_ptr<foundation::NSUserDefaults> defaults() { return foundation::NSUserDefaults::standardUserDefaults(); }

// False when the suite could not be written (a full disk): the record is as it was.
bool storeRecord(const Value& value, const char* key) {
  auto suite = defaults();
  suite->setObject(value, key);
  return suite->synchronize();
}

bool removeRecord(const char* key) {
  auto suite = defaults();
  suite->removeObjectForKey(key);
  return suite->synchronize();
}

// The rollback report due in this process, kept beside its record: the record may
// not have been writable. Set by the rollback, taken by the status report.
std::mutex gReportDueMutex;
std::optional<std::string> gReportDue;

// Packages rolled back or held back by this process: whatever the records on disk
// say (they may not have been writable), this process never runs them again.
std::mutex gHeldBackMutex;
std::set<std::string>& heldBack() {
  static std::set<std::string> hashes;
  return hashes;
}
// Packages this process rolled back: failed, whether or not the list could be written.
std::set<std::string>& rolledBack() {
  static std::set<std::string> hashes;
  return hashes;
}

}  // namespace

namespace {
bool isListedFailed(const std::string& hash);
}  // namespace

void Zerlin::overrideAppVersion(const std::string& appVersion) { ZerlinConfig::current()->setAppVersion(appVersion); }
void Zerlin::setApiKey(const std::string& apiKey) { ZerlinConfig::current()->setApiKey(apiKey); }

std::optional<Zerlin::PendingUpdate> Zerlin::getPendingUpdate(bool* malformed) {
  if (malformed) *malformed = false;
  auto record = defaults()->objectForKey(kPendingUpdateKey);
  if (!record) return std::nullopt;
  if (record->is_object()) {
    auto hash = record->find(kPendingHashKey);
    auto isLoading = record->find(kPendingIsLoadingKey);
    if (hash != record->end() && ZerlinPackage::isValidPackageHash(*hash) && isLoading != record->end() &&
        isLoading->is_boolean())
      return PendingUpdate{hash->get<std::string>(), isLoading->get<bool>()};
  }
  if (malformed) *malformed = true;
  return std::nullopt;
}

bool Zerlin::isPendingUpdate(const std::optional<std::string>& hash) {
  auto pending = getPendingUpdate();
  // A failed release is never pending: nothing restarts onto it.
  if (!pending || pending->isLoading || isFailedHash(pending->hash)) return false;
  return !hash || pending->hash == *hash;
}

bool Zerlin::savePendingUpdate(const std::string& hash, bool isLoading) {
  if (!ZerlinPackage::isValidPackageHash(hash)) {
    ZerlinLog("Not recording a pending update with an invalid package hash.");
    return false;
  }
  if (storeRecord(Value{{kPendingHashKey, hash}, {kPendingIsLoadingKey, isLoading}}, kPendingUpdateKey)) return true;
  ZerlinLog("Error storing the pending-update record.");
  return false;
}

bool Zerlin::removePendingUpdate() {
  if (removeRecord(kPendingUpdateKey)) return true;
  ZerlinLog("Error removing the pending-update record.");
  return false;
}

void Zerlin::holdBackForThisProcess(const std::string& hash) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  heldBack().insert(hash);
}

bool Zerlin::isHeldBackForThisProcess(const std::optional<std::string>& hash) {
  if (!hash) return false;
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  return heldBack().count(*hash) > 0;
}

void Zerlin::forgetHeldBackPackages() {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  heldBack().clear();
  rolledBack().clear();
  std::lock_guard<std::mutex> reportLock(gReportDueMutex);
  gReportDue.reset();
}

void Zerlin::rolledBackInThisProcess(const std::string& hash) {
  std::lock_guard<std::mutex> lock(gHeldBackMutex);
  rolledBack().insert(hash);
}

bool Zerlin::isFailedHash(const std::optional<std::string>& hash) {
  if (!hash) return false;
  {
    // The failed list may not have been writable when it was rolled back.
    std::lock_guard<std::mutex> lock(gHeldBackMutex);
    if (rolledBack().count(*hash)) return true;
  }
  return isListedFailed(*hash);
}

namespace {
bool isListedFailed(const std::string& hash) {
  auto list = defaults()->arrayForKey(kFailedUpdatesKey);
  if (!list) return false;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto it = entry.find(kPackageHashKey);
    if (it != entry.end() && it->is_string() && it->get<std::string>() == hash) return true;
  }
  return false;
}
}  // namespace

bool Zerlin::saveFailedUpdate(const Value& package) {
  if (!package.is_object() || !package.contains(kPackageHashKey) ||
      !ZerlinPackage::isValidPackageHash(package[kPackageHashKey])) {
    ZerlinLog("Not recording a failed update without a valid package hash.");
    return false;
  }
  std::string hash = package[kPackageHashKey].get<std::string>();
  if (isListedFailed(hash)) return true;
  Value list = defaults()->arrayForKey(kFailedUpdatesKey).value_or(Value::array());
  list.push_back(package);
  if (storeRecord(list, kFailedUpdatesKey)) return true;
  ZerlinLog("Error storing the failed-updates list.");
  return false;
}

void Zerlin::removeFailedUpdates() { removeRecord(kFailedUpdatesKey); }

std::optional<Value> Zerlin::getLatestRollbackInfo() { return defaults()->dictionaryForKey(kLatestRollbackInfoKey); }

int Zerlin::getRollbackCountForPackage(const std::string& hash, const std::optional<Value>& latestRollbackInfo) {
  if (!latestRollbackInfo || !latestRollbackInfo->is_object()) return 0;
  auto storedHash = latestRollbackInfo->find(kPackageHashKey);
  if (storedHash == latestRollbackInfo->end() || !storedHash->is_string() || storedHash->get<std::string>() != hash)
    return 0;
  auto count = latestRollbackInfo->find(kRollbackCountKey);
  if (count == latestRollbackInfo->end() || !count->is_number_integer()) return 0;
  long long value = count->get<long long>();
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(value);
}

bool Zerlin::setLatestRollbackInfo(const std::optional<std::string>& hash) {
  if (!hash) return true;
  if (!ZerlinPackage::isValidPackageHash(*hash)) {
    ZerlinLog("Not recording a rollback with an invalid package hash.");
    return true;
  }
  Value record = getLatestRollbackInfo().value_or(Value::object());
  int count = getRollbackCountForPackage(*hash, record);
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
  record[kRollbackCountKey] = count;
  record[kRollbackTimeKey] = dispatch::Clock::wallMillisSince1970();
  record[kPackageHashKey] = *hash;
  return storeRecord(record, kLatestRollbackInfoKey);
}

void Zerlin::clearUpdates() {
  // Records first: an interrupted clearing leaves folders that nothing names,
  // never the old build's records beside a new build.
  removePendingUpdate();
  removeFailedUpdates();
  {
    std::lock_guard<std::mutex> lock(gHeldBackMutex);
    rolledBack().clear();
  }
  ZerlinPackage::clearUpdates();
}

// The record {"packageHash", "reported"}: "reported" once handed to the bundle
// while the rollback is still unfinished, so that its retry does not report again.
namespace {
std::optional<std::pair<std::string, bool>> rollbackRecord() {
  auto record = defaults()->dictionaryForKey(kRollbackToReportKey);
  if (!record) return std::nullopt;
  auto hash = record->find(kPackageHashKey);
  auto reported = record->find("reported");
  if (hash == record->end() || !ZerlinPackage::isValidPackageHash(*hash)) return std::nullopt;
  return std::make_pair(hash->get<std::string>(), reported != record->end() && reported->is_boolean() && reported->get<bool>());
}
}  // namespace

std::optional<std::string> Zerlin::rollbackToReport() {
  {
    std::lock_guard<std::mutex> lock(gReportDueMutex);
    if (gReportDue) return gReportDue;
  }
  auto record = rollbackRecord();
  if (!record || record->second) return std::nullopt;
  return record->first;
}

std::optional<std::string> Zerlin::takeRollbackToReport() {
  auto hash = rollbackToReport();
  if (!hash) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(gReportDueMutex);
    gReportDue.reset();
  }
  auto record = rollbackRecord();
  // While the status still names the package its rollback is to be retried: keep
  // the record, marked, so that the retry knows it was reported.
  if (ZerlinPackage::getCurrentPackageHash(nullptr) == hash)
    storeRecord(Value{{kPackageHashKey, *hash}, {"reported", true}}, kRollbackToReportKey);
  else if (record)
    removeRecord(kRollbackToReportKey);
  // A pending record that was to carry the report to the next start carries it no more.
  auto pending = getPendingUpdate();
  if (pending && pending->hash == *hash && carriesRollbackReport()) savePendingUpdate(*hash, pending->isLoading);
  return hash;
}

bool Zerlin::setRollbackToReport(const std::string& hash) {
  if (!ZerlinPackage::isValidPackageHash(hash)) return true;
  {
    std::lock_guard<std::mutex> lock(gReportDueMutex);
    if (gReportDue == hash) return true;
  }
  auto record = rollbackRecord();
  if (record && record->first == hash) return true;  // a retried rollback: reported or still to be
  {
    std::lock_guard<std::mutex> lock(gReportDueMutex);
    gReportDue = hash;
  }
  if (storeRecord(Value{{kPackageHashKey, hash}, {"reported", false}}, kRollbackToReportKey)) return true;
  ZerlinLog("Error storing the rollback report record; this process reports the rollback, or else the next start.");
  return false;
}

bool Zerlin::carriesRollbackReport() {
  auto record = defaults()->dictionaryForKey(kPendingUpdateKey);
  if (!record) return false;
  auto carried = record->find(kPendingReportKey);
  return carried != record->end() && carried->is_boolean() && carried->get<bool>();
}

bool Zerlin::savePendingRollbackReport(const std::string& hash) {
  if (storeRecord(Value{{kPendingHashKey, hash}, {kPendingIsLoadingKey, true}, {kPendingReportKey, true}},
                  kPendingUpdateKey))
    return true;
  ZerlinLog("Error storing the pending-update record.");
  return false;
}

void Zerlin::rollbackFinished(const std::string& hash) {
  auto record = rollbackRecord();
  if (record && record->first == hash && record->second) removeRecord(kRollbackToReportKey);
}

std::string Zerlin::getApplicationSupportDirectory() {
  return foundation::NSSearchPathForDirectoriesInDomains(foundation::NSSearchPathDirectory::NSApplicationSupportDirectory,
                                                         foundation::NSSearchPathDomainMask::NSUserDomainMask, true);
}

bool Zerlin::installPackageWithPendingRecord(const Value& package, ErrorOut error) {
  Value hashValue = package.is_object() && package.contains(kPackageHashKey) ? package[kPackageHashKey] : Value();
  auto hash = ZerlinPackage::validatedPackageHash(hashValue, error);
  if (!hash) return false;
  std::optional<NSError> readError;
  auto current = ZerlinPackage::getCurrentPackageHash(&readError);
  if (readError) {
    foundation::setError(error, *readError);
    return false;
  }
  // Only the current package can be the installed update that is still pending
  // (a failed one included: it is replaced, never kept as the previous package).
  auto pendingRecord = getPendingUpdate();
  bool replacePending = current && pendingRecord && !pendingRecord->isLoading && pendingRecord->hash == *current;
  auto previousRecord = defaults()->objectForKey(kPendingUpdateKey);
  // Without its record the update would run unwatched: a crash in its first run
  // would never be rolled back. So nothing is installed.
  if (!savePendingUpdate(*hash, false)) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage(
                                    "The update could not be installed: its pending-update record could not be stored."));
    return false;
  }
  if (ZerlinPackage::installPackage(package, replacePending, error)) return true;
  if (previousRecord)
    storeRecord(*previousRecord, kPendingUpdateKey);
  else
    removePendingUpdate();
  return false;
}
