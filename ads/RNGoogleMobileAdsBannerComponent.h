#pragma once
// "RNGoogleMobileAdsBannerView": one SDK banner inside the bundle's layout. A
// completed batch of changed properties makes a new banner (the current one is
// removed and released first) and loads it; what happens reaches the bundle
// through the view's "onNativeEvent" callback. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/BannerView.h"
#include "platform/uikit/UIView.h"
#include "runtime/ViewManager.h"

class RNGoogleMobileAdsBannerComponent : public uikit::UIView,
                                         public sdk::BannerViewDelegate,
                                         public sdk::AppEventDelegate {
 public:
  using Value = foundation::Value;
  explicit RNGoogleMobileAdsBannerComponent(runtime::ViewEventSink events) : events_(std::move(events)) {}

  void setSizes(const Value& sizes);
  void setUnitId(const Value& unitId);
  void setRequest(const Value& request);
  void setManualImpressionsEnabled(const Value& enabled);
  void setOnNativeEvent(const Value& handler);
  // After a batch of property changes.
  void didSetProps();
  void recordManualImpression();

  std::shared_ptr<sdk::BannerView> banner() const { return banner_; }
  bool requested() const { return requested_; }

  // sdk::BannerViewDelegate
  void bannerViewDidReceiveAd(sdk::BannerView& banner) override;
  void bannerViewDidFailToReceiveAdWithError(sdk::BannerView& banner, const sdk::AdError& error) override;
  void bannerViewWillPresentScreen(sdk::BannerView& banner) override;
  void bannerViewDidDismissScreen(sdk::BannerView& banner) override;
  // sdk::AppEventDelegate
  void adDidReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) override;

 private:
  void requestAd();
  void sendEvent(const std::string& type, Value extra = Value::object());
  bool isCurrent(const sdk::BannerView& banner) const { return banner_.get() == &banner; }

  runtime::ViewEventSink events_;
  std::optional<std::vector<sdk::AdSize>> sizes_;
  std::optional<std::string> unitId_;
  std::optional<Value> request_;
  std::optional<bool> manualImpressionsEnabled_;
  bool hasCallback_ = false;
  std::shared_ptr<sdk::BannerView> banner_;
  bool requested_ = false;
  bool propsChanged_ = false;
};

class RNGoogleMobileAdsBannerViewManager : public runtime::ViewManager {
 public:
  RNGoogleMobileAdsBannerViewManager();
  std::string viewName() override { return "RNGoogleMobileAdsBannerView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
  void batchDidComplete(const std::shared_ptr<void>& view) override;
};
