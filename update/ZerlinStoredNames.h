#pragma once
// Names of the package store and of some user-defaults records are kept in the
// program as base64 text and decoded when first used.
#include <optional>
#include <string>
#include <string_view>

struct ZerlinStoredNames {
  // Standard-alphabet base64 with padding; nullopt for anything malformed.
  static std::optional<std::string> decodeBase64(std::string_view text);

  static const std::string& rootFolderName();            // also the manifest folder prefix
  static const std::string& statusFileName();
  static const std::string& diffManifestFileName();
  static const std::string& signatureFileName();
  static const std::string& binaryHashKey();             // user defaults
  static const std::string& retryDeploymentReportKey();  // user defaults
  static const std::string& lastDeploymentReportKey();   // user defaults
};
