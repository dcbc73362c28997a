#pragma once
// The package store under Application Support: a status file naming the current
// and the previous package, and one folder per package hash with its "app.json".
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

struct ZerlinPackage {
  // A package hash names a folder: only 64 lowercase hexadecimal characters are accepted.
  static bool isValidPackageHash(std::string_view hash);
  static bool isValidPackageHash(const std::string& hash) { return isValidPackageHash(std::string_view(hash)); }
  static bool isValidPackageHash(const char* hash) { return hash && isValidPackageHash(std::string_view(hash)); }
  static bool isValidPackageHash(const foundation::Value& hash);
  // The hash when it is valid, else nullopt with a module error.
  static std::optional<std::string> validatedPackageHash(const foundation::Value& hash, foundation::ErrorOut error);
  // A relative path inside a package folder: no leading "/", no empty, "." or ".." component.
  static bool isValidBundlePath(std::string_view path);

  static std::string getZerlinPath();
  static std::string getStatusFilePath();
  static std::string getDownloadFilePath();
  static std::string getUnzippedFolderPath();
  // Root + hash; nullopt with a module error when the hash is invalid.
  static std::optional<std::string> getPackageFolderPath(const std::string& hash,
                                                         foundation::ErrorOut error = nullptr);

  // The status object; an empty object when there is no status file.
  static std::optional<foundation::Value> getCurrentPackageInfo(foundation::ErrorOut error);
  static std::optional<std::string> getCurrentPackageHash(foundation::ErrorOut error);
  static std::optional<std::string> getPreviousPackageHash(foundation::ErrorOut error);
  // The parsed "app.json"; nullopt without error when the package has none.
  static std::optional<foundation::Value> getPackage(const std::string& hash, foundation::ErrorOut error);
  static std::optional<foundation::Value> getCurrentPackage(foundation::ErrorOut error);
  static std::optional<foundation::Value> getPreviousPackage(foundation::ErrorOut error);
  static std::optional<std::string> getCurrentPackageFolderPath(foundation::ErrorOut error);
  static std::optional<std::string> getCurrentPackageBundlePath(foundation::ErrorOut error);
  // The bundle file of a package by its hash, as the current one's above.
  static std::optional<std::string> getPackageBundlePath(const std::string& hash, foundation::ErrorOut error);
  // True when folder + relative path is a regular file reached through folders
  // only: neither the folder nor any component of the path is a link.
  static bool isRegularFileInsideFolder(const std::string& folder, const std::string& relativePath);

  static bool updateCurrentPackageInfo(const foundation::Value& status, foundation::ErrorOut error);
  // True when the status file now names the package as current.
  static bool installPackage(const foundation::Value& package, bool removePendingUpdate, foundation::ErrorOut error);
  // The previous package becomes current; the current one's folder is deleted.
  // True when the rollback took effect: the status file no longer names the
  // rolled-back package (also when there was nothing to roll back). False when
  // the status could not be read or written: the package stays current.
  static bool rollbackPackage();
  // Deletes the root folder with everything in it; errors are ignored.
  static void clearUpdates();
};
