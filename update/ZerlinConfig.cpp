/*
 * Builds the update module's settings once per process from the main bundle's Info.plist and a
 * client id kept in user defaults, and serves them under a lock. current() creates the shared
 * instance on its first call, so the constructor's Info.plist reads, log messages and any
 * first-time client id write happen then. resetForNewProcess() drops the instance so the next
 * current() rebuilds it. Every getter and setter goes through stringFor or setString, which hold
 * the instance's own mutex_ over one object keyed by the constants below. Setters change only the
 * in-memory value; nothing is written back to the bundle or to user defaults.
 */
#include "update/ZerlinConfig.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUUID.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/ZerlinLog.h"

namespace {

// These keys index configuration_ and are the keys a caller sees in the object configuration()
// returns. The client id key is also the user-defaults key.
constexpr const char* kAppVersionKey = "appVersion";
constexpr const char* kBuildVersionKey = "buildVersion";
constexpr const char* kServerURLKey = "serverUrl";
constexpr const char* kClientUniqueIdKey = "clientUniqueId";
constexpr const char* kDeploymentKeyKey = "deploymentKey";
constexpr const char* kPublicKeyKey = "publicKey";

// Guards only gInstance; each instance's fields have their own mutex_.
std::mutex gInstanceMutex;
std::shared_ptr<ZerlinConfig> gInstance;

// A missing key and a key of another type both give nullopt, so callers treat both as absent.
std::optional<std::string> infoString(const char* key) {
  auto value = foundation::NSBundle::mainBundle().objectForInfoDictionaryKey(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The stored client id, or a new random one: this platform has no vendor identifier.
std::string loadClientUniqueId() {
  auto defaults = foundation::NSUserDefaults::standardUserDefaults();
  auto stored = defaults->objectForKey(kClientUniqueIdKey);
  // An empty stored string counts as no id and is replaced by a fresh UUID.
  if (stored && stored->is_string() && !stored->get<std::string>().empty()) return stored->get<std::string>();
  std::string clientId = foundation::NSUUID::UUIDString();
  // Persisted so later processes, and instances rebuilt after resetForNewProcess, reuse the same
  // id.
  defaults->setObject(clientId, kClientUniqueIdKey);
  defaults->synchronize();
  return clientId;
}

}  // namespace

std::shared_ptr<ZerlinConfig> ZerlinConfig::current() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // Created under the lock so concurrent first callers share one instance.
  if (!gInstance) gInstance = std::make_shared<ZerlinConfig>();
  return gInstance;
}

void ZerlinConfig::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  // Holders of the old shared_ptr keep using it; only later current() calls see a new instance.
  gInstance.reset();
}

ZerlinConfig::ZerlinConfig() {
  // Version keys are left out when the Info.plist lacks them, so appVersion() and buildVersion()
  // then return nullopt.
  if (auto version = infoString("CFBundleShortVersionString")) configuration_[kAppVersionKey] = *version;
  if (auto build = infoString("CFBundleVersion")) configuration_[kBuildVersionKey] = *build;

  // Neither the server nor the deployment key has a built-in value.
  auto serverURL = infoString("ZerlinServerURL");
  if (!serverURL) ZerlinLog("No update server URL is configured: set \"ZerlinServerURL\" in the Info.plist.");
  // Stored even when missing, as an empty string, so serverURL() returns an engaged optional
  // holding "" rather than nullopt; callers must check for empty.
  configuration_[kServerURLKey] = serverURL.value_or("");

  configuration_[kClientUniqueIdKey] = loadClientUniqueId();

  auto deploymentKey = infoString("ZerlinDeploymentKey");
  if (!deploymentKey) ZerlinLog("No deployment key is configured: set \"ZerlinDeploymentKey\" in the Info.plist.");
  // As with the server URL, a missing key makes apiKey() return "" rather than nullopt.
  configuration_[kDeploymentKeyKey] = deploymentKey.value_or("");

  // A missing public key leaves the key absent, so publicKey() returns nullopt.
  if (auto publicKey = infoString("ZerlinPublicKey")) configuration_[kPublicKeyKey] = *publicKey;
}

foundation::Value ZerlinConfig::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so later setters don't change what the caller holds.
  return configuration_;
}

std::optional<std::string> ZerlinConfig::stringFor(const char* key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = configuration_.find(key);
  // The type check keeps get<std::string> from being called on a value of another type.
  if (it == configuration_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void ZerlinConfig::setString(const char* key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites any existing value; an empty string is stored as given, not removed.
  configuration_[key] = value;
}

std::optional<std::string> ZerlinConfig::appVersion() const { return stringFor(kAppVersionKey); }
std::optional<std::string> ZerlinConfig::buildVersion() const { return stringFor(kBuildVersionKey); }
std::optional<std::string> ZerlinConfig::serverURL() const { return stringFor(kServerURLKey); }
std::optional<std::string> ZerlinConfig::clientUniqueId() const { return stringFor(kClientUniqueIdKey); }
std::optional<std::string> ZerlinConfig::publicKey() const { return stringFor(kPublicKeyKey); }
std::optional<std::string> ZerlinConfig::apiKey() const { return stringFor(kDeploymentKeyKey); }

void ZerlinConfig::setAppVersion(const std::string& appVersion) { setString(kAppVersionKey, appVersion); }
void ZerlinConfig::setApiKey(const std::string& apiKey) { setString(kDeploymentKeyKey, apiKey); }
void ZerlinConfig::setServerURL(const std::string& serverURL) { setString(kServerURLKey, serverURL); }
