#pragma once
// "RNGoogleMobileAdsConsentModule": the consent flow of the consent SDK (refresh,
// the consent and privacy-options forms, reset, the stored consent string).
// Every success resolves with the consent information. Main queue.
#include <memory>

#include "runtime/NativeModule.h"
#include "platform/uikit/UIViewController.h"

class RNGoogleMobileAdsConsentModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsConsentModule();
  // The presenter of the forms: an "Overlay" window's, else the highest plain
  // window's with a root, followed to its topmost presented controller; else the
  // application delegate's window's root.
  static std::shared_ptr<uikit::UIViewController> getRootVC();
  static foundation::Value consentInformation();
};
