#pragma once
// Content hashes of update packages and of the shipped bundle, the package
// signature check, and the folder helpers of the unpack step.
//
// A package's content hash is the SHA-256 of a manifest: the sorted list of
// "relative/path:<file sha256>" entries written as compact JSON text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"

struct ZerlinUpdateUtils {
  using Manifest = std::vector<std::string>;

  // 64 lowercase hexadecimal digits; no data hashes as empty input.
  static std::string computeHashForData(const foundation::NSData* data);
  static std::string computeHashForBytes(std::string_view bytes);
  // The file's digest, read in chunks; nullopt with the error when it can't be read.
  static std::optional<std::string> computeHashForFileAtPath(const std::string& path, foundation::ErrorOut error);

  // Files left out of manifests: "__MACOSX/..." at the top, ".DS_Store" and the signature file anywhere.
  static bool isHashIgnoredFor(std::string_view relativePath);

  // Appends an entry for every file below the folder (relative paths start with the prefix).
  static bool addContentsOfFolderToManifest(const std::string& folderPath, const std::string& pathPrefix,
                                            Manifest& manifest, foundation::ErrorOut error);
  // Appends "<prefix>/<file name>:<digest>" when the file exists.
  static void addFileToManifest(const foundation::NSURL& fileURL, Manifest& manifest);
  // The sorted compact JSON text of the manifest, slashes unescaped; nullopt with the writer's error.
  static std::optional<std::string> manifestText(const Manifest& manifest, foundation::ErrorOut error);
  static std::optional<std::string> computeFinalHashFromManifest(const Manifest& manifest,
                                                                 foundation::ErrorOut error);
  // Entries in the order the hash uses: UTF-16 code units, as the platform's plain string comparison.
  static bool manifestEntryLess(std::string_view a, std::string_view b);

  static bool verifyFolderHash(const std::string& folderPath, const std::string& expectedHash,
                               foundation::ErrorOut error);
  // The hash of the shipped bundle, its ".meta" file and its assets, cached per
  // shipped-bundle modification time under "ZerlinBinaryHash".
  static std::optional<std::string> getHashForBinaryContents(const foundation::NSURL& binaryBundleURL,
                                                             foundation::ErrorOut error);

  static const std::string& manifestFolderPrefix();  // "Zerlin"
  static const std::string& assetsFolderName();      // "assets"

  // The base64 body of a PEM key: marker lines and line breaks removed.
  static std::string getKeyValueFromPublicKeyString(const std::string& publicKey);
  static std::string getSignatureFilePath(const std::string& folderPath);
  static std::optional<std::string> getSignatureFor(const std::string& folderPath, foundation::ErrorOut error);
  static std::optional<foundation::Value> verifyAndDecodeJWT(const std::string& token, const std::string& publicKey,
                                                             foundation::ErrorOut error);
  // True when the signature verifies and its "contentHash" equals the expected hash.
  static bool verifyUpdateSignatureFor(const std::string& folderPath, const std::string& expectedHash,
                                       const std::string& publicKeyPEM, foundation::ErrorOut error);

  // Merges the source folder into the destination: files replace, folders merge.
  // Symbolic links in the destination are replaced, never followed.
  static bool copyEntriesInFolder(const std::string& sourceFolder, const std::string& destFolder,
                                  foundation::ErrorOut error);
  // The relative path of the first file with that name, skipping ignored paths and
  // symbolic links; nullopt (with an error when a listing failed) when there is none.
  static std::optional<std::string> findMainBundleInFolder(const std::string& folderPath,
                                                           const std::string& expectedFileName,
                                                           foundation::ErrorOut error);
};
