#pragma once
// The mobile-ads SDK's banner views: a plain banner and the ad-manager banner
// with valid sizes, app events and manual impressions. A banner is a view of
// the size it was made with; a filled load resizes it to the served size. A tap
// opens a screen over its root view controller, which holds the banner until the
// user closes it. Delegates are weak; every callback comes on the main queue.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/FullScreenAds.h"
#include "platform/uikit/UIView.h"

namespace sdk {

class BannerView;

class BannerViewDelegate {
 public:
  virtual ~BannerViewDelegate() = default;
  virtual void bannerViewDidReceiveAd(BannerView&) {}
  virtual void bannerViewDidFailToReceiveAdWithError(BannerView&, const AdError&) {}
  virtual void bannerViewDidRecordImpression(BannerView&) {}
  virtual void bannerViewWillPresentScreen(BannerView&) {}
  virtual void bannerViewWillDismissScreen(BannerView&) {}
  virtual void bannerViewDidDismissScreen(BannerView&) {}
};

class BannerView : public uikit::UIView {
 public:
  explicit BannerView(AdSize adSize);
  ~BannerView() override;

  AdSize adSize() const { return adSize_; }
  std::string adUnitID;
  std::weak_ptr<uikit::UIViewController> rootViewController;
  std::weak_ptr<BannerViewDelegate> delegate;
  PaidEventHandler paidEventHandler;
  virtual bool isAdManagerBanner() const { return false; }

  void loadRequest(const AdRequest& request);
  bool hasAd() const { return hasAd_; }

  // The user's side (the host's commands and tests).
  // Opens the ad's screen over the root view controller; false without an ad or a presenter.
  bool userTap();
  // Closes that screen; false when none is open.
  bool userClose();
  bool isScreenOpen() const { return screen_ != nullptr; }
  void reportPaid(const AdValue& value);
  virtual bool receiveAppEvent(const std::string&, const std::optional<std::string>&) { return false; }

  // Banners alive now, oldest first (the host finds them by view).
  static std::vector<std::shared_ptr<BannerView>> liveBanners();
  // A banner whose screen is open, whether or not a view still shows it.
  static std::shared_ptr<BannerView> bannerWithOpenScreen();
  // Closes nothing, lets go of every open screen's banner, as a new process.
  static void resetForNewProcess();

 protected:
  virtual std::vector<AdSize> servableSizes() const { return {adSize_}; }

 private:
  AdSize adSize_;
  bool hasAd_ = false;
  int generation_ = 0;  // a later load supersedes an earlier one
  std::shared_ptr<uikit::UIViewController> screen_;
};

class AdManagerBannerView : public BannerView {
 public:
  using BannerView::BannerView;
  bool isAdManagerBanner() const override { return true; }
  std::vector<AdSize> validAdSizes;
  std::weak_ptr<AppEventDelegate> appEventDelegate;
  bool enableManualImpressions = false;
  // Counts only with manual impressions on and an ad in place.
  void recordImpression();
  int manualImpressionCount() const { return manualImpressions_; }
  bool receiveAppEvent(const std::string& name, const std::optional<std::string>& info) override;

 protected:
  std::vector<AdSize> servableSizes() const override;

 private:
  int manualImpressions_ = 0;
};

}  // namespace sdk
