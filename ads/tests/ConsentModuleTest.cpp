#include <gtest/gtest.h>

#include "ads/RNGoogleMobileAdsConsentModule.h"
#include "ads/tests/AdsFixture.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/sdk/Consent.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;
using sdk::ConsentInformation;
using sdk::ConsentStatus;
using sdk::FormStatus;
using sdk::PrivacyOptionsRequirementStatus;

const char* kModule = "RNGoogleMobileAdsConsentModule";

class ConsentModuleTest : public AdsFixture {
 protected:
  std::shared_ptr<std::optional<runtime::Settlement>> start(const std::string& method, Value args = Value::array()) {
    auto pending = harness->call(kModule, method, args);
    runUntilIdle();
    return pending;
  }
  // Empty when the top controller is not an ad screen.
  std::string onScreenForm() {
    auto c = std::dynamic_pointer_cast<sdk::AdScreenController>(RNGoogleMobileAdsConsentModule::getRootVC());
    return c ? c->kind : "";
  }
};

TEST_F(ConsentModuleTest, AnUpdateSendsItsParametersAndResolvesWithTheInformation) {
  struct Case {
    Value options;
    Value debugSettings;
    bool underAge;
  };
  // Empty options give geography 0 and no under-age tag; with {"d1", 5, "d2"} the device count is
  // 2, only the two strings being counted.
  const std::vector<Case> cases = {
      {Value::object(), {{"geography", 0}, {"testDeviceCount", 0}}, false},
      {{{"debugGeography", 2}, {"testDeviceIdentifiers", {"d1", 5, "d2"}}, {"tagForUnderAgeOfConsent", true}},
       {{"geography", 2}, {"testDeviceCount", 2}}, true},
  };
  for (const auto& c : cases) {
    sdk::CallLog::shared().clear();
    auto pending = start("requestInfoUpdate", Value::array({c.options}));
    // The promise waits until the scripted update is finished.
    EXPECT_FALSE(pending->has_value());
    ASSERT_TRUE(ConsentInformation::completeUpdate());
    runUntilIdle();
    ASSERT_TRUE(pending->has_value());
    EXPECT_TRUE((*pending)->fulfilled);
    auto calls = sdk::CallLog::shared().callsWithPrefix("Consent.requestConsentInfoUpdate");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (Value{{"debugSettings", c.debugSettings}, {"tagForUnderAgeOfConsent", c.underAge}}));
    EXPECT_EQ(calls[0].arguments.dump().find("d1"), std::string::npos);  // identifiers are not logged
  }
  // Nothing has been stored yet, so the string resolves as null.
  EXPECT_EQ(resolved(kModule, "getTCString"), Value());  // nothing stored yet
  // The scripted update failure rejects with consent-update-failed and passes the SDK message
  // through.
  ConsentInformation::failNext("update", "offline");
  auto failed = start("requestInfoUpdate", Value::array({Value::object()}));
  ConsentInformation::completeUpdate();
  runUntilIdle();
  EXPECT_EQ((*failed)->rejection.code, "consent-update-failed");
  EXPECT_EQ((*failed)->rejection.message, "offline");
}

// Consent 0 to 3 read UNKNOWN, REQUIRED, NOT_REQUIRED, OBTAINED; ads can be requested here only
// after the last two, a form is available only for form status 1, and out-of-range values such as
// 7, 9 or -1 read UNKNOWN or unavailable.
TEST_F(ConsentModuleTest, StatusTextsAndFormAvailability) {
  struct Case {
    int consent, form, privacy;
    Value info;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, {{"status", "UNKNOWN"}, {"canRequestAds", false}, {"privacyOptionsRequirementStatus", "UNKNOWN"}, {"isConsentFormAvailable", false}}},
      {1, 1, 1, {{"status", "REQUIRED"}, {"canRequestAds", false}, {"privacyOptionsRequirementStatus", "REQUIRED"}, {"isConsentFormAvailable", true}}},
      {2, 2, 2, {{"status", "NOT_REQUIRED"}, {"canRequestAds", true}, {"privacyOptionsRequirementStatus", "NOT_REQUIRED"}, {"isConsentFormAvailable", false}}},
      {3, 1, 9, {{"status", "OBTAINED"}, {"canRequestAds", true}, {"privacyOptionsRequirementStatus", "UNKNOWN"}, {"isConsentFormAvailable", true}}},
      {7, 3, -1, {{"status", "UNKNOWN"}, {"canRequestAds", false}, {"privacyOptionsRequirementStatus", "UNKNOWN"}, {"isConsentFormAvailable", false}}},
  };
  for (const auto& c : cases) {
    // Casting out-of-range integers into the enums exercises the fallback texts.
    ConsentInformation::setState(static_cast<ConsentStatus>(c.consent), static_cast<FormStatus>(c.form),
                                 static_cast<PrivacyOptionsRequirementStatus>(c.privacy));
    EXPECT_EQ(RNGoogleMobileAdsConsentModule::consentInformation(), c.info) << c.consent;
  }
}

TEST_F(ConsentModuleTest, TheConsentFormWaitsForTheUserAndStoresTheConsentString) {
  ConsentInformation::setState(ConsentStatus::Required, FormStatus::Available, PrivacyOptionsRequirementStatus::Required);
  auto pending = start("showForm");
  // The form is shown and the promise waits for the user's answer.
  EXPECT_EQ(onScreenForm(), "consentForm");
  EXPECT_FALSE(pending->has_value());
  // Answering yes settles the promise with OBTAINED and removes the form.
  ASSERT_TRUE(ConsentInformation::answer(true));
  runUntilIdle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->value["status"], "OBTAINED");
  EXPECT_EQ(onScreenForm(), "");
  Value tc = resolved(kModule, "getTCString");
  ASSERT_TRUE(tc.is_string());
  EXPECT_FALSE(tc.get<std::string>().empty());
  // The resolved string is the one kept in standard user defaults under IABTCF_TCString.
  EXPECT_EQ(foundation::NSUserDefaults::standardUserDefaults()->stringForKey("IABTCF_TCString"), tc.get<std::string>());
  // The TC string never reaches the call log.
  for (auto& call : sdk::CallLog::shared().calls()) EXPECT_EQ(call.arguments.dump().find(tc.get<std::string>()), std::string::npos);

  // Kept across launches, until reset.
  newProcess(Value::object());
  EXPECT_EQ(RNGoogleMobileAdsConsentModule::consentInformation()["status"], "OBTAINED");
  auto none = start("loadAndShowConsentFormIfRequired");
  ASSERT_TRUE(none->has_value());  // not required: no form
  EXPECT_EQ((*none)->value["status"], "OBTAINED");
  // reset clears both the stored string and the status.
  send(kModule, "reset");
  EXPECT_EQ(resolved(kModule, "getTCString"), Value());
  EXPECT_EQ(RNGoogleMobileAdsConsentModule::consentInformation()["status"], "UNKNOWN");
}

// Each failure path rejects with its method's code; a scripted failure also passes its message
// through, and every rejection carries an RNErrorDomain error.
TEST_F(ConsentModuleTest, FormFailuresRejectWithTheirMethodsCode) {
  struct Case {
    const char* method;
    const char* failing;  // operation scripted to fail, or null for no presenter
    const char* code;
  };
  const std::vector<Case> cases = {
      {"showForm", "loadForm", "consent-form-error"},
      {"showForm", "presentForm", "consent-form-error"},
      {"showForm", nullptr, "consent-form-error"},
      {"showPrivacyOptionsForm", "privacyOptions", "privacy-options-form-error"},
      {"showPrivacyOptionsForm", nullptr, "privacy-options-form-error"},
      {"loadAndShowConsentFormIfRequired", "loadAndPresent", "consent-form-error"},
      {"loadAndShowConsentFormIfRequired", nullptr, "consent-form-error"},
      {"getTCString", "readTCString", "consent-string-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + (c.failing ? c.failing : "no presenter"));
    ConsentInformation::setState(ConsentStatus::Required, FormStatus::Available, PrivacyOptionsRequirementStatus::Required);
    auto root = window->rootViewController();
    if (c.failing)
      ASSERT_TRUE(ConsentInformation::failNext(c.failing, "scripted failure"));
    else {
      // Clearing the root and the delegate's window leaves no controller to present on.
      window->setRootViewController(nullptr);
      appDelegate->window = nullptr;
    }
    auto pending = start(c.method);
    // Restored right after the call, which has already settled, so later cases and the fixture see
    // the phone window again.
    window->setRootViewController(root);
    appDelegate->window = window;
    ASSERT_TRUE(pending->has_value());
    EXPECT_FALSE((*pending)->fulfilled);
    EXPECT_EQ((*pending)->rejection.code, c.code);
    if (c.failing) EXPECT_EQ((*pending)->rejection.message, "scripted failure");
    EXPECT_EQ((*pending)->rejection.error->domain, "RNErrorDomain");
  }
}

// Plain windows with a root compete by level, the first listed winning ties; a subclass is not
// considered, the overlay class name wins at any level, and with no candidate the delegate's
// window serves.
TEST_F(ConsentModuleTest, FormsGoToAnOverlayOrTheHighestPlainWindow) {
  class SubclassWindow : public uikit::UIWindow {};
  class OverlayWindow : public uikit::UIWindow {
   public:
    // Only the reported class name sets this window apart from the plain subclass above.
    std::string className() const override { return "FloatingOverlayWindow"; }
  };
  auto make = [](std::shared_ptr<uikit::UIWindow> w, double level, bool root) {
    w->setWindowLevel(level);
    if (root) w->setRootViewController(std::make_shared<uikit::UIViewController>());
    return w;
  };
  struct Case {
    const char* title;
    std::vector<std::shared_ptr<uikit::UIWindow>> windows;
    int expected;  // index into windows, or -1 for the phone window
  };
  auto plain = [&](double level, bool root = true) { return make(std::make_shared<uikit::UIWindow>(), level, root); };
  std::vector<Case> cases;
  {
    auto low = plain(0), high = plain(1000);
    cases.push_back({"the higher level, listed first", {high, low}, 0});
  }
  {
    auto low = plain(0), high = plain(1000);
    cases.push_back({"the higher level, listed last", {low, high}, 1});
  }
  {
    auto a = plain(5), b = plain(5);
    cases.push_back({"equal levels: the first", {a, b}, 0});
  }
  {
    auto sub = make(std::make_shared<SubclassWindow>(), 5000, true);
    cases.push_back({"a subclass never wins by level", {sub}, -1});
  }
  {
    auto high = plain(2000);
    auto overlay = make(std::make_shared<OverlayWindow>(), -10, true);
    cases.push_back({"an overlay wins whatever the levels", {high, overlay}, 1});
  }
  {
    auto rootless = plain(3000, false);
    cases.push_back({"a window without a root does not count", {rootless}, -1});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    uikit::UIApplication::resetForNewProcess();
    auto app = std::make_shared<uikit::UIApplication>();
    uikit::UIApplication::setSharedApplication(app);
    app->setDelegate(appDelegate);
    // The phone window has the lowest level of all here.
    window->setWindowLevel(-100);
    app->addWindow(window);
    for (auto& w : c.windows) app->addWindow(w);
    // The expected controller is taken before the application is rebuilt.
    auto expected = c.expected < 0 ? window->rootViewController() : c.windows[c.expected]->rootViewController();
    if (c.expected < 0) {
      // Only the phone window competes; take it out to see the delegate's fallback.
      uikit::UIApplication::resetForNewProcess();
      app = std::make_shared<uikit::UIApplication>();
      uikit::UIApplication::setSharedApplication(app);
      app->setDelegate(appDelegate);
      for (auto& w : c.windows) app->addWindow(w);
    }
    EXPECT_EQ(RNGoogleMobileAdsConsentModule::getRootVC(), expected);
  }
  // The topmost presented controller.
  uikit::UIApplication::sharedApplication()->addWindow(window);
  auto top = std::make_shared<uikit::UIViewController>();
  ASSERT_TRUE(window->rootViewController()->presentViewControllerAnimatedCompletion(top, true));
  // With a controller presented over the root, the topmost presented one is returned.
  EXPECT_EQ(RNGoogleMobileAdsConsentModule::getRootVC(), top);
}

}  // namespace
