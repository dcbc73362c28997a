#pragma once
// Fetches one update package and turns it into a package folder of the store
// with its "app.json", ready to be installed.
//
// The package is built in a staging folder and moved into place only once it
// passed its checks and has its metadata, so a failed download leaves the store
// as it was. A package that the status file names as current or previous is
// never replaced or deleted by a download of the same hash.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"
#include "update/ZerlinUnzip.h"

struct ZerlinPackageDownload {
  using ProgressCallback = std::function<void(std::int64_t expected, std::int64_t received)>;
  using DoneCallback = std::function<void()>;
  using FailCallback = std::function<void(const foundation::NSError&)>;

  // Downloads the package's "downloadUrl" (http or https only) and unpacks it.
  // Returns at once; later, on the operation queue, progress comes after every
  // received chunk and then exactly one of done and fail. A download started
  // while another one runs fails at once.
  static void downloadPackage(const foundation::Value& package, const std::string& expectedBundleFileName,
                              const std::optional<std::string>& publicKey, dispatch::QueuePtr operationQueue,
                              ProgressCallback progressCallback, DoneCallback doneCallback,
                              FailCallback failCallback);
  // The domain of the refusal of a second download while one runs.
  static constexpr const char* kBusyErrorDomain = "ZerlinDownloadError";
  static foundation::NSError busyError();
  static bool isDownloadInProgress();
  // Removes the download file, the unpack folder and the staging folder that a
  // process ended during a download left behind, unless a download runs now.
  // False when one runs or something could not be removed.
  static bool removeLeftovers();

  // The folder where a package is put together: root + "staging".
  static std::string getStagingFolderPath();

  // Everything after the body is in the download file: unpacks a plain bundle or an
  // archive (full, or a diff over the current package or the shipped bundle), finds
  // the bundle file, runs the content checks, writes "app.json" and moves the
  // package into place. Returns the error of the failing step; on failure the
  // staging and unpack folders are removed.
  static std::optional<foundation::NSError> unpackDownloadedPackage(
      const foundation::Value& package, bool isZip, const std::string& expectedBundleFileName,
      const std::optional<std::string>& publicKey, const ZerlinUnzip::Limits& limits = {});

  // Archive entries listed in a diff manifest's "deletedFiles": relative paths
  // inside the package. Nullopt with a module error when any entry is not.
  static std::optional<std::vector<std::string>> deletedFilesFromManifest(const foundation::Value& manifest,
                                                                          foundation::ErrorOut error);
};
