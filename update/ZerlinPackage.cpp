/*
 * Keeps the on-disk package store: a status JSON under the store's root names a current and an
 * optional previous package by hash, and each hash has its own folder with an "app.json" metadata
 * file and the bundle. Readers go through getCurrentPackageInfo, which type-checks the status and
 * drops invalid or duplicate hashes, then turn a hash into a folder path, metadata or bundle path.
 * Any hash that is not 64 lowercase hexadecimal characters, and any bundle path that could leave
 * its folder, is refused. installPackage and rollbackPackage write the new status first and only
 * afterwards delete a folder that status no longer names. Failures are reported as nullopt or
 * false, with an error through ErrorOut.
 */
#include "update/ZerlinPackage.h"

#include "platform/foundation/NSFileManager.h"
#include "update/Zerlin.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinStoredNames.h"

using foundation::ErrorOut;
using foundation::NSError;
using foundation::NSFileManager;
using foundation::Value;

namespace {

constexpr const char* kCurrentPackageKey = "currentPackage";
constexpr const char* kPreviousPackageKey = "previousPackage";
constexpr const char* kPackageHashKey = "packageHash";
constexpr const char* kBundlePathKey = "bundlePath";
constexpr const char* kMetadataFileName = "app.json";
constexpr const char* kDefaultBundleFileName = "app.jsbundle";

// Builds the error for a file that exists but does not parse as JSON, with the file's path under
// "NSFilePath".
NSError jsonReadError(const std::string& path) {
  NSError error = NSError::make(foundation::NSCocoaErrorDomain, 3840,
                                "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
  error.userInfo["NSFilePath"] = path;
  return error;
}

// Reads a JSON file; nullopt without error when it does not exist.
std::optional<Value> readJSONFile(const std::string& path, bool* exists, ErrorOut error) {
  *exists = NSFileManager::defaultManager().fileExistsAtPath(path);
  // The caller uses *exists to tell a missing file, which is not an error, from an unreadable one,
  // which is nullopt with the error set.
  if (!*exists) return std::nullopt;
  auto data = NSFileManager::contentsAtPath(path, error);
  if (!data) return std::nullopt;
  // The parse has no callback and no exceptions, so bad JSON gives a discarded value, which
  // becomes the format error below instead of a throw.
  Value parsed = Value::parse(data->begin(), data->end(), nullptr, false);
  if (parsed.is_discarded()) {
    foundation::setError(error, jsonReadError(path));
    return std::nullopt;
  }
  return parsed;
}

// Compact output (indent -1) that replaces invalid UTF-8 instead of throwing, so serialising the
// status cannot fail on encoding.
std::string compactJSON(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

// Gives a value only for a present string member; a missing key and a non-string value both give
// nullopt.
std::optional<std::string> memberString(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A nullopt value removes the key, so a slot is either a hash or absent, never null.
void setOrErase(Value& object, const char* key, const std::optional<std::string>& value) {
  if (value)
    object[key] = *value;
  else
    object.erase(key);
}

// Deletes a package folder that the status file no longer names.
void deletePackageFolder(const std::string& hash, const char* logFormat) {
  // An invalid hash gives no folder path, and a missing folder is nothing to delete; a failed
  // removal is only logged because the status already stops naming it.
  auto folder = ZerlinPackage::getPackageFolderPath(hash);
  if (!folder || !NSFileManager::defaultManager().fileExistsAtPath(*folder)) return;
  std::optional<NSError> error;
  if (!NSFileManager::defaultManager().removeItemAtPath(*folder, &error))
    ZerlinLog(fmt::runtime(logFormat), ZerlinErrorDescription(*error));
}


// Reads a package hash; a read error is passed on, no hash gives nothing, else the hash is used.
template <class Read, class Use>
auto withHash(Read read, Use use, ErrorOut error) -> decltype(use(std::string(), error)) {
  // The read's own error is kept apart so that a failed status read can be told from the normal
  // state of having no hash.
  std::optional<NSError> readError;
  auto hash = read(&readError);
  if (readError) {
    foundation::setError(error, *readError);
    return std::nullopt;
  }
  // Nothing installed in this slot: nullopt without an error.
  if (!hash) return std::nullopt;
  return use(*hash, error);
}

}  // namespace

// Example: a 64-character string of '0'–'9' and 'a'–'f' passes, while one upper-case letter or a
// length of 63 fails. The hash becomes a folder name under the root, so '/' and ".." can never get
// through.
bool ZerlinPackage::isValidPackageHash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ZerlinPackage::isValidPackageHash(const Value& hash) {
  // A JSON number, null, object or array is never a valid hash.
  return hash.is_string() && isValidPackageHash(std::string_view(hash.get_ref<const std::string&>()));
}

std::optional<std::string> ZerlinPackage::validatedPackageHash(const Value& hash, ErrorOut error) {
  if (isValidPackageHash(hash)) return hash.get<std::string>();
  foundation::setError(error, ZerlinErrorUtils::errorWithMessage(
                                  "The package hash is invalid: it must be 64 lowercase hexadecimal characters."));
  return std::nullopt;
}

// Splits the path at '/': "js/main.jsbundle" passes, but "a//b", "./x", "../x" and "a/" fail on an
// empty, "." or ".." component, and a leading '/' or a NUL byte fails at once.
bool ZerlinPackage::isValidBundlePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The `<=` lets a trailing slash yield a last, empty component: for "a/", start becomes 2, which
  // equals the size, substr gives "" and the path is refused.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    // When no slash is left, the count npos takes the rest of the path.
    std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string ZerlinPackage::getZerlinPath() {
  return Zerlin::getApplicationSupportDirectory() + "/" + ZerlinStoredNames::rootFolderName();
}

std::string ZerlinPackage::getStatusFilePath() { return getZerlinPath() + "/" + ZerlinStoredNames::statusFileName(); }
std::string ZerlinPackage::getDownloadFilePath() { return getZerlinPath() + "/download.zip"; }
std::string ZerlinPackage::getUnzippedFolderPath() { return getZerlinPath() + "/unzipped"; }

std::optional<std::string> ZerlinPackage::getPackageFolderPath(const std::string& hash, ErrorOut error) {
  // The hash is checked before it is joined, so an invalid hash never reaches a path.
  if (!validatedPackageHash(hash, error)) return std::nullopt;
  return getZerlinPath() + "/" + hash;
}

std::optional<Value> ZerlinPackage::getCurrentPackageInfo(ErrorOut error) {
  std::string path = getStatusFilePath();
  bool exists = false;
  auto status = readJSONFile(path, &exists, error);
  // No status file means a fresh store: an empty object without an error, so no current or
  // previous package is seen.
  if (!exists) return Value::object();
  if (!status) return std::nullopt;
  if (!status->is_object()) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The status file is not a JSON object."));
    return std::nullopt;
  }
  // A slot holding a non-string is a hard error. A string that is not a valid hash is dropped with
  // a log, and readers see that slot as empty. These edits change only the returned copy, not the
  // file.
  for (const char* key : {kCurrentPackageKey, kPreviousPackageKey}) {
    auto it = status->find(key);
    if (it == status->end()) continue;
    if (!it->is_string()) {
      foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The status file names a package by a non-string."));
      return std::nullopt;
    }
    // An invalid hash must never become a folder path: it names no package.
    if (!isValidPackageHash(*it)) {
      ZerlinLog("Ignoring an invalid package hash under \"{}\" in the status file.", key);
      status->erase(it);
    }
  }
  auto current = memberString(*status, kCurrentPackageKey);
  // If both slots hold the same hash, a rollback would make it current and then delete its folder,
  // so the previous slot is dropped.
  if (current && current == memberString(*status, kPreviousPackageKey)) {
    ZerlinLog("The status file names the same package as current and previous; ignoring the previous one.");
    status->erase(kPreviousPackageKey);
  }
  return status;
}

std::optional<std::string> ZerlinPackage::getCurrentPackageHash(ErrorOut error) {
  auto status = getCurrentPackageInfo(error);
  if (!status) return std::nullopt;
  // A failed status read passes on its error; a missing slot gives nullopt without one.
  return memberString(*status, kCurrentPackageKey);
}

std::optional<std::string> ZerlinPackage::getPreviousPackageHash(ErrorOut error) {
  auto status = getCurrentPackageInfo(error);
  if (!status) return std::nullopt;
  return memberString(*status, kPreviousPackageKey);
}

std::optional<Value> ZerlinPackage::getPackage(const std::string& hash, ErrorOut error) {
  auto folder = getPackageFolderPath(hash, error);
  if (!folder) return std::nullopt;
  bool exists = false;
  auto package = readJSONFile(*folder + "/" + kMetadataFileName, &exists, error);
  // A missing "app.json" and a failed read both give nullopt; only the read failure has set the
  // error.
  if (!exists || !package) return std::nullopt;
  if (!package->is_object()) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The package metadata is not a JSON object."));
    return std::nullopt;
  }
  // Only these keys are type-checked; any other member passes through as stored.
  for (const char* key : {kPackageHashKey, kBundlePathKey, "appVersion", "binaryDate"}) {
    auto it = package->find(key);
    if (it != package->end() && !it->is_string()) {
      foundation::setError(error,
                           ZerlinErrorUtils::errorWithMessage("The package metadata holds a non-string value."));
      return std::nullopt;
    }
  }
  return package;
}

std::optional<Value> ZerlinPackage::getCurrentPackage(ErrorOut error) {
  // Each of these four wrappers goes through withHash: a status read error is passed on, an empty
  // slot gives nullopt without an error, and otherwise the hash is resolved by the lambda.
  return withHash(getCurrentPackageHash, [](const std::string& hash, ErrorOut out) { return getPackage(hash, out); }, error);
}

std::optional<Value> ZerlinPackage::getPreviousPackage(ErrorOut error) {
  return withHash(getPreviousPackageHash, [](const std::string& hash, ErrorOut out) { return getPackage(hash, out); }, error);
}

std::optional<std::string> ZerlinPackage::getCurrentPackageFolderPath(ErrorOut error) {
  return withHash(getCurrentPackageHash, [](const std::string& hash, ErrorOut out) { return getPackageFolderPath(hash, out); }, error);
}

std::optional<std::string> ZerlinPackage::getCurrentPackageBundlePath(ErrorOut error) {
  return withHash(getCurrentPackageHash,
                  [](const std::string& hash, ErrorOut out) { return getPackageBundlePath(hash, out); }, error);
}

std::optional<std::string> ZerlinPackage::getPackageBundlePath(const std::string& hash, ErrorOut error) {
  // The folder path validates the hash before the metadata is read.
  auto folder = getPackageFolderPath(hash, error);
  if (!folder) return std::nullopt;
  auto package = getPackage(hash, error);
  if (!package) return std::nullopt;
  auto bundlePath = memberString(*package, kBundlePathKey);
  // Without a "bundlePath" the default name applies: root/<hash>/app.jsbundle.
  if (!bundlePath) return *folder + "/" + kDefaultBundleFileName;
  // The relative path comes from a file on disk: it must stay inside the package folder.
  if (!isValidBundlePath(*bundlePath)) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The package's bundle path is invalid."));
    return std::nullopt;
  }
  return *folder + "/" + *bundlePath;
}

bool ZerlinPackage::isRegularFileInsideFolder(const std::string& folder, const std::string& relativePath) {
  // The components are checked before any file system call, so ".." never walks out of the folder.
  if (!isValidBundlePath(relativePath)) return false;
  auto& files = NSFileManager::defaultManager();
  auto attributes = files.attributesOfItemAtPath(folder, nullptr);
  // The folder itself must be a real directory, not a link to one.
  if (!attributes || attributes->isSymbolicLink || !attributes->isDirectory) return false;
  std::string path = folder;
  size_t start = 0;
  for (;;) {
    size_t slash = relativePath.find('/', start);
    // Each step appends one component and checks it. For "js/main.jsbundle", folder/js must be a
    // directory and not a link, and folder/js/main.jsbundle must exist, not be a link and not be a
    // directory.
    path += "/" + relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    attributes = files.attributesOfItemAtPath(path, nullptr);
    if (!attributes || attributes->isSymbolicLink) return false;
    if (slash == std::string::npos) return !attributes->isDirectory;
    if (!attributes->isDirectory) return false;
    start = slash + 1;
  }
}

bool ZerlinPackage::updateCurrentPackageInfo(const Value& status, ErrorOut error) {
  if (!status.is_object()) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The status is not a JSON object."));
    return false;
  }
  for (const char* key : {kCurrentPackageKey, kPreviousPackageKey}) {
    auto it = status.find(key);
    // Every slot that is present must hold a valid hash, so the file never names something that
    // would be dropped on read or used as a folder name.
    if (it != status.end() && !validatedPackageHash(*it, error)) return false;
  }
  // The store's folder may not exist yet: the first record is written before any package.
  return NSFileManager::defaultManager().createDirectoryAtPath(getZerlinPath(), true, error) &&
         NSFileManager::writeAtomically(getStatusFilePath(), compactJSON(status), error);
}

bool ZerlinPackage::installPackage(const Value& package, bool removePendingUpdate, ErrorOut error) {
  if (!package.is_object()) {
    foundation::setError(error, ZerlinErrorUtils::errorWithMessage("The package is not a dictionary."));
    return false;
  }
  auto it = package.find(kPackageHashKey);
  // A missing "packageHash" is checked as a null value, so it fails with the same invalid-hash
  // error.
  auto hash = validatedPackageHash(it == package.end() ? Value() : *it, error);
  if (!hash) return false;
  auto status = getCurrentPackageInfo(error);
  if (!status) return false;
  auto current = memberString(*status, kCurrentPackageKey);
  auto previous = memberString(*status, kPreviousPackageKey);
  // The package is already current: there is nothing to write and no folder to delete.
  if (current == hash) return true;

  std::optional<std::string> folderToDelete;
  const char* deleteLogFormat = nullptr;
  if (removePendingUpdate) {
    // The pending package never started: it is replaced, the previous one stays.
    folderToDelete = current;
    deleteLogFormat = "Error deleting pending package: {}";
    // If the incoming package was the previous one, it would otherwise end up both current and
    // previous. Example: {current B (pending), previous A} plus C gives {current C, previous A},
    // and B's folder is deleted.
    if (previous == hash) previous.reset();
  } else {
    // Normal install: {current B, previous A} plus C gives {current C, previous B}, and A's folder
    // is deleted. Reinstalling the previous hash keeps its folder, because it becomes current
    // again.
    if (previous && previous != hash) {
      folderToDelete = previous;
      deleteLogFormat = "Error deleting old package: {}";
    }
    previous = current;
  }
  setOrErase(*status, kPreviousPackageKey, previous);
  (*status)[kCurrentPackageKey] = *hash;

  // The new status first: a crash before the deletion leaves a status whose folders exist.
  if (!updateCurrentPackageInfo(*status, error)) return false;
  // A folder is deleted only after a successful write, and never one that the new status names.
  if (folderToDelete && folderToDelete != hash && folderToDelete != previous)
    deletePackageFolder(*folderToDelete, deleteLogFormat);
  return true;
}

bool ZerlinPackage::rollbackPackage() {
  std::optional<NSError> error;
  auto status = getCurrentPackageInfo(&error);
  if (!status) {
    ZerlinLog("Error getting current package info: {}", ZerlinErrorDescription(*error));
    return false;
  }
  auto current = memberString(*status, kCurrentPackageKey);
  // Nothing is current, so there is nothing to roll back; the rollback still counts as having
  // taken effect.
  if (!current) {
    ZerlinLog("Error getting current package folder path: (null)");
    return true;
  }
  auto previous = memberString(*status, kPreviousPackageKey);
  // The previous package becomes current, or the current slot is removed when there is no previous
  // one. The previous slot empties, so a second rollback clears the current slot.
  setOrErase(*status, kCurrentPackageKey, previous);
  status->erase(kPreviousPackageKey);

  // Without the new status on disk the current folder must stay: the status still names it.
  if (!updateCurrentPackageInfo(*status, &error)) {
    ZerlinLog("Error updating current package info: {}", ZerlinErrorDescription(*error));
    return false;
  }
  // The hash came from the checked status, so it is valid. A failed folder removal is only logged,
  // because the status has already moved on.
  auto folder = getPackageFolderPath(*current);
  if (!folder || !NSFileManager::defaultManager().fileExistsAtPath(*folder)) return true;
  if (!NSFileManager::defaultManager().removeItemAtPath(*folder, &error))
    ZerlinLog("Error deleting current package contents at {} error {}", *folder, ZerlinErrorDescription(*error));
  return true;
}

void ZerlinPackage::clearUpdates() {
  // Removes the status file, all package folders and any download leftovers together.
  std::string root = getZerlinPath();
  if (NSFileManager::defaultManager().fileExistsAtPath(root))
    NSFileManager::defaultManager().removeItemAtPath(root, nullptr);
}
