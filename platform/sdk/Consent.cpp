/*
 * Simulates the consent SDK on top of the standard user defaults. The three statuses and the
 * consent string are stored there, so they outlive resetForNewProcess, while scripted failures,
 * queued updates and the form on screen sit in mutex-guarded globals. An update request is either
 * posted straight to the main queue or, with automatic mode off, waits in a FIFO until
 * completeUpdate posts it. Showing a form stores an answer callback, which answer() later takes
 * out and runs: it writes the consent string and the Obtained status, then dismisses. Errors and
 * update outcomes are posted to the main queue, while a form's success completion runs from the
 * dismissal's callback.
 */
#include "platform/sdk/Consent.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/sdk/CallLog.h"
#include "platform/sdk/MobileAds.h"

namespace sdk {
namespace {
using foundation::NSError;
using foundation::Value;

// Keys under which the three statuses are stored as their enums' integer values.
constexpr const char* kConsentStatusKey = "UMPConsentStatus";
constexpr const char* kFormStatusKey = "UMPFormStatus";
constexpr const char* kPrivacyKey = "UMPPrivacyOptionsRequirementStatus";

std::mutex gMutex;
// Scripted failures keyed by operation name, each holding the message to report; there is at most
// one per operation, and a second failNext replaces the first.
std::map<std::string, std::string> gFailures;
// When false, update requests are held in gPendingUpdates instead of being posted.
bool gAutomatic = true;
std::vector<std::function<void()>> gPendingUpdates;
// The form on screen and how to end it.
std::shared_ptr<uikit::UIViewController> gFormController;
std::function<void(bool consent)> gFormAnswer;
// Counts answers and numbers each consent string; resetForNewProcess leaves it alone, so serials
// keep rising across simulated launches.
int gAnswers = 0;

std::shared_ptr<foundation::NSUserDefaults> defaults() { return foundation::NSUserDefaults::standardUserDefaults(); }

long long stored(const char* key) { return defaults()->integerForKey(key); }

// Consumes the scripted failure for an operation, always with code 1 in the consent domain. The
// entry is erased as the error is built, so the operation fails exactly once.
std::optional<NSError> takeFailure(const std::string& operation) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gFailures.find(operation);
  if (it == gFailures.end()) return std::nullopt;
  auto error = NSError::make(kConsentErrorDomain, 1, it->second);
  gFailures.erase(it);
  return error;
}

void later(std::function<void()> work) { dispatch::Queue::main()->async(std::move(work)); }

// Posts nothing without a completion; otherwise the error is copied into the posted work, so the
// caller's optional need not outlive the call.
void complete(const ConsentCompletion& completion, std::optional<NSError> error) {
  if (completion) later([completion, error] { completion(error); });
}

// A consent string of the TCF shape, different for consent and refusal, never logged.
std::string makeTCString(bool consent, int serial) {
  // The two bodies differ so that consent and refusal can be told apart. The serial suffix makes
  // each answer's string unique; for example, the third answer ends in ".3".
  std::string body = consent ? "CQconsentAAAAENAAAENAAAAAAAAAAAAAAAA" : "CQdeclineAAAAENAAAENAAAAAAAAAAAAAAAA";
  return body + "." + std::to_string(serial);
}

// Puts a form on screen; the user's answer stores the consent and ends it.
void showForm(const std::shared_ptr<uikit::UIViewController>& presenter, bool privacyOptions,
              ConsentCompletion completion) {
  // Refusals go through complete, so they too arrive later on the main queue: code 2 when there is
  // no presenter, code 3 for a form already up or a presentation that fails.
  if (!presenter) return complete(completion, NSError::make(kConsentErrorDomain, 2, "No view controller to present the form from."));
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gFormController) return complete(completion, NSError::make(kConsentErrorDomain, 3, "A form is already on screen."));
  }
  auto controller = std::make_shared<AdScreenController>(privacyOptions ? "privacyOptionsForm" : "consentForm");
  if (!presenter->presentViewControllerAnimatedCompletion(controller, true))
    return complete(completion, NSError::make(kConsentErrorDomain, 3, "The form could not be presented."));
  // Only a successful presentation registers the form; the answer callback captures the controller
  // to dismiss and the caller's completion.
  std::lock_guard<std::mutex> lock(gMutex);
  gFormController = controller;
  gFormAnswer = [controller, completion](bool consent) {
    int serial;
    {
      // The callback runs after answer() has released gMutex, so it takes the lock itself to
      // number the answer.
      std::lock_guard<std::mutex> l(gMutex);
      serial = ++gAnswers;
    }
    defaults()->setObject(makeTCString(consent, serial), kTCStringKey);
    // Either answer, consent or refusal, leaves the status Obtained; only the consent string tells
    // them apart.
    defaults()->setInteger(static_cast<int>(ConsentStatus::Obtained), kConsentStatusKey);
    controller->dismissViewControllerAnimatedCompletion(true, [completion] {
      if (completion) completion(std::nullopt);
    });
  };
}
}  // namespace

ConsentInformation& ConsentInformation::sharedInstance() {
  static ConsentInformation instance;
  return instance;
}

void ConsentInformation::requestConsentInfoUpdateWithParametersCompletionHandler(
    const ConsentRequestParameters& parameters, ConsentCompletion completion) {
  // The call log gets the debug geography and the count of test device identifiers, never the
  // identifiers themselves.
  Value debug = nullptr;
  if (parameters.debugSettings)
    debug = Value{{"geography", parameters.debugSettings->geography},
                  {"testDeviceCount", parameters.debugSettings->testDeviceIdentifiers.size()}};
  CallLog::shared().record("Consent.requestConsentInfoUpdate",
                           {{"debugSettings", debug}, {"tagForUnderAgeOfConsent", parameters.tagForUnderAgeOfConsent}});
  // Without debug settings the geography is 0, which takes the EEA branch below.
  long long geography = parameters.debugSettings ? parameters.debugSettings->geography : 0;
  auto update = [completion, geography] {
    // A scripted update failure leaves the stored statuses untouched.
    if (auto error = takeFailure("update")) return completion ? completion(error) : void();
    // Consent already given stays; otherwise the region decides (a debug geography outside the EEA needs none).
    auto current = static_cast<ConsentStatus>(stored(kConsentStatusKey));
    // Only Unknown is replaced, so a stored Required, NotRequired or Obtained survives every later
    // update. For example, geography 2 stores NotRequired, Unavailable and NotRequired, while
    // geography 0 or 1 stores Required, Available and Required.
    if (current == ConsentStatus::Unknown) {
      bool outside = geography == 2;
      defaults()->setInteger(static_cast<int>(outside ? ConsentStatus::NotRequired : ConsentStatus::Required), kConsentStatusKey);
      defaults()->setInteger(static_cast<int>(outside ? FormStatus::Unavailable : FormStatus::Available), kFormStatusKey);
      defaults()->setInteger(static_cast<int>(outside ? PrivacyOptionsRequirementStatus::NotRequired
                                                      : PrivacyOptionsRequirementStatus::Required),
                             kPrivacyKey);
    }
    if (completion) completion(std::nullopt);
  };
  // Automatic mode is read at request time. Turning it back on does not flush updates already
  // queued; only completeUpdate releases them.
  std::lock_guard<std::mutex> lock(gMutex);
  if (gAutomatic)
    later(update);
  else
    gPendingUpdates.push_back(update);
}

ConsentStatus ConsentInformation::consentStatus() const {
  return static_cast<ConsentStatus>(stored(kConsentStatusKey));
}
FormStatus ConsentInformation::formStatus() const { return static_cast<FormStatus>(stored(kFormStatusKey)); }
PrivacyOptionsRequirementStatus ConsentInformation::privacyOptionsRequirementStatus() const {
  return static_cast<PrivacyOptionsRequirementStatus>(stored(kPrivacyKey));
}
// True for Obtained or NotRequired; Required and Unknown both forbid ads.
bool ConsentInformation::canRequestAds() const {
  auto status = consentStatus();
  return status == ConsentStatus::Obtained || status == ConsentStatus::NotRequired;
}

void ConsentInformation::reset() {
  CallLog::shared().record("Consent.reset");
  // Clears only the stored values; scripted failures, queued updates and a form on screen stay.
  for (const char* key : {kConsentStatusKey, kFormStatusKey, kPrivacyKey, kTCStringKey}) defaults()->removeObjectForKey(key);
}

std::optional<std::string> ConsentInformation::readTCString() {
  // A scripted failure here is thrown rather than returned, with its message as the exception
  // text.
  if (auto error = takeFailure("readTCString")) throw std::runtime_error(error->localizedDescription());
  return defaults()->stringForKey(kTCStringKey);
}

void ConsentInformation::setState(ConsentStatus consent, FormStatus form, PrivacyOptionsRequirementStatus privacy) {
  defaults()->setInteger(static_cast<int>(consent), kConsentStatusKey);
  defaults()->setInteger(static_cast<int>(form), kFormStatusKey);
  defaults()->setInteger(static_cast<int>(privacy), kPrivacyKey);
}

bool ConsentInformation::failNext(const std::string& operation, const std::string& message) {
  static const char* known[] = {"update", "loadForm", "presentForm", "loadAndPresent", "privacyOptions", "readTCString"};
  bool ok = false;
  // Names outside this list make the call return false and store nothing.
  for (auto* k : known) ok = ok || operation == k;
  if (!ok) return false;
  std::lock_guard<std::mutex> lock(gMutex);
  gFailures[operation] = message;
  return true;
}

bool ConsentInformation::answer(bool consent) {
  std::function<void(bool)> answer;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The callback is moved out and the form cleared under the lock, then run unlocked because the
    // callback locks gMutex itself. A second answer finds nothing and returns false.
    if (!gFormAnswer) return false;
    answer = std::move(gFormAnswer);
    gFormAnswer = nullptr;
    gFormController.reset();
  }
  CallLog::shared().record("Consent.userAnswered", {{"consent", consent}});
  answer(consent);
  return true;
}

bool ConsentInformation::isFormOnScreen() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFormController != nullptr;
}

void ConsentInformation::setAutomatic(bool automatic) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAutomatic = automatic;
}

bool ConsentInformation::completeUpdate() {
  std::function<void()> update;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gPendingUpdates.empty()) return false;
    // Oldest first: the update queued earliest is released first, and it still runs later on the
    // main queue.
    update = std::move(gPendingUpdates.front());
    gPendingUpdates.erase(gPendingUpdates.begin());
  }
  later(update);
  return true;
}

// Only in-memory state is cleared; the statuses and consent string in the user defaults are kept,
// as across real launches.
void ConsentInformation::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gFailures.clear();
  gAutomatic = true;
  gPendingUpdates.clear();
  gFormController.reset();
  gFormAnswer = nullptr;
}

void ConsentForm::loadWithCompletionHandler(LoadCompletion completion) {
  CallLog::shared().record("Consent.loadForm");
  later([completion] {
    // With no completion the work stops before takeFailure, so a scripted loadForm failure stays
    // for the next load.
    if (!completion) return;
    if (auto error = takeFailure("loadForm")) return completion(nullptr, error);
    // Only an Available form status loads. An update that saw geography 2 stores Unavailable,
    // which gives code 4 here.
    if (ConsentInformation::sharedInstance().formStatus() != FormStatus::Available)
      return completion(nullptr, NSError::make(kConsentErrorDomain, 4, "No form is available."));
    completion(std::make_shared<ConsentForm>(), std::nullopt);
  });
}

void ConsentForm::presentFromViewControllerCompletionHandler(const std::shared_ptr<uikit::UIViewController>& presenter,
                                                             ConsentCompletion completion) {
  CallLog::shared().record("Consent.presentForm", {{"hasPresenter", presenter != nullptr}});
  // The presentForm failure is checked before the presenter, so it is reported even when no
  // presenter is passed.
  if (auto error = takeFailure("presentForm")) return complete(completion, error);
  showForm(presenter, privacyOptions, std::move(completion));
}

void ConsentForm::loadAndPresentIfRequiredFromViewControllerCompletionHandler(
    const std::shared_ptr<uikit::UIViewController>& presenter, ConsentCompletion completion) {
  CallLog::shared().record("Consent.loadAndPresentIfRequired", {{"hasPresenter", presenter != nullptr}});
  if (auto error = takeFailure("loadAndPresent")) return complete(completion, error);
  // Any status but Required completes on the main queue with no error and no form.
  if (ConsentInformation::sharedInstance().consentStatus() != ConsentStatus::Required)
    return complete(completion, std::nullopt);
  // Unlike the other form paths, showForm itself runs later on the main queue, so the presenter
  // and any form on screen are checked then.
  later([presenter, completion] { showForm(presenter, false, completion); });
}

void ConsentForm::presentPrivacyOptionsFormFromViewControllerCompletionHandler(
    const std::shared_ptr<uikit::UIViewController>& presenter, ConsentCompletion completion) {
  CallLog::shared().record("Consent.presentPrivacyOptionsForm", {{"hasPresenter", presenter != nullptr}});
  if (auto error = takeFailure("privacyOptions")) return complete(completion, error);
  // Code 5 unless the stored privacy status is Required, as it is after an update without
  // geography 2.
  if (ConsentInformation::sharedInstance().privacyOptionsRequirementStatus() != PrivacyOptionsRequirementStatus::Required)
    return complete(completion, NSError::make(kConsentErrorDomain, 5, "Privacy options are not required."));
  showForm(presenter, true, std::move(completion));
}

}  // namespace sdk
