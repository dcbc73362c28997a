#pragma once
// The update module's configuration: one dictionary of strings, filled from the
// Info.plist and the client id when the shared instance is first used.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZerlinConfig {
 public:
  static std::shared_ptr<ZerlinConfig> current();
  // Tests: the next current() builds a new instance, as in a new process.
  static void resetForNewProcess();

  foundation::Value configuration() const;
  std::optional<std::string> appVersion() const;
  std::optional<std::string> buildVersion() const;
  std::optional<std::string> serverURL() const;
  std::optional<std::string> clientUniqueId() const;
  std::optional<std::string> publicKey() const;
  std::optional<std::string> apiKey() const;  // "deploymentKey"

  void setAppVersion(const std::string& appVersion);
  void setApiKey(const std::string& apiKey);
  void setServerURL(const std::string& serverURL);

  ZerlinConfig();

 private:
  std::optional<std::string> stringFor(const char* key) const;
  void setString(const char* key, const std::string& value);

  // The bundle's calls read it on the module queue while the host may set it on the main queue.
  mutable std::mutex mutex_;
  foundation::Value configuration_ = foundation::Value::object();
};
