/*
 * Connects the mediation SDK to the bundle through six registered modules. Each constructor
 * exports the methods the bundle may call. Each SDK delegate callback then becomes one named
 * event, sent through that module's emitter. A module hands itself to the SDK as a delegate by
 * casting its own shared pointer, so it must already be owned by a std::shared_ptr when such a
 * method runs. errorBody and impressionBody turn SDK records into event bodies, and the segment
 * module keeps a draft segment under a mutex until the bundle activates it.
 */
#include "ads/IronsourceModules.h"

#include <map>

#include "platform/foundation/ValueReading.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/PresentedViewController.h"

QUORVI_EXPORT_MODULE(IronsourceAdvanced, "", false);
QUORVI_EXPORT_MODULE(IronsourceInterstitial, "", false);
QUORVI_EXPORT_MODULE(IronsourceRewarded, "", false);
QUORVI_EXPORT_MODULE(IronsourceOfferwall, "", false);
QUORVI_EXPORT_MODULE(IronsourceSegment, "", false);
QUORVI_EXPORT_MODULE(IronsourceAdQuality, "", false);

namespace {
using foundation::Value;
using runtime::argument;

// A text argument; empty when it is missing or not a text.
std::string textArgument(const Value& args, size_t index) {
  // A missing index and a value that is not a text both read as "", so callers treat an empty
  // result as absent.
  return foundation::stringValue(&argument(args, index)).value_or("");
}

// as<Delegate> gives an empty pointer when the module does not derive from Delegate.
// shared_from_this throws std::bad_weak_ptr when no std::shared_ptr owns the module.
template <class Delegate>
std::shared_ptr<Delegate> as(runtime::NativeModule& module) {
  return std::dynamic_pointer_cast<Delegate>(module.shared_from_this());
}
}  // namespace

namespace ironsource {

// Example: an error with code 3 and a user info holding the description "x" gives
// {"errorCode":3,"message":"x"}. With an empty user info it gives only {"errorCode":3}.
Value errorBody(const std::optional<foundation::NSError>& error) {
  Value body = Value::object();
  if (!error) return body;
  body["errorCode"] = error->code;
  if (error->userInfo.is_object() && !error->userInfo.empty()) {
    const Value* description = foundation::valueForKey(error->userInfo, foundation::NSLocalizedDescriptionKey);
    // A null description is left out, so "message" is never sent as null.
    if (description && !description->is_null()) body["message"] = *description;
  }
  return body;
}

Value impressionBody(const std::optional<sdk::MediationImpressionData>& data) {
  Value body = Value::object();
  if (!data) return body;
  // put copies an optional member only when it holds a value, so absent fields become missing
  // keys, not nulls. Being generic, it takes each member's own type.
  auto put = [&body](const char* key, const auto& member) {
    if (member) body[key] = *member;
  };
  put("auctionId", data->auctionId);
  put("adUnit", data->adUnit);
  put("country", data->country);
  put("ab", data->ab);
  put("segmentName", data->segmentName);
  put("placement", data->placement);
  put("adNetwork", data->adNetwork);
  put("instanceName", data->instanceName);
  put("instanceId", data->instanceId);
  put("revenue", data->revenue);
  put("precision", data->precision);
  put("lifetimeRevenue", data->lifetimeRevenue);
  put("encryptedCPM", data->encryptedCPM);
  return body;
}

}  // namespace ironsource

// IronsourceAdvanced

IronsourceAdvanced::IronsourceAdvanced() {
  useMainQueue();
  exportPromiseMethod("init", [this](const Value& args, const runtime::Promise& promise) {
    const std::string appKey = textArgument(args, 0);
    // The call rejects before anything reaches the SDK, which covers a missing key and a key that
    // is not a text.
    if (appKey.empty()) return promise.reject("E_ILLEGAL_ARGUMENT", "appKey must be provided.");
    // Each init call registers this module as the impression listener again, before the ad units
    // are checked.
    sdk::AdMediation::addImpressionDataDelegate(as<sdk::MediationImpressionDataDelegate>(*this));
    // Bundle names map to SDK names. Example: ["BANNER","OFFERWALL"] becomes
    // ["banner","offerwall"].
    static const std::map<std::string, std::string> units = {
        {"REWARDED_VIDEO", "rewardedvideo"}, {"INTERSTITIAL", "interstitial"}, {"OFFERWALL", "offerwall"}, {"BANNER", "banner"}};
    std::vector<std::string> mapped;
    const Value& adUnits = argument(args, 1);
    if (adUnits.is_array())
      for (auto& unit : adUnits) {
        auto it = unit.is_string() ? units.find(unit.get<std::string>()) : units.end();
        // The first unsupported entry rejects the whole call and the SDK is not started. A
        // non-text entry is shown as JSON, so 5 gives "Unsupported ad unit: 5". A missing or
        // non-array list starts the SDK with no units.
        if (it == units.end())
          return promise.reject("E_ILLEGAL_ARGUMENT",
                                "Unsupported ad unit: " + (unit.is_string() ? unit.get<std::string>() : unit.dump()));
        mapped.push_back(it->second);
      }
    // Completion comes back through initializationDidComplete as INIT_COMPLETED.
    sdk::AdMediation::initWithAppKeyAdUnitsDelegate(appKey, mapped, as<sdk::MediationInitializationDelegate>(*this));
    // Only a number (a Boolean is one) that is true runs the validation; a text does not.
    const Value* validate = foundation::valueForKey(argument(args, 2), "validateIntegration");
    if (validate && (validate->is_number() || validate->is_boolean()) && foundation::boolValue(validate).value_or(false))
      sdk::AdMediation::validateIntegration();
    // The promise resolves with null as soon as the start is requested. Only the INIT_COMPLETED
    // event reports the outcome.
    promise.resolve(nullptr);
  });
  exportMethod("addImpressionDataDelegate", [this](const Value&, const std::vector<runtime::Callback>&) {
    sdk::AdMediation::addImpressionDataDelegate(as<sdk::MediationImpressionDataDelegate>(*this));
  });
  exportMethod("setConsent", [](const Value& args, const std::vector<runtime::Callback>&) {
    // An argument that reads as no Boolean sets consent to false.
    sdk::AdMediation::setConsent(foundation::boolValue(&argument(args, 0)).value_or(false));
  });
  exportMethod("setUserId", [](const Value& args, const std::vector<runtime::Callback>&) {
    auto id = textArgument(args, 0);
    // An empty or missing id is ignored, so the SDK keeps whatever id it had.
    if (!id.empty()) sdk::AdMediation::setUserId(id);
  });
  exportMethod("setDynamicUserId", [](const Value& args, const std::vector<runtime::Callback>&) {
    auto id = textArgument(args, 0);
    if (!id.empty()) sdk::AdMediation::setDynamicUserId(id);
  });
  exportPromiseMethod("getAdvertiserId", [](const Value&, const runtime::Promise& promise) {
    promise.resolve(sdk::AdMediation::advertiserId());
  });
}

void IronsourceAdvanced::initializationDidComplete() { sendEventWithName("INIT_COMPLETED", nullptr); }

void IronsourceAdvanced::impressionDataDidSucceed(const std::optional<sdk::MediationImpressionData>& data) {
  sendEventWithName("IMPRESSION_DATA_SUCCEED", ironsource::impressionBody(data));
}

// IronsourceInterstitial

IronsourceInterstitial::IronsourceInterstitial() {
  exportMethod("loadInterstitial", [this](const Value&, const std::vector<runtime::Callback>&) {
    // The delegate is set on every load, so this module receives the callbacks for the ad it
    // loads.
    sdk::AdMediation::setInterstitialDelegate(as<sdk::MediationInterstitialDelegate>(*this));
    sdk::AdMediation::loadInterstitial();
  });
  exportMethod("showInterstitial", [this](const Value& args, const std::vector<runtime::Callback>&) {
    // When nothing is loaded, show reports INTERSTITIAL_FAILED_TO_LOAD rather than a show failure,
    // and nothing is presented.
    if (!sdk::AdMediation::hasInterstitial()) return sendEventWithName("INTERSTITIAL_FAILED_TO_LOAD", nullptr);
    // The placement is copied into the block, and it is "" when missing. Presentation runs later
    // on the main queue, from whichever view controller is presented at that moment.
    dispatch::Queue::main()->async([placement = textArgument(args, 0)] {
      sdk::AdMediation::showInterstitialWithViewController(runtime::presentedViewController(), placement);
    });
  });
  exportPromiseMethod("isInterstitialAvailable", [](const Value&, const runtime::Promise& promise) {
    promise.resolve(sdk::AdMediation::hasInterstitial());
  });
}

std::vector<std::string> IronsourceInterstitial::supportedEvents() {
  return {"INTERSTITIAL_LOADED", "INTERSTITIAL_SHOWN", "INTERSTITIAL_FAILED_TO_SHOW", "INTERSTITIAL_FAILED_TO_LOAD",
          "INTERSTITIAL_CLICKED", "INTERSTITIAL_CLOSED", "INTERSTITIAL_OPENED"};
}

void IronsourceInterstitial::interstitialDidFailToLoadWithError(const foundation::NSError& e) {
  // The body is built by errorBody: {"errorCode"} plus "message" when the error has a description.
  sendEventWithName("INTERSTITIAL_FAILED_TO_LOAD", ironsource::errorBody(e));
}

void IronsourceInterstitial::interstitialDidFailToShowWithError(const foundation::NSError& e) {
  sendEventWithName("INTERSTITIAL_FAILED_TO_SHOW", ironsource::errorBody(e));
}

// IronsourceRewarded

IronsourceRewarded::IronsourceRewarded() {
  useMainQueue();
  exportMethod("loadRewardedVideo", [this](const Value&, const std::vector<runtime::Callback>&) {
    sdk::AdMediation::setRewardedVideoDelegate(as<sdk::MediationRewardedVideoDelegate>(*this));
    sdk::AdMediation::loadRewardedVideo();
  });
  exportMethod("showRewardedVideo", [this](const Value& args, const std::vector<runtime::Callback>&) {
    // When a video is ready, REWARDED_AVAILABLE is sent before presenting. Listeners therefore
    // hear availability from this path as well as from rewardedVideoHasChangedAvailability.
    if (!sdk::AdMediation::hasRewardedVideo()) return sendEventWithName("REWARDED_UNAVAILABLE", nullptr);
    sendEventWithName("REWARDED_AVAILABLE", nullptr);
    dispatch::Queue::main()->async([placement = textArgument(args, 0)] {
      sdk::AdMediation::showRewardedVideoWithViewController(runtime::presentedViewController(), placement);
    });
  });
  exportPromiseMethod("isRewardedVideoAvailable", [](const Value&, const runtime::Promise& promise) {
    promise.resolve(sdk::AdMediation::hasRewardedVideo());
  });
}

std::vector<std::string> IronsourceRewarded::supportedEvents() {
  return {"REWARDED_AVAILABLE", "REWARDED_UNAVAILABLE", "REWARDED_GOT_REWARD", "REWARDED_FAILED_TO_SHOW",
          "REWARDED_OPENED", "REWARDED_CLOSED", "REWARDED_CLICKED"};
}

void IronsourceRewarded::rewardedVideoHasChangedAvailability(bool available) {
  sendEventWithName(available ? "REWARDED_AVAILABLE" : "REWARDED_UNAVAILABLE", nullptr);
}

// Only the fields present are copied. Example: reward "coins", amount 10, no placement gives
// {"rewardName":"coins","rewardAmount":10}.
void IronsourceRewarded::didReceiveRewardForPlacement(const sdk::MediationPlacementInfo& info) {
  Value body = Value::object();
  if (info.placementName) body["placementName"] = *info.placementName;
  if (info.rewardName) body["rewardName"] = *info.rewardName;
  if (info.rewardAmount) body["rewardAmount"] = *info.rewardAmount;
  sendEventWithName("REWARDED_GOT_REWARD", body);
}

void IronsourceRewarded::rewardedVideoDidFailToShowWithError(const foundation::NSError& e) {
  sendEventWithName("REWARDED_FAILED_TO_SHOW", ironsource::errorBody(e));
}

// IronsourceOfferwall

IronsourceOfferwall::IronsourceOfferwall() {
  useMainQueue();
  exportMethod("showOfferwall", [this](const Value& args, const std::vector<runtime::Callback>&) {
    // The delegate and client-side callbacks are set before the availability check, so even a call
    // that finds no offerwall leaves them set.
    sdk::AdMediation::setOfferwallDelegate(as<sdk::MediationOfferwallDelegate>(*this));
    sdk::AdMediation::setClientSideCallbacks(1);
    if (!sdk::AdMediation::hasOfferwall()) return sendEventWithName("OFFERWALL_UNAVAILABLE", nullptr);
    sendEventWithName("OFFERWALL_AVAILABLE", nullptr);
    dispatch::Queue::main()->async([placement = textArgument(args, 0)] {
      sdk::AdMediation::showOfferwallWithViewController(runtime::presentedViewController(), placement);
    });
  });
  exportPromiseMethod("isOfferwallAvailable", [](const Value&, const runtime::Promise& promise) {
    promise.resolve(sdk::AdMediation::hasOfferwall());
  });
}

std::vector<std::string> IronsourceOfferwall::supportedEvents() {
  return {"OFFERWALL_AVAILABLE", "OFFERWALL_UNAVAILABLE", "OFFERWALL_SHOWN", "OFFERWALL_FAILED_TO_SHOW",
          "OFFERWALL_CLOSED", "OFFERWALL_RECEIVED_CREDITS", "OFFERWALL_FAILED_TO_RECEIVE_CREDITS"};
}

void IronsourceOfferwall::offerwallHasChangedAvailability(bool available) {
  sendEventWithName(available ? "OFFERWALL_AVAILABLE" : "OFFERWALL_UNAVAILABLE", nullptr);
}

void IronsourceOfferwall::offerwallDidFailToShowWithError(const foundation::NSError& e) {
  sendEventWithName("OFFERWALL_FAILED_TO_SHOW", ironsource::errorBody(e));
}

bool IronsourceOfferwall::didReceiveOfferwallCredits(const Value& credits) {
  // Answering YES for credits nobody heard of would lose them: the SDK offers
  // them again when told NO. A listener of another offerwall event hears nothing.
  const bool delivered = !isInvalidated() && bridge() && listenerCount("OFFERWALL_RECEIVED_CREDITS") > 0;
  // The event is sent whether or not anyone listens; only the answer returned to the SDK changes.
  sendEventWithName("OFFERWALL_RECEIVED_CREDITS", credits);
  return delivered;
}

void IronsourceOfferwall::didFailToReceiveOfferwallCreditsWithError(const foundation::NSError& e) {
  sendEventWithName("OFFERWALL_FAILED_TO_RECEIVE_CREDITS", ironsource::errorBody(e));
}

// IronsourceSegment

IronsourceSegment::IronsourceSegment() {
  exportMethod("create", [this](const Value&, const std::vector<runtime::Callback>&) {
    // create replaces any draft with a fresh segment, dropping the earlier name and values.
    std::lock_guard<std::mutex> lock(mutex_);
    segment_ = sdk::MediationSegment{};
  });
  exportMethod("setSegmentName", [this](const Value& args, const std::vector<runtime::Callback>&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before create, this setter and setCustomValue do nothing.
    if (segment_) segment_->setSegmentName(textArgument(args, 0));
  });
  exportMethod("setCustomValue", [this](const Value& args, const std::vector<runtime::Callback>&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (segment_) segment_->setCustomValue(textArgument(args, 0), textArgument(args, 1));
  });
  exportMethod("activate", [this](const Value&, const std::vector<runtime::Callback>&) {
    // The copy is taken under the lock by segment(), so the SDK call runs without holding mutex_.
    // Before create, activate does nothing, and the draft stays available for later activations.
    std::optional<sdk::MediationSegment> segment = this->segment();
    if (segment) sdk::AdMediation::setSegment(*segment);
  });
}

std::optional<sdk::MediationSegment> IronsourceSegment::segment() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return segment_;
}

// IronsourceAdQuality

IronsourceAdQuality::IronsourceAdQuality() {
  exportMethod("init", [this](const Value& args, const std::vector<runtime::Callback>&) {
    // The SDK's configuration is the starting point. userId is replaced only by a non-empty second
    // argument.
    auto configuration = sdk::AdQuality::configuration();
    auto userId = textArgument(args, 1);
    if (!userId.empty()) configuration.userId = userId;
    // Registered as the start's listener, so that its events reach the bundle.
    configuration.initDelegate = as<sdk::AdQualityInitDelegate>(*this);
    sdk::AdQuality::initializeWithAppKey(textArgument(args, 0), configuration);
  });
  exportMethod("setUserId", [](const Value& args, const std::vector<runtime::Callback>&) {
    auto userId = textArgument(args, 0);
    if (!userId.empty()) sdk::AdQuality::changeUserId(userId);
  });
}

void IronsourceAdQuality::adQualitySdkInitFailed(long long, const std::string& message) {
  // The failure code is dropped; the body carries only the message.
  sendEventWithName("INIT_FAILED", Value{{"message", message}});
}
