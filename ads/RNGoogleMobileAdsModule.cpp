/*
 * Registers the main mobile-ads module. Its four exported methods all run on the main queue: one
 * starts the SDK and reports each adapter's status, one merges options into the SDK's process-wide
 * request configuration, and two present the ad inspector or the debug menu over the application's
 * root view controller. The inspector and initialize promises settle from SDK completion handlers.
 * setRequestConfiguration resolves as soon as its synchronous merge is done, and openDebugMenu
 * returns nothing and gives no sign when it fails.
 */
#include "ads/RNGoogleMobileAdsModule.h"

#include "ads/RNGoogleMobileAdsCommon.h"
#include "ads/RNSharedUtils.h"
#include "platform/foundation/ValueReading.h"
#include "platform/sdk/MobileAds.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNGoogleMobileAdsModule, "", false);

namespace {
using runtime::argument;
using runtime::Value;

void setRequestConfiguration(const Value& config) {
  auto& ads = sdk::MobileAds::sharedInstance();
  // Starts from the current configuration, so keys absent from the options keep their earlier
  // values: this is a merge, not a replace.
  auto configuration = ads.requestConfiguration();
  if (auto rating = foundation::stringValue(foundation::valueForKey(config, "maxAdContentRating"))) {
    // Any other rating text, such as "R", leaves the rating unchanged.
    if (*rating == "G") configuration.maxAdContentRating = sdk::MaxAdContentRatingGeneral;
    else if (*rating == "PG") configuration.maxAdContentRating = sdk::MaxAdContentRatingParentalGuidance;
    else if (*rating == "T") configuration.maxAdContentRating = sdk::MaxAdContentRatingTeen;
    else if (*rating == "MA") configuration.maxAdContentRating = sdk::MaxAdContentRatingMatureAudience;
  }
  if (auto tag = foundation::boolValue(foundation::valueForKey(config, "tagForChildDirectedTreatment")))
    configuration.tagForChildDirectedTreatment = *tag;
  if (auto tag = foundation::boolValue(foundation::valueForKey(config, "tagForUnderAgeOfConsent")))
    configuration.tagForUnderAgeOfConsent = *tag;
  // Only an array replaces the list; elements that are not text are skipped.
  if (const Value* devices = foundation::valueForKey(config, "testDeviceIdentifiers"); devices && devices->is_array()) {
    configuration.testDeviceIdentifiers.clear();
    for (auto& device : *devices) {
      if (!device.is_string()) continue;
      // The text "EMULATOR" becomes the SDK's simulator identifier, e.g. ["EMULATOR", 7, "abc"]
      // yields the simulator id followed by "abc".
      configuration.testDeviceIdentifiers.push_back(device == "EMULATOR" ? sdk::SimulatorID : device.get<std::string>());
    }
  }
  ads.setRequestConfiguration(std::move(configuration));
}
}  // namespace

RNGoogleMobileAdsModule::RNGoogleMobileAdsModule() {
  useMainQueue();
  exportPromiseMethod("initialize", [](const Value&, const runtime::Promise& promise) {
    sdk::MobileAds::sharedInstance().startWithCompletionHandler(
        [promise](const std::vector<sdk::AdapterStatus>& statuses) {
          Value adapters = Value::array();
          for (auto& status : statuses)
            adapters.push_back(Value{{"name", status.className},
                                     {"state", static_cast<int>(status.state)},
                                     {"description", status.description}});
          promise.resolve(adapters);
        });
  });
  exportPromiseMethod("setRequestConfiguration", [](const Value& args, const runtime::Promise& promise) {
    setRequestConfiguration(argument(args, 0));
    promise.resolve(nullptr);
  });
  exportPromiseMethod("openAdInspector", [](const Value&, const runtime::Promise& promise) {
    sdk::MobileAds::sharedInstance().presentAdInspectorFromViewControllerCompletionHandler(
        applicationDelegateRootViewController(), [promise](const std::optional<sdk::AdError>& error) {
          // An error with code 3, for example, rejects with code "CODE_3" and the SDK's
          // description as the message.
          if (!error) return promise.resolve(nullptr);
          RNSharedUtils::rejectPromiseWithUserInfoUserInfo(
              promise, Value{{"code", "CODE_" + std::to_string(error->code)}, {"message", error->description()}});
        });
  });
  exportMethod("openDebugMenu", [](const Value& args, const std::vector<runtime::Callback>&) {
    auto root = applicationDelegateRootViewController();
    // Without a root controller there is nothing to present over, and the caller gets no signal.
    if (!root) return;
    // A first argument that is not text gives an empty ad unit.
    auto unit = foundation::stringValue(&argument(args, 0)).value_or("");
    root->presentViewControllerAnimatedCompletion(std::make_shared<sdk::DebugOptionsViewController>(unit), true);
  });
}
