/*
 * Exposes the consent SDK to the bundle as promise methods, plus a plain reset. Request-style
 * methods hand their promise to settle, which either rejects with a fixed code and the error's
 * description or resolves with consentInformation. That information is read when the SDK
 * completes, so it reflects the update just made. Form methods present from getRootVC. Bundle
 * options are read leniently: missing or mistyped fields take defaults.
 */
#include "ads/RNGoogleMobileAdsConsentModule.h"

#include <limits>
#include <stdexcept>
#include <typeinfo>

#include "ads/RNGoogleMobileAdsCommon.h"
#include "ads/RNSharedUtils.h"
#include "platform/foundation/ValueReading.h"
#include "platform/sdk/Consent.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNGoogleMobileAdsConsentModule, "", false);

namespace {
using runtime::argument;
using runtime::Value;

// Any value other than 1, 2 and 3 reports UNKNOWN. privacyText below has no OBTAINED case, so 3 is
// UNKNOWN there.
const char* statusText(int status) {
  switch (status) {
    case 1: return "REQUIRED";
    case 2: return "NOT_REQUIRED";
    case 3: return "OBTAINED";
    default: return "UNKNOWN";
  }
}

const char* privacyText(int status) {
  switch (status) {
    case 1: return "REQUIRED";
    case 2: return "NOT_REQUIRED";
    default: return "UNKNOWN";
  }
}

void reject(const runtime::Promise& promise, const char* code, const std::string& message) {
  RNSharedUtils::rejectPromiseWithUserInfoUserInfo(promise, Value{{"code", code}, {"message", message}});
}

// Settles with the consent information, or rejects with `code` and the error's description.
sdk::ConsentCompletion settle(const runtime::Promise& promise, const char* code) {
  // Every caller passes a string literal as the code, so capturing the pointer is enough.
  return [promise, code](const std::optional<foundation::NSError>& error) {
    if (error) return reject(promise, code, error->localizedDescription());
    promise.resolve(RNGoogleMobileAdsConsentModule::consentInformation());
  };
}

std::shared_ptr<uikit::UIViewController> topmost(std::shared_ptr<uikit::UIViewController> controller) {
  while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
  return controller;
}
}  // namespace

foundation::Value RNGoogleMobileAdsConsentModule::consentInformation() {
  auto& info = sdk::ConsentInformation::sharedInstance();
  return Value{{"status", statusText(static_cast<int>(info.consentStatus()))},
               {"canRequestAds", info.canRequestAds()},
               {"privacyOptionsRequirementStatus", privacyText(static_cast<int>(info.privacyOptionsRequirementStatus()))},
               {"isConsentFormAvailable", info.formStatus() == sdk::FormStatus::Available}};
}

std::shared_ptr<uikit::UIViewController> RNGoogleMobileAdsConsentModule::getRootVC() {
  auto app = uikit::UIApplication::sharedApplication();
  std::shared_ptr<uikit::UIWindow> best;
  // Starting at the lowest double lets the first qualifying window win whatever its level. Later
  // windows replace it only at a strictly higher level, so on a tie the earlier one stays.
  double bestLevel = std::numeric_limits<double>::lowest();
  if (app)
    for (auto& window : app->windows()) {
      // An Overlay window is taken at once, even without a root controller. In that case topmost
      // gets null and the delegate window's root is used.
      if (window->className().find("Overlay") != std::string::npos) {
        best = window;
        break;
      }
      // Exactly a UIWindow: a subclass never wins by its level.
      const uikit::UIWindow& candidate = *window;
      // Example: plain windows at levels 0 and 1, both with roots, and a subclass at level 2000.
      // The level-1 window wins.
      if (typeid(candidate) == typeid(uikit::UIWindow) && window->windowLevel() > bestLevel && window->rootViewController()) {
        best = window;
        bestLevel = window->windowLevel();
      }
    }
  auto controller = topmost(best ? best->rootViewController() : nullptr);
  return controller ? controller : applicationDelegateRootViewController();
}

RNGoogleMobileAdsConsentModule::RNGoogleMobileAdsConsentModule() {
  useMainQueue();
  exportPromiseMethod("requestInfoUpdate", [](const Value& args, const runtime::Promise& promise) {
    const Value& options = argument(args, 0);
    sdk::ConsentRequestParameters parameters;
    sdk::ConsentDebugSettings debug;
    // A missing or non-integer debugGeography becomes 0. Non-string entries in
    // testDeviceIdentifiers are skipped, and a non-array value leaves the list empty.
    debug.geography = foundation::integerValue(foundation::valueForKey(options, "debugGeography")).value_or(0);
    if (const Value* devices = foundation::valueForKey(options, "testDeviceIdentifiers"); devices && devices->is_array())
      for (auto& device : *devices)
        if (device.is_string()) debug.testDeviceIdentifiers.push_back(device.get<std::string>());
    parameters.debugSettings = debug;
    parameters.tagForUnderAgeOfConsent =
        foundation::boolValue(foundation::valueForKey(options, "tagForUnderAgeOfConsent")).value_or(false);
    sdk::ConsentInformation::sharedInstance().requestConsentInfoUpdateWithParametersCompletionHandler(
        parameters, settle(promise, "consent-update-failed"));
  });
  exportPromiseMethod("showForm", [](const Value&, const runtime::Promise& promise) {
    sdk::ConsentForm::loadWithCompletionHandler(
        [promise](std::shared_ptr<sdk::ConsentForm> form, const std::optional<foundation::NSError>& error) {
          // If the SDK gives neither a form nor an error, the promise still rejects, with the
          // fixed message, so it always settles.
          if (error || !form) return reject(promise, "consent-form-error", error ? error->localizedDescription() : "No form.");
          form->presentFromViewControllerCompletionHandler(getRootVC(), settle(promise, "consent-form-error"));
        });
  });
  exportPromiseMethod("showPrivacyOptionsForm", [](const Value&, const runtime::Promise& promise) {
    sdk::ConsentForm::presentPrivacyOptionsFormFromViewControllerCompletionHandler(
        getRootVC(), settle(promise, "privacy-options-form-error"));
  });
  exportPromiseMethod("loadAndShowConsentFormIfRequired", [](const Value&, const runtime::Promise& promise) {
    sdk::ConsentForm::loadAndPresentIfRequiredFromViewControllerCompletionHandler(
        getRootVC(), settle(promise, "consent-form-error"));
  });
  exportMethod("reset", [](const Value&, const std::vector<runtime::Callback>&) {
    sdk::ConsentInformation::sharedInstance().reset();
  });
  exportPromiseMethod("getTCString", [](const Value&, const runtime::Promise& promise) {
    try {
      // With no stored string the promise resolves null. A thrown exception rejects with its
      // message instead of escaping the method.
      auto text = sdk::ConsentInformation::readTCString();
      promise.resolve(text ? Value(*text) : Value());
    } catch (const std::exception& e) {
      reject(promise, "consent-string-error", e.what());
    }
  });
}
