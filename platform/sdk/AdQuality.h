#pragma once
// The ad-mediation SDK's ad-quality companion: a configuration (user id and a weak
// initialisation listener), initialisation with an app key, and a change of user
// id. The result of an initialisation comes on a background queue: success, or
// a code and a message, as scripted (success by default).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sdk {

class AdQualityInitDelegate {
 public:
  virtual ~AdQualityInitDelegate() = default;
  virtual void adQualitySdkInitSuccess() = 0;
  virtual void adQualitySdkInitFailed(long long code, const std::string& message) = 0;
};

struct AdQualityConfiguration {
  std::optional<std::string> userId;
  std::weak_ptr<AdQualityInitDelegate> initDelegate;
};

struct AdQualityFailure {
  long long code = 0;
  std::string message;
};

class AdQuality {
 public:
  static AdQualityConfiguration configuration() { return {}; }
  static void initializeWithAppKey(const std::string& appKey, const AdQualityConfiguration& configuration);
  static void changeUserId(const std::string& userId);
  static std::optional<std::string> userId();
  static bool initialized();

  // How the next initialisation ends: nullopt for success.
  static void scriptNextInit(std::optional<AdQualityFailure> failure);
  static void resetForNewProcess();
};

}  // namespace sdk
