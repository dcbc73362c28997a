/*
 * Downloads an update package and builds its folder in the store, where the status can later name
 * it. downloadPackage checks the hash and URL, claims a process-wide flag so that only one
 * download uses the shared download file, unpack folder and staging folder, and passes the
 * transfer to ZerlinDownloadHandler, whose completion calls unpackDownloadedPackage. Unpacking
 * builds the package in a staging folder: a plain bundle is moved in, a full archive becomes the
 * folder, and a diff archive is applied to a copy of the current package or the shipped build.
 * Hash and signature checks follow, then "app.json" is written and the staging folder moves to the
 * hash's folder. A failure removes the staging and unpack folders, and the done and fail callbacks
 * settle at most once.
 */
#include "update/ZerlinPackageDownload.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "update/ZerlinDownloadHandler.h"
#include "update/Zerlin.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinPackage.h"
#include "update/ZerlinStoredNames.h"
#include "update/ZerlinUpdateUtils.h"

using foundation::ErrorOut;
using foundation::NSError;
using foundation::NSFileManager;
using foundation::Value;

namespace {

constexpr const char* kMetadataFileName = "app.json";
constexpr const char* kPlainBundleFileName = "app.jsbundle";

// Used when a key is configured but no signature is present, both before extraction and after the
// build.
const char* kKeyWithoutSignatureMessage =
    "Error! Public key was provided but there is no JWT signature within app bundle to verify Possible reasons, why "
    "that might happen: \n"
    "1. You've been released Zerlin bundle update using version of Zerlin CLI that is not support code signing.\n"
    "2. You've been released Zerlin bundle update without providing --privateKeyPath option.";
const char* kSignatureWithoutKeyMessage =
    "Warning! JWT signature exists in Zerlin update but code integrity check couldn't be performed because there is "
    "no public key configured. Please ensure that public key is properly configured within your application.";
const char* kUnsignedPlainBundleMessage =
    "The update is not a signed archive, but a public key is configured: it can't be verified.";

std::string joinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool exists(const std::string& path) {
  // Links count too: lstat, so that a dangling link is seen and removed.
  return NSFileManager::defaultManager().attributesOfItemAtPath(path, nullptr).has_value();
}

// True when the path is already gone or was removed; only a failed removal sets the error.
bool removeIfPresent(const std::string& path, ErrorOut error) {
  return !exists(path) || NSFileManager::defaultManager().removeItemAtPath(path, error);
}

NSError jsonParseError(const std::string& path) {
  NSError error = NSError::make(foundation::NSCocoaErrorDomain, 3840,
                                "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
  error.userInfo["NSFilePath"] = path;
  return error;
}

// Deletes root + relative, never through a link: a path that runs through a link
// or a file is not inside the package and names nothing to delete.
bool removeInsidePackage(const std::string& root, const std::string& relative, ErrorOut error) {
  auto& files = NSFileManager::defaultManager();
  std::string path = root;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    path += "/" + relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    auto attributes = files.attributesOfItemAtPath(path, nullptr);
    // A missing component means there is nothing to delete, which counts as success.
    if (!attributes) return true;
    // The last component is removed as the entry itself, even when it is a link.
    if (slash == std::string::npos) return files.removeItemAtPath(path, error);
    // A link or a file partway along ends the walk without deleting anything. For example, with
    // "js/old.js", where staging/js is a link, nothing is removed.
    if (attributes->isSymbolicLink || !attributes->isDirectory) return true;
    start = slash + 1;
  }
}

// The shipped build laid out as a package: "Zerlin/assets", "Zerlin/<bundle>" and its ".meta" file.
bool copyShippedBuild(const std::string& folder, ErrorOut error) {
  auto& files = NSFileManager::defaultManager();
  // The prefix folder is created first, because the copies below need their parent.
  std::string prefixFolder = joinPath(folder, ZerlinUpdateUtils::manifestFolderPrefix());
  if (!files.createDirectoryAtPath(prefixFolder, true, error)) return false;
  std::string assets = Zerlin::bundleAssetsPath();
  bool isDirectory = false;
  // Assets are optional: they are copied only when present as a directory.
  if (files.fileExistsAtPath(assets, &isDirectory) && isDirectory &&
      !files.copyItemAtPath(assets, joinPath(prefixFolder, ZerlinUpdateUtils::assetsFolderName()), error))
    return false;
  auto bundleURL = Zerlin::binaryBundleURL();
  if (!bundleURL) {
    setError(error, ZerlinErrorUtils::errorWithMessage("The shipped JS bundle can't be found."));
    return false;
  }
  std::string bundlePath = bundleURL->path();
  std::string name = bundleURL->lastPathComponent();
  if (!files.copyItemAtPath(bundlePath, joinPath(prefixFolder, name), error)) return false;
  // The ".meta" companion of the bundle is optional too.
  if (files.fileExistsAtPath(bundlePath + ".meta") &&
      !files.copyItemAtPath(bundlePath + ".meta", joinPath(prefixFolder, name + ".meta"), error))
    return false;
  return true;
}

// Bytes of the files under the path; links are not followed.
std::uint64_t treeSize(const std::string& path) {
  std::error_code code;
  std::uint64_t total = 0;
  // symlink_status, so a link at the top is neither followed nor counted.
  auto status = std::filesystem::symlink_status(path, code);
  if (code) return 0;
  if (std::filesystem::is_regular_file(status)) return std::filesystem::file_size(path, code);
  if (!std::filesystem::is_directory(status)) return 0;
  // An error on one entry is cleared so the walk continues, but an error from increment ends the
  // loop through the condition.
  for (std::filesystem::recursive_directory_iterator it(path, code), end; !code && it != end; it.increment(code)) {
    if (it->is_regular_file(code) && !it->is_symlink(code)) total += it->file_size(code);
    if (code) code.clear();
  }
  return total;
}

// What a diff's base adds to the package: the current package, or the shipped build.
std::optional<std::uint64_t> diffBaseSize(ErrorOut error) {
  std::optional<NSError> readError;
  auto currentFolder = ZerlinPackage::getCurrentPackageFolderPath(&readError);
  // A failed status read stops the download instead of wrongly sizing the shipped build as the
  // base.
  if (readError) {
    setError(error, *readError);
    return std::nullopt;
  }
  // The current package is the base when there is one; otherwise the shipped assets, bundle and
  // ".meta" file are added up.
  if (currentFolder) return treeSize(*currentFolder);
  std::uint64_t total = treeSize(Zerlin::bundleAssetsPath());
  if (auto bundle = Zerlin::binaryBundleURL()) total += treeSize(bundle->path()) + treeSize(bundle->path() + ".meta");
  return total;
}

// The checks of an unpacked archive, by whether a key is configured and a signature is there.
std::optional<NSError> runContentChecks(const std::string& folder, const std::string& hash,
                                        const std::optional<std::string>& publicKey, bool isDiffUpdate) {
  bool hasSignature = exists(ZerlinUpdateUtils::getSignatureFilePath(folder));
  auto folderCheck = [&]() -> std::optional<NSError> {
    std::optional<NSError> error;
    if (!ZerlinUpdateUtils::verifyFolderHash(folder, hash, &error)) {
      const char* message = "The update contents failed the data integrity check.";
      ZerlinLog(message);
      // Prefers the utility's own error, and falls back to the message when it set none.
      return error ? *error : ZerlinErrorUtils::errorWithMessage(message);
    }
    ZerlinLog("The update contents succeeded the data integrity check.");
    return std::nullopt;
  };

  // With a key, the signature must exist, and both the hash check and the signature check must
  // pass. With a signature but no key, there is a warning and a hash check. With neither, only a
  // diff is hash-checked, and a full update runs no check.
  if (publicKey) {
    if (!hasSignature) return ZerlinErrorUtils::errorWithMessage(kKeyWithoutSignatureMessage);
    if (auto failed = folderCheck()) return failed;
    std::optional<NSError> error;
    if (!ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, *publicKey, &error)) {
      const char* message = "The update contents failed code signing check.";
      ZerlinLog(message);
      return error ? *error : ZerlinErrorUtils::errorWithMessage(message);
    }
    ZerlinLog("The update contents succeeded the code signing check.");
    return std::nullopt;
  }
  if (hasSignature) {
    ZerlinLog(kSignatureWithoutKeyMessage);
    return folderCheck();
  }
  if (isDiffUpdate) return folderCheck();
  return std::nullopt;
}

// Builds the package in the staging folder from the download file.
std::optional<NSError> buildStagedPackage(Value& package, bool isZip, const std::string& hash,
                                          const std::string& expectedBundleFileName,
                                          const std::optional<std::string>& publicKey,
                                          const ZerlinUnzip::Limits& limits) {
  auto& files = NSFileManager::defaultManager();
  std::string staging = ZerlinPackageDownload::getStagingFolderPath();
  std::string downloadFile = ZerlinPackage::getDownloadFilePath();
  std::optional<NSError> error;

  if (!isZip) {
    // Code that can't be checked does not run when updates are signed.
    if (publicKey) return ZerlinErrorUtils::errorWithMessage(kUnsignedPlainBundleMessage);
    // The downloaded file becomes staging/app.jsbundle.
    if (!files.createDirectoryAtPath(staging, true, &error) ||
        !files.moveItemAtPath(downloadFile, joinPath(staging, kPlainBundleFileName), &error))
      return error;
    // The store's default bundle name applies.
    package.erase("bundlePath");
    return std::nullopt;
  }

  // The central directory says, before anything is written, whether the archive
  // is signed and whether it is a diff, whose base is copied beside it.
  auto names = ZerlinUnzip::entryNames(downloadFile, &error, limits);
  // Listing the entries applies the same limits as extraction, before anything is written.
  if (!names) return error;
  auto named = [&names](const std::string& name) { return std::find(names->begin(), names->end(), name) != names->end(); };
  // With a key configured, an archive whose listing lacks the signature entry under the manifest
  // prefix is refused before extraction.
  if (publicKey && !named(ZerlinUpdateUtils::manifestFolderPrefix() + "/" + ZerlinStoredNames::signatureFileName()))
    return ZerlinErrorUtils::errorWithMessage(kKeyWithoutSignatureMessage);
  ZerlinUnzip::Limits unzipLimits = limits;
  if (named(ZerlinStoredNames::diffManifestFileName())) {
    auto base = diffBaseSize(&error);
    if (!base) return error;
    // The base will be copied into staging as well, so its size is reserved against the limits.
    // Example: reservedBytes 0 and a 40 MB current package give 40 MB reserved.
    unzipLimits.reservedBytes += *base;
  }

  std::string unzipped = ZerlinPackage::getUnzippedFolderPath();
  // A stale unpack folder from an earlier attempt is cleared before extraction.
  if (!removeIfPresent(unzipped, &error)) return error;
  if (!ZerlinUnzip::unzipFileAtPath(downloadFile, unzipped, &error, unzipLimits)) return error;
  std::optional<NSError> deleteError;
  // A failed deletion of the archive is only logged, because its contents are already extracted.
  if (!files.removeItemAtPath(downloadFile, &deleteError))
    ZerlinLog("Error deleting downloaded file: {}", ZerlinErrorDescription(*deleteError));

  std::string manifestPath = joinPath(unzipped, ZerlinStoredNames::diffManifestFileName());
  bool isDiffUpdate = exists(manifestPath);
  if (isDiffUpdate) {
    // The manifest is read and checked whole before anything of the base is touched.
    auto data = NSFileManager::contentsAtPath(manifestPath, &error);
    if (!data) return error;
    Value manifest = Value::parse(data->begin(), data->end(), nullptr, false);
    if (manifest.is_discarded()) return jsonParseError(manifestPath);
    auto deletedFiles = ZerlinPackageDownload::deletedFilesFromManifest(manifest, &error);
    if (!deletedFiles) return error;

    auto currentFolder = ZerlinPackage::getCurrentPackageFolderPath(&error);
    // A set error means the status could not be read; no folder and no error means nothing is
    // installed, so the shipped build becomes the base.
    if (error) return error;
    if (currentFolder) {
      // The caller has removed staging, so this copy creates it.
      if (!files.copyItemAtPath(*currentFolder, staging, &error)) return error;
    } else if (!copyShippedBuild(staging, &error)) {
      return error;
    }
    // Deletions run on the base before the new files are copied over, so a path that is both
    // deleted and shipped ends up as the new file.
    for (const std::string& path : *deletedFiles)
      if (!removeInsidePackage(staging, path, &error)) return error;
    // The manifest is removed so it is not copied into the package.
    if (!files.removeItemAtPath(manifestPath, &error)) return error;
    if (!ZerlinUpdateUtils::copyEntriesInFolder(unzipped, staging, &error)) return error;
    if (!files.removeItemAtPath(unzipped, &deleteError))
      ZerlinLog("Error deleting downloaded file: {}", ZerlinErrorDescription(*deleteError));
  } else if (!files.moveItemAtPath(unzipped, staging, &error)) {
    // A full update is the archive itself: its folder becomes the package.
    return error;
  }

  auto bundlePath = ZerlinUpdateUtils::findMainBundleInFolder(staging, expectedBundleFileName, &error);
  // A lookup error fails the build; finding no bundle gives the message below.
  if (error) return error;
  if (!bundlePath)
    return ZerlinErrorUtils::errorWithMessage(
        "Update is invalid - A JS bundle file named \"" + expectedBundleFileName +
        "\" could not be found within the downloaded contents. Please ensure that your app is syncing with the "
        "correct deployment and that you are releasing your Zerlin updates using the exact same JS bundle file name "
        "that was shipped with your app's binary.");
  package["bundlePath"] = *bundlePath;
  // Any "app.json" from the archive or the base is removed; the caller writes the package's own
  // metadata there later.
  if (!removeIfPresent(joinPath(staging, kMetadataFileName), &error)) return error;

  ZerlinLog(isDiffUpdate ? "Applying diff update." : "Applying full update.");
  // The checks see the finished staging folder, including the merged result of a diff.
  return runContentChecks(staging, hash, publicKey, isDiffUpdate);
}

// Moves the finished staging folder to the package folder.
std::optional<NSError> placeStagedPackage(const std::string& hash) {
  auto& files = NSFileManager::defaultManager();
  std::string staging = ZerlinPackageDownload::getStagingFolderPath();
  std::optional<NSError> error;
  auto target = ZerlinPackage::getPackageFolderPath(hash, &error);
  if (!target) return error;
  if (exists(*target)) {
    auto status = ZerlinPackage::getCurrentPackageInfo(&error);
    if (!status) return error;
    auto names = [&](const char* key) {
      auto it = status->find(key);
      return it != status->end() && it->is_string() && it->get<std::string>() == hash;
    };
    // Only a folder that the status names as current or previous counts as installed; any other
    // existing folder is replaced.
    bool installed = names("currentPackage") || names("previousPackage");
    if (installed && exists(joinPath(*target, kMetadataFileName))) {
      // The same contents are installed already; the running or fallback package stays as it is.
      ZerlinLog("The package {} is installed already; keeping its folder.", hash);
      std::optional<NSError> ignored;
      files.removeItemAtPath(staging, &ignored);
      return std::nullopt;
    }
    // A leftover of a download that was never installed.
    if (!files.removeItemAtPath(*target, &error)) return error;
  }
  // The branch above ensures the target is absent before the move.
  if (!files.moveItemAtPath(staging, *target, &error)) return error;
  return std::nullopt;
}

}  // namespace

namespace {

// The download file, the unpack folder and the staging folder are shared by
// every download: one runs at a time.
std::atomic<bool> gDownloadInProgress{false};

}  // namespace

void ZerlinPackageDownload::downloadPackage(const Value& packageIn, const std::string& expectedBundleFileName,
                                            const std::optional<std::string>& publicKey,
                                            dispatch::QueuePtr operationQueue, ProgressCallback progressCallback,
                                            DoneCallback doneCallback, FailCallback failCallback) {
  // The exchange claims the flag atomically. A second caller gets busyError on the operation
  // queue, and the running download's files are left alone.
  if (gDownloadInProgress.exchange(true)) {
    operationQueue->async([failCallback] {
      if (failCallback) failCallback(busyError());
    });
    return;
  }

  // Exactly one of done and fail, once, on the operation queue.
  struct Settlement {
    bool settled = false;
    DoneCallback done;
    FailCallback fail;
  };
  // Shared, so that the copies held by the handler's callbacks and by the unpack lambda all see
  // the same settled flag.
  auto settlement = std::make_shared<Settlement>(Settlement{false, std::move(doneCallback), std::move(failCallback)});
  auto failOnce = [settlement](const NSError& error) {
    if (settlement->settled) return;
    settlement->settled = true;
    std::optional<NSError> ignored;
    // On failure, the partial download file is removed and the flag is released before the
    // callback, so a retry made from the callback is not refused.
    removeIfPresent(ZerlinPackage::getDownloadFilePath(), &ignored);
    gDownloadInProgress = false;
    if (settlement->fail) settlement->fail(error);
  };
  auto doneOnce = [settlement] {
    if (settlement->settled) return;
    settlement->settled = true;
    // Success releases the flag too; the package folder is already in place.
    gDownloadInProgress = false;
    if (settlement->done) settlement->done();
  };
  // Early failures also settle asynchronously on the operation queue, like the handler's failures.
  auto failLater = [operationQueue, failOnce](NSError error) {
    operationQueue->async([failOnce, error] { failOnce(error); });
  };

  std::optional<NSError> error;
  // A non-object package is treated as an empty object, which then fails the hash check.
  Value package = packageIn.is_object() ? packageIn : Value::object();
  auto hash = ZerlinPackage::validatedPackageHash(package.value("packageHash", Value()), &error);
  if (!hash) return failLater(*error);
  auto urlValue = package.find("downloadUrl");
  std::optional<foundation::NSURL> url;
  if (urlValue != package.end() && urlValue->is_string()) url = foundation::NSURL::URLWithString(*urlValue);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty())
    return failLater(
        ZerlinErrorUtils::errorWithMessage("Update is invalid - the download URL must be an http or https URL."));

  auto& files = NSFileManager::defaultManager();
  std::string root = ZerlinPackage::getZerlinPath();
  // The root is created on the first download and excluded from backup; a failure to exclude it is
  // ignored.
  if (!files.fileExistsAtPath(root)) {
    if (!files.createDirectoryAtPath(root, true, &error)) return failLater(*error);
    std::optional<NSError> ignored;
    files.setExcludedFromBackup(root, true, &ignored);
  }

  // Captures the package by value, so the unpack works on its own copy after downloadPackage has
  // returned.
  auto unpack = [package, expectedBundleFileName, publicKey, failOnce, doneOnce](bool isZip) {
    if (auto failed = unpackDownloadedPackage(package, isZip, expectedBundleFileName, publicKey))
      failOnce(*failed);
    else
      doneOnce();
  };
  auto handler = ZerlinDownloadHandler::init(ZerlinPackage::getDownloadFilePath(), operationQueue,
                                             std::move(progressCallback), unpack, failOnce);
  // urlValue is a string here, because url was only set from a string member.
  handler->download(urlValue->get<std::string>());
}

NSError ZerlinPackageDownload::busyError() {
  return NSError::make(kBusyErrorDomain, 1, "Another update download is in progress.");
}

bool ZerlinPackageDownload::isDownloadInProgress() { return gDownloadInProgress; }

bool ZerlinPackageDownload::removeLeftovers() {
  // Holding the flag: a download started meanwhile is refused, not cleaned under.
  if (gDownloadInProgress.exchange(true)) return false;
  bool removedAll = true;
  // Only the shared working paths are cleared; package folders and the status file stay.
  for (const std::string& path :
       {ZerlinPackage::getDownloadFilePath(), ZerlinPackage::getUnzippedFolderPath(), getStagingFolderPath()}) {
    std::optional<NSError> error;
    if (!removeIfPresent(path, &error)) {
      ZerlinLog("Error deleting the leftovers of an earlier download at {}: {}", path, ZerlinErrorDescription(*error));
      removedAll = false;
    }
  }
  gDownloadInProgress = false;
  return removedAll;
}

std::string ZerlinPackageDownload::getStagingFolderPath() { return joinPath(ZerlinPackage::getZerlinPath(), "staging"); }

std::optional<std::vector<std::string>> ZerlinPackageDownload::deletedFilesFromManifest(const Value& manifest,
                                                                                        ErrorOut error) {
  auto invalid = [&]() {
    setError(error, ZerlinErrorUtils::errorWithMessage(
                        "Update is invalid - the diff manifest's \"deletedFiles\" must list relative paths inside "
                        "the package."));
    return std::nullopt;
  };
  if (!manifest.is_object()) return invalid();
  std::vector<std::string> paths;
  auto list = manifest.find("deletedFiles");
  // A manifest without "deletedFiles" deletes nothing.
  if (list == manifest.end()) return paths;
  if (!list->is_array()) return invalid();
  for (const Value& entry : *list) {
    // Every entry must be a relative path that passes isValidBundlePath. A single "../x" or "/etc"
    // rejects the whole manifest.
    if (!entry.is_string() || !ZerlinPackage::isValidBundlePath(entry.get_ref<const std::string&>())) return invalid();
    paths.push_back(entry.get<std::string>());
  }
  return paths;
}

std::optional<NSError> ZerlinPackageDownload::unpackDownloadedPackage(const Value& packageIn, bool isZip,
                                                                      const std::string& expectedBundleFileName,
                                                                      const std::optional<std::string>& publicKey,
                                                                      const ZerlinUnzip::Limits& limits) {
  std::optional<NSError> error;
  if (!packageIn.is_object()) return ZerlinErrorUtils::errorWithMessage("Update is invalid - the package is not a dictionary.");
  auto hash = ZerlinPackage::validatedPackageHash(packageIn.value("packageHash", Value()), &error);
  if (!hash) return error;
  Value package = packageIn;
  std::string staging = getStagingFolderPath();
  std::string unzipped = ZerlinPackage::getUnzippedFolderPath();

  // Every failure removes the staging and unpack folders so the next attempt starts clean;
  // failOnce removes the download file.
  auto fail = [&](NSError failure) {
    std::optional<NSError> ignored;
    removeIfPresent(staging, &ignored);
    removeIfPresent(unzipped, &ignored);
    return failure;
  };
  // Staging is cleared first, so that the build's move or copy can create it.
  if (!removeIfPresent(staging, &error)) return fail(*error);
  if (auto failed = buildStagedPackage(package, isZip, *hash, expectedBundleFileName, publicKey, limits))
    return fail(*failed);

  // The metadata includes the "bundlePath" set, or erased, during the build.
  std::string metadata = package.dump(-1, ' ', false, Value::error_handler_t::replace);
  if (!NSFileManager::writeAtomically(joinPath(staging, kMetadataFileName), metadata, &error)) return fail(*error);
  // Placement comes last, so a package folder appears only after the checks pass and its
  // "app.json" exists.
  if (auto failed = placeStagedPackage(*hash)) return fail(*failed);
  return std::nullopt;
}
