/*
 * Hosts one SDK banner for each view the bundle lays out. The manager creates components and
 * forwards each property to a setter, which stores it and marks the props as changed.
 * batchDidComplete then calls didSetProps, which builds a new banner only when sizes, unit id,
 * request and the manual-impression flag are all set and sizes is not empty. SDK callbacks are
 * checked against the current banner, so late callbacks from a replaced banner are dropped. Events
 * go out through the view's sink as "onNativeEvent" with a "type".
 */
#include "ads/RNGoogleMobileAdsBannerComponent.h"

#include "ads/RNGoogleMobileAdsCommon.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/ValueReading.h"
#include "runtime/Bridge.h"
#include "runtime/Log.h"
#include "runtime/WholeNumber.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNGoogleMobileAdsBannerViewManager, "", true);

namespace {
using foundation::Value;

// The tag as the bundle wrote it, a text without quotes.
std::string tagAsGiven(const Value& tag) {
  // Example: "abc" stays abc, 1.5 goes through describeNumber, and null dumps as null.
  if (tag.is_string()) return tag.get<std::string>();
  if (tag.is_number_float()) return runtime::describeNumber(tag.get<double>());
  return tag.dump();
}

Value paidData(const sdk::AdValue& value) {
  // The precision enum is sent as its integer.
  return Value{{"value", value.value}, {"precision", static_cast<int>(value.precision)}, {"currency", value.currencyCode}};
}
}  // namespace

void RNGoogleMobileAdsBannerComponent::setSizes(const Value& sizes) {
  // Non-text entries are skipped. A non-array gives an empty list: it counts as set, but requestAd
  // refuses it because it is empty.
  std::vector<sdk::AdSize> converted;
  if (sizes.is_array())
    for (auto& size : sizes)
      if (size.is_string()) converted.push_back(RNGoogleMobileAdsCommon::stringToAdSize(size.get<std::string>()));
  sizes_ = std::move(converted);
  propsChanged_ = true;
}

void RNGoogleMobileAdsBannerComponent::setUnitId(const Value& unitId) {
  // A value that is not a text leaves the unit unset, which blocks requests until a valid one
  // arrives.
  unitId_ = foundation::stringValue(&unitId);
  propsChanged_ = true;
}

void RNGoogleMobileAdsBannerComponent::setRequest(const Value& request) {
  // Clearing first means any bad value leaves the request unset, so later batches build no banner
  // until a valid request is set.
  request_.reset();
  propsChanged_ = true;
  if (!request.is_string()) return;
  foundation::JSONReadError error;
  auto parsed = foundation::readJSON(request.get_ref<const std::string&>(), &error);
  if (!parsed) {
    // The kind and place only: the text may hold the user's ids.
    foundation::NSLog("Error parsing JSON: " + error.description());
    return;
  }
  // Text such as "[1]" parses as JSON but is refused here.
  if (!parsed->is_object()) {
    foundation::NSLog("Error parsing JSON: The request is not a JSON object.");
    return;
  }
  request_ = std::move(*parsed);
}

void RNGoogleMobileAdsBannerComponent::setManualImpressionsEnabled(const Value& enabled) {
  manualImpressionsEnabled_ = foundation::boolValue(&enabled);
  propsChanged_ = true;
}

void RNGoogleMobileAdsBannerComponent::setOnNativeEvent(const Value& handler) {
  // Anything but null or false counts as a callback. This does not mark the props as changed, so
  // it never reloads the banner.
  hasCallback_ = !handler.is_null() && !(handler.is_boolean() && !handler.get<bool>());
}

void RNGoogleMobileAdsBannerComponent::didSetProps() {
  // A batch that only changed onNativeEvent leaves the current banner alone.
  if (propsChanged_) requestAd();
  propsChanged_ = false;
}

void RNGoogleMobileAdsBannerComponent::requestAd() {
  if (!unitId_ || !sizes_ || !request_ || !manualImpressionsEnabled_ || sizes_->empty()) {
    // When any prop is missing, the existing banner stays as it is; only requested_ is cleared.
    requested_ = false;
    return;
  }
  // The current banner goes first, whatever `requested_` says: never two live banners.
  if (banner_) {
    banner_->removeFromSuperview();
    banner_.reset();
  }
  // The component must be owned by a std::shared_ptr, as createView ensures.
  auto self = std::static_pointer_cast<RNGoogleMobileAdsBannerComponent>(shared_from_this());
  // The banner is created with the first size. Only an Ad Manager banner also receives the full
  // list as its valid sizes.
  const sdk::AdSize first = sizes_->front();
  std::shared_ptr<sdk::BannerView> banner;
  // A unit id starting with '/' selects the Ad Manager banner, which alone delivers app events and
  // manual impressions.
  if (RNGoogleMobileAdsCommon::isAdManagerUnit(unitId_)) {
    auto managed = std::make_shared<sdk::AdManagerBannerView>(first);
    managed->validAdSizes = *sizes_;
    managed->appEventDelegate = std::shared_ptr<sdk::AppEventDelegate>(self);
    managed->enableManualImpressions = *manualImpressionsEnabled_;
    banner = managed;
  } else {
    banner = std::make_shared<sdk::BannerView>(first);
  }
  banner->rootViewController = applicationDelegateRootViewController();
  banner->delegate = std::shared_ptr<sdk::BannerViewDelegate>(self);
  addSubview(banner);
  banner->adUnitID = *unitId_;
  banner_ = banner;
  requested_ = true;
  // Weak pointers keep the handler, which the banner owns, from keeping the component or banner
  // alive. isCurrent drops paid events from a replaced banner.
  std::weak_ptr<RNGoogleMobileAdsBannerComponent> weakSelf = self;
  std::weak_ptr<sdk::BannerView> weakBanner = banner;
  banner->paidEventHandler = [weakSelf, weakBanner](const sdk::AdValue& value) {
    auto component = weakSelf.lock();
    auto current = weakBanner.lock();
    if (component && current && component->isCurrent(*current)) component->sendEvent("onPaid", paidData(value));
  };
  banner->loadRequest(*RNGoogleMobileAdsCommon::buildAdRequest(*request_));
  auto bounds = banner->bounds();
  // onSizeChange is sent right after the load starts, with the banner's bounds before any ad has
  // arrived.
  sendEvent("onSizeChange", Value{{"width", bounds.size.width}, {"height", bounds.size.height}});
}

void RNGoogleMobileAdsBannerComponent::recordManualImpression() {
  // This does nothing for a plain banner or when there is no banner.
  if (auto managed = std::dynamic_pointer_cast<sdk::AdManagerBannerView>(banner_)) managed->recordImpression();
}

void RNGoogleMobileAdsBannerComponent::sendEvent(const std::string& type, Value extra) {
  // Events are dropped when the bundle set no callback or the sink is empty. Example:
  // sendEvent("onAdOpened") delivers {"type":"onAdOpened"}.
  if (!hasCallback_ || !events_) return;
  extra["type"] = type;
  events_("onNativeEvent", extra);
}

void RNGoogleMobileAdsBannerComponent::bannerViewDidReceiveAd(sdk::BannerView& banner) {
  if (!isCurrent(banner)) return;
  auto bounds = banner.bounds();
  sendEvent("onAdLoaded", Value{{"width", bounds.size.width}, {"height", bounds.size.height}});
}

void RNGoogleMobileAdsBannerComponent::bannerViewDidFailToReceiveAdWithError(sdk::BannerView& banner,
                                                                            const sdk::AdError& error) {
  if (isCurrent(banner)) sendEvent("onAdFailedToLoad", RNGoogleMobileAdsCommon::getCodeAndMessageFromAdError(error));
}

void RNGoogleMobileAdsBannerComponent::bannerViewWillPresentScreen(sdk::BannerView& banner) {
  if (isCurrent(banner)) sendEvent("onAdOpened");
}

void RNGoogleMobileAdsBannerComponent::bannerViewDidDismissScreen(sdk::BannerView& banner) {
  if (isCurrent(banner)) sendEvent("onAdClosed");
}

void RNGoogleMobileAdsBannerComponent::adDidReceiveAppEventWithInfo(const std::string& name,
                                                                   const std::optional<std::string>& info) {
  // Unlike the other callbacks, this one only needs some banner to exist; it does not check that
  // it is the current one.
  if (banner_) sendEvent("onAppEvent", Value{{"name", name}, {"data", info.value_or("")}});
}

// The manager

RNGoogleMobileAdsBannerViewManager::RNGoogleMobileAdsBannerViewManager() {
  using C = RNGoogleMobileAdsBannerComponent;
  exportViewProperty<C>("sizes", [](C& v, const Value& value) { v.setSizes(value); });
  exportViewProperty<C>("unitId", [](C& v, const Value& value) { v.setUnitId(value); });
  exportViewProperty<C>("request", [](C& v, const Value& value) { v.setRequest(value); });
  exportViewProperty<C>("manualImpressionsEnabled", [](C& v, const Value& value) { v.setManualImpressionsEnabled(value); });
  exportViewProperty<C>("onNativeEvent", [](C& v, const Value& value) { v.setOnNativeEvent(value); });
  // recordManualImpression(tag): the banner of a view tag records an impression.
  exportMethod("recordManualImpression", [this](const Value& args, const std::vector<runtime::Callback>&) {
    const Value& tag = runtime::argument(args, 0);
    // Without a bridge, no view is looked up and the error below is logged.
    auto runtime = bridge();
    std::shared_ptr<C> view;
    // A tag that is no view tag (a fraction, past 32 bits, not a number) names no banner.
    if (auto whole = runtime::wholeNumber<int>(tag); runtime && whole)
      view = std::dynamic_pointer_cast<C>(runtime->uiViewForTag(*whole));
    if (!view) {
      runtime::logError("Cannot find NativeView with tag #" + tagAsGiven(tag));
      return;
    }
    view->recordManualImpression();
  });
}

std::shared_ptr<void> RNGoogleMobileAdsBannerViewManager::createView(runtime::ViewEventSink events) {
  // A shared pointer is returned so that requestAd's shared_from_this works.
  return std::make_shared<RNGoogleMobileAdsBannerComponent>(std::move(events));
}

std::shared_ptr<uikit::UIView> RNGoogleMobileAdsBannerViewManager::uiView(const std::shared_ptr<void>& view) {
  // This assumes the pointer came from createView.
  return std::static_pointer_cast<RNGoogleMobileAdsBannerComponent>(view);
}

void RNGoogleMobileAdsBannerViewManager::batchDidComplete(const std::shared_ptr<void>& view) {
  if (view) std::static_pointer_cast<RNGoogleMobileAdsBannerComponent>(view)->didSetProps();
}
