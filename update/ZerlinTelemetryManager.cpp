/*
 * Builds deployment status reports and keeps two records in standard user defaults: the identifier
 * of the last reported release, and one report waiting for a retry. getUpdateReport and
 * getBinaryUpdateReport compare the running release with the stored identifier and return nothing
 * when it matches. recordStatusReported moves the stored identifier forward only after a send, so
 * an unsent report is built again on the next call. Building a new report removes any pending
 * retry report.
 */
#include "update/ZerlinTelemetryManager.h"

#include "platform/foundation/NSUserDefaults.h"
#include "update/ZerlinStoredNames.h"

using foundation::Value;

namespace {

constexpr const char* kPackageKey = "package";
constexpr const char* kStatusKey = "status";
constexpr const char* kAppVersionKey = "appVersion";
constexpr const char* kPreviousDeploymentKeyKey = "previousDeploymentKey";
constexpr const char* kPreviousLabelOrAppVersionKey = "previousLabelOrAppVersion";
constexpr const char* kDeploymentSucceeded = "DeploymentSucceeded";
constexpr const char* kDeploymentFailed = "DeploymentFailed";

std::shared_ptr<foundation::NSUserDefaults> defaults() { return foundation::NSUserDefaults::standardUserDefaults(); }

std::optional<std::string> stringMember(const Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Adds what the last reported release was, in the form the server expects.
void addPrevious(Value& report, const std::string& previous) {
  // With a previous identifier "key1:v4", the report gets previousDeploymentKey "key1" and
  // previousLabelOrAppVersion "v4"; a previous value without a colon, such as "1.2.0", goes whole
  // into previousLabelOrAppVersion.
  if (ZerlinTelemetryManager::isStatusReportIdentifierZerlinLabel(previous)) {
    report[kPreviousDeploymentKeyKey] = ZerlinTelemetryManager::getApiKeyFromStatusReportIdentifier(previous);
    report[kPreviousLabelOrAppVersionKey] = ZerlinTelemetryManager::getVersionLabelFromStatusReportIdentifier(previous);
  } else {
    report[kPreviousLabelOrAppVersionKey] = previous;
  }
}

}  // namespace

Value ZerlinTelemetryManager::getRollbackReport(const Value& failedPackage) {
  return Value{{kPackageKey, failedPackage}, {kStatusKey, kDeploymentFailed}};
}

std::optional<Value> ZerlinTelemetryManager::getUpdateReport(const Value& currentPackage) {
  auto identifier = getPackageStatusReportIdentifier(currentPackage);
  if (!identifier) return std::nullopt;
  auto previous = getPreviousStatusReportIdentifier();
  // With nothing stored, the optionals differ, so a package that has an identifier gets a report,
  // without any previous fields.
  if (previous == identifier) return std::nullopt;
  // The new report takes the place of whatever was waiting for a retry.
  clearRetryStatusReport();
  Value report{{kPackageKey, currentPackage}, {kStatusKey, kDeploymentSucceeded}};
  if (previous) addPrevious(report, *previous);
  return report;
}

std::optional<Value> ZerlinTelemetryManager::getBinaryUpdateReport(const std::string& appVersion) {
  auto previous = getPreviousStatusReportIdentifier();
  if (previous == appVersion) return std::nullopt;
  clearRetryStatusReport();
  Value report{{kAppVersionKey, appVersion}};
  if (previous) addPrevious(report, *previous);
  return report;
}

std::optional<Value> ZerlinTelemetryManager::getRetryStatusReport() {
  auto report = defaults()->dictionaryForKey(ZerlinStoredNames::retryDeploymentReportKey());
  // Reading removes the stored report, so a second call returns nullopt until
  // saveStatusReportForRetry stores another one.
  if (report) clearRetryStatusReport();
  return report;
}

void ZerlinTelemetryManager::saveStatusReportForRetry(const Value& report) {
  if (!report.is_object()) return;
  auto suite = defaults();
  suite->setObject(report, ZerlinStoredNames::retryDeploymentReportKey());
  suite->synchronize();
}

void ZerlinTelemetryManager::clearRetryStatusReport() {
  auto suite = defaults();
  suite->removeObjectForKey(ZerlinStoredNames::retryDeploymentReportKey());
  suite->synchronize();
}

void ZerlinTelemetryManager::recordStatusReported(const Value& report) {
  if (!report.is_object()) return;
  // A rollback is not a release that runs: the last reported one stays.
  if (stringMember(report, kStatusKey) == std::string(kDeploymentFailed)) return;
  // A binary report records the application version itself as the last reported release.
  if (auto appVersion = stringMember(report, kAppVersionKey)) {
    saveStatusReportedForIdentifier(appVersion);
    return;
  }
  // When the package lacks a string deploymentKey or label, the identifier is nullopt and the
  // stored one is removed.
  auto package = report.find(kPackageKey);
  if (package != report.end() && package->is_object())
    saveStatusReportedForIdentifier(getPackageStatusReportIdentifier(*package));
}

std::optional<std::string> ZerlinTelemetryManager::getPackageStatusReportIdentifier(const Value& package) {
  auto deploymentKey = stringMember(package, "deploymentKey");
  auto label = stringMember(package, "label");
  if (!deploymentKey || !label) return std::nullopt;
  return *deploymentKey + ":" + *label;
}

std::optional<std::string> ZerlinTelemetryManager::getPreviousStatusReportIdentifier() {
  return defaults()->stringForKey(ZerlinStoredNames::lastDeploymentReportKey());
}

void ZerlinTelemetryManager::saveStatusReportedForIdentifier(const std::optional<std::string>& identifier) {
  auto suite = defaults();
  if (identifier)
    suite->setObject(*identifier, ZerlinStoredNames::lastDeploymentReportKey());
  else
    suite->removeObjectForKey(ZerlinStoredNames::lastDeploymentReportKey());
  suite->synchronize();
}

bool ZerlinTelemetryManager::isStatusReportIdentifierZerlinLabel(const std::optional<std::string>& identifier) {
  // The test looks only for a colon anywhere in the text.
  return identifier && identifier->find(':') != std::string::npos;
}

std::string ZerlinTelemetryManager::getApiKeyFromStatusReportIdentifier(const std::string& identifier) {
  // Splits at the first colon, while the label splits at the last: for "a:b:c" the key is "a" and
  // the label "c". Without a colon, substr up to npos returns the whole text.
  return identifier.substr(0, identifier.find(':'));
}

std::string ZerlinTelemetryManager::getVersionLabelFromStatusReportIdentifier(const std::string& identifier) {
  auto colon = identifier.rfind(':');
  return colon == std::string::npos ? identifier : identifier.substr(colon + 1);
}
