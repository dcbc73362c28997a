#pragma once
// Deployment status reports: which release this installation runs, built so
// that each change is reported once, plus one report kept for a later retry.
//
// A release identifier is "<deploymentKey>:<label>" for an update package and
// the application version for the shipped bundle.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

struct ZerlinTelemetryManager {
  static foundation::Value getRollbackReport(const foundation::Value& failedPackage);
  // Nullopt when the package has no identifier or it was reported already.
  static std::optional<foundation::Value> getUpdateReport(const foundation::Value& currentPackage);
  // Nullopt when this version was reported already.
  static std::optional<foundation::Value> getBinaryUpdateReport(const std::string& appVersion);

  // The stored retry report, removed by reading it.
  static std::optional<foundation::Value> getRetryStatusReport();
  static void saveStatusReportForRetry(const foundation::Value& report);
  static void clearRetryStatusReport();
  // A successful send: the report's release becomes the last reported one.
  static void recordStatusReported(const foundation::Value& report);

  // Nullopt unless both "deploymentKey" and "label" are strings.
  static std::optional<std::string> getPackageStatusReportIdentifier(const foundation::Value& package);
  static std::optional<std::string> getPreviousStatusReportIdentifier();
  // Nullopt removes the stored identifier.
  static void saveStatusReportedForIdentifier(const std::optional<std::string>& identifier);
  static bool isStatusReportIdentifierZerlinLabel(const std::optional<std::string>& identifier);
  static std::string getApiKeyFromStatusReportIdentifier(const std::string& identifier);
  static std::string getVersionLabelFromStatusReportIdentifier(const std::string& identifier);

};
