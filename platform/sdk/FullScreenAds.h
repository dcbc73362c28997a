#pragma once
// The mobile-ads SDK's full-screen ads: app-open, interstitial (and its
// ad-manager subtype), rewarded and rewarded interstitial. A loaded ad presents
// itself as a controller over the presenter it is given, once: a second
// presentation fails. The ad on screen is held until the user closes it.
// Delegates are weak; every callback comes on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/sdk/MobileAds.h"

namespace sdk {

class FullScreenPresentingAd;

// A revenue report.
enum class AdValuePrecision : int { Unknown = 0, Estimated = 1, PublisherProvided = 2, Precise = 3 };
struct AdValue {
  double value = 0;
  AdValuePrecision precision = AdValuePrecision::Unknown;
  std::string currencyCode = "USD";
};
using PaidEventHandler = std::function<void(const AdValue&)>;

class FullScreenContentDelegate {
 public:
  virtual ~FullScreenContentDelegate() = default;
  virtual void adWillPresentFullScreenContent(FullScreenPresentingAd&) {}
  virtual void adDidFailToPresentFullScreenContentWithError(FullScreenPresentingAd&, const AdError&) {}
  virtual void adWillDismissFullScreenContent(FullScreenPresentingAd&) {}
  virtual void adDidDismissFullScreenContent(FullScreenPresentingAd&) {}
  virtual void adDidRecordClick(FullScreenPresentingAd&) {}
  virtual void adDidRecordImpression(FullScreenPresentingAd&) {}
};

class AppEventDelegate {
 public:
  virtual ~AppEventDelegate() = default;
  // `info` is absent when the app event carries none.
  virtual void adDidReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) = 0;
};

struct ServerSideVerificationOptions {
  std::optional<std::string> userIdentifier;
  std::optional<std::string> customRewardString;
};

class FullScreenPresentingAd : public std::enable_shared_from_this<FullScreenPresentingAd> {
 public:
  virtual ~FullScreenPresentingAd() = default;
  // "appOpen", "interstitial", "adManagerInterstitial", "rewarded", "rewardedInterstitial"
  virtual std::string kind() const = 0;
  const std::string& adUnitID() const { return adUnitID_; }

  std::weak_ptr<FullScreenContentDelegate> fullScreenContentDelegate;
  PaidEventHandler paidEventHandler;

  // The user's side, on the ad on screen (the host's commands and tests).
  bool isOnScreen() const;
  void userTap();
  void userClose();
  // Rewarded kinds: the user earned the reward. False for other kinds or when not on screen.
  virtual bool userEarnReward() { return false; }
  void reportPaid(const AdValue& value);
  // Ad-manager interstitials only.
  virtual bool receiveAppEvent(const std::string&, const std::optional<std::string>&) { return false; }

  // The ad presented at the moment, if any.
  static std::shared_ptr<FullScreenPresentingAd> adOnScreen();
  // Lets go of the ad on screen, as a new process.
  static void resetForNewProcess();

 protected:
  explicit FullScreenPresentingAd(std::string adUnitID) : adUnitID_(std::move(adUnitID)) {}
  // Presents once; the outcome reaches the delegate on the main queue.
  void present(const std::shared_ptr<uikit::UIViewController>& presenter, std::function<void()> onPresented);

 private:
  std::string adUnitID_;
  bool used_ = false;
  std::shared_ptr<uikit::UIViewController> controller_;
};

template <class Ad>
using AdLoadCompletion = std::function<void(std::shared_ptr<Ad> ad, std::optional<AdError> error)>;

class AppOpenAd : public FullScreenPresentingAd {
 public:
  static void loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                       AdLoadCompletion<AppOpenAd> completion);
  std::string kind() const override { return "appOpen"; }
  void presentFromRootViewController(const std::shared_ptr<uikit::UIViewController>& presenter) { present(presenter, nullptr); }
  explicit AppOpenAd(std::string adUnitID) : FullScreenPresentingAd(std::move(adUnitID)) {}
};

class InterstitialAd : public FullScreenPresentingAd {
 public:
  static void loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                       AdLoadCompletion<InterstitialAd> completion);
  std::string kind() const override { return "interstitial"; }
  void presentFromRootViewController(const std::shared_ptr<uikit::UIViewController>& presenter) { present(presenter, nullptr); }
  explicit InterstitialAd(std::string adUnitID) : FullScreenPresentingAd(std::move(adUnitID)) {}
};

class AdManagerInterstitialAd : public InterstitialAd {
 public:
  static void loadWithAdManagerAdUnitIDRequestCompletionHandler(const std::string& adUnitID,
                                                                const AdManagerRequest& request,
                                                                AdLoadCompletion<AdManagerInterstitialAd> completion);
  std::string kind() const override { return "adManagerInterstitial"; }
  std::weak_ptr<AppEventDelegate> appEventDelegate;
  bool receiveAppEvent(const std::string& name, const std::optional<std::string>& info) override;
  explicit AdManagerInterstitialAd(std::string adUnitID) : InterstitialAd(std::move(adUnitID)) {}
};

// The two rewarded kinds: a reward, verification options and a reward handler.
class RewardedPresentingAd : public FullScreenPresentingAd {
 public:
  std::optional<AdReward> adReward() const { return reward_; }
  std::optional<ServerSideVerificationOptions> serverSideVerificationOptions;
  void presentFromRootViewControllerUserDidEarnRewardHandler(const std::shared_ptr<uikit::UIViewController>& presenter,
                                                             std::function<void()> userDidEarnRewardHandler);
  bool userEarnReward() override;

 protected:
  RewardedPresentingAd(std::string adUnitID, std::optional<AdReward> reward)
      : FullScreenPresentingAd(std::move(adUnitID)), reward_(std::move(reward)) {}

 private:
  std::optional<AdReward> reward_;
  std::function<void()> rewardHandler_;
};

class RewardedAd : public RewardedPresentingAd {
 public:
  static void loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                       AdLoadCompletion<RewardedAd> completion);
  std::string kind() const override { return "rewarded"; }
  RewardedAd(std::string adUnitID, std::optional<AdReward> reward) : RewardedPresentingAd(std::move(adUnitID), std::move(reward)) {}
};

class RewardedInterstitialAd : public RewardedPresentingAd {
 public:
  static void loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                       AdLoadCompletion<RewardedInterstitialAd> completion);
  std::string kind() const override { return "rewardedInterstitial"; }
  RewardedInterstitialAd(std::string adUnitID, std::optional<AdReward> reward)
      : RewardedPresentingAd(std::move(adUnitID), std::move(reward)) {}
};

}  // namespace sdk
