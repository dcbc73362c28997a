#pragma once
// The consent SDK that accompanies the mobile-ads SDK: consent information that
// is refreshed with request parameters, the consent and privacy-options forms,
// and the stored consent. The statuses are kept in the device home across
// launches; consent writes "IABTCF_TCString" to the standard user defaults.
// Forms stay on screen until the user answers. Every outcome comes later on the
// main queue; each operation can be scripted to fail once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/uikit/UIViewController.h"

namespace sdk {

enum class ConsentStatus : int { Unknown = 0, Required = 1, NotRequired = 2, Obtained = 3 };
enum class FormStatus : int { Unknown = 0, Available = 1, Unavailable = 2 };
enum class PrivacyOptionsRequirementStatus : int { Unknown = 0, Required = 1, NotRequired = 2 };
// The debug geography's values: 0 disabled, 1 the EEA, 2 outside it (others pass as given).
struct ConsentDebugSettings {
  long long geography = 0;
  std::vector<std::string> testDeviceIdentifiers;
};
struct ConsentRequestParameters {
  std::optional<ConsentDebugSettings> debugSettings;
  bool tagForUnderAgeOfConsent = false;
};

inline constexpr const char* kConsentErrorDomain = "com.consent.sdk";
inline constexpr const char* kTCStringKey = "IABTCF_TCString";
using ConsentCompletion = std::function<void(const std::optional<foundation::NSError>& error)>;

// The operations that can be scripted to fail: "update", "loadForm", "presentForm",
// "loadAndPresent", "privacyOptions", "readTCString".
class ConsentInformation {
 public:
  static ConsentInformation& sharedInstance();

  void requestConsentInfoUpdateWithParametersCompletionHandler(const ConsentRequestParameters& parameters,
                                                               ConsentCompletion completion);
  ConsentStatus consentStatus() const;
  FormStatus formStatus() const;
  PrivacyOptionsRequirementStatus privacyOptionsRequirementStatus() const;
  bool canRequestAds() const;
  // Forgets the consent information and the stored consent.
  void reset();
  // The stored consent string from the standard user defaults (or a scripted failure, thrown as std::runtime_error).
  static std::optional<std::string> readTCString();

  // The device's side.
  // Sets any of "consentStatus", "formStatus", "privacyOptionsRequirementStatus" (numbers), kept across launches.
  static void setState(ConsentStatus consent, FormStatus form, PrivacyOptionsRequirementStatus privacy);
  static bool failNext(const std::string& operation, const std::string& message);
  // The user answers the form on screen; false when none is.
  static bool answer(bool consent);
  static bool isFormOnScreen();
  // Off: updates wait for completeUpdate (tests).
  static void setAutomatic(bool automatic);
  static bool completeUpdate();
  static void resetForNewProcess();
};

class ConsentForm : public std::enable_shared_from_this<ConsentForm> {
 public:
  using LoadCompletion = std::function<void(std::shared_ptr<ConsentForm> form, const std::optional<foundation::NSError>& error)>;
  static void loadWithCompletionHandler(LoadCompletion completion);
  // Presents over `presenter` until the user answers; without a presenter it fails.
  void presentFromViewControllerCompletionHandler(const std::shared_ptr<uikit::UIViewController>& presenter,
                                                  ConsentCompletion completion);
  // Loads and presents the consent form only when consent is required.
  static void loadAndPresentIfRequiredFromViewControllerCompletionHandler(
      const std::shared_ptr<uikit::UIViewController>& presenter, ConsentCompletion completion);
  static void presentPrivacyOptionsFormFromViewControllerCompletionHandler(
      const std::shared_ptr<uikit::UIViewController>& presenter, ConsentCompletion completion);
  bool privacyOptions = false;
};

}  // namespace sdk
