#pragma once
// The ad-mediation SDK: metadata, consent and the launch's initialisation; then
// the start with ad units and an initialisation listener, user ids, impression
// data, the interstitial, rewarded-video and offerwall formats, segments and
// banners. Listeners are held weakly and each is registered once however often it
// is set. Every callback comes on the SDK's own background queue, never inside the
// call that caused it. Loads end as scripted (loaded after 200 ms by default);
// full-screen ads stay on screen until the user closes them. App keys and user ids
// are recorded only as present or not.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"

namespace sdk {

inline constexpr const char* kMediationErrorDomain = "com.admediation.sdk";
enum MediationErrorCode : long long {
  MediationErrorNoAdsToShow = 509,
  MediationErrorShowFailed = 520,
  MediationErrorLoadFailed = 606,
  MediationErrorCreditsFailed = 1007,
};

struct MediationImpressionData {
  std::optional<std::string> auctionId, adUnit, country, ab, segmentName, placement, adNetwork, instanceName,
      instanceId, precision, encryptedCPM;
  std::optional<double> revenue, lifetimeRevenue;
};

struct MediationPlacementInfo {
  std::optional<std::string> placementName;
  std::optional<std::string> rewardName;
  std::optional<double> rewardAmount;
};

struct MediationBannerSize {
  std::string description = "BANNER";
  double width = 320;
  double height = 50;
};

class MediationInitializationDelegate {
 public:
  virtual ~MediationInitializationDelegate() = default;
  virtual void initializationDidComplete() = 0;
};

class MediationImpressionDataDelegate {
 public:
  virtual ~MediationImpressionDataDelegate() = default;
  // No record: the SDK had none to give.
  virtual void impressionDataDidSucceed(const std::optional<MediationImpressionData>& data) = 0;
};

class MediationInterstitialDelegate {
 public:
  virtual ~MediationInterstitialDelegate() = default;
  virtual void interstitialDidLoad() {}
  virtual void interstitialDidFailToLoadWithError(const foundation::NSError&) {}
  virtual void interstitialDidOpen() {}
  virtual void interstitialDidShow() {}
  virtual void interstitialDidFailToShowWithError(const foundation::NSError&) {}
  virtual void didClickInterstitial() {}
  virtual void interstitialDidClose() {}
};

class MediationRewardedVideoDelegate {
 public:
  virtual ~MediationRewardedVideoDelegate() = default;
  virtual void rewardedVideoHasChangedAvailability(bool) {}
  virtual void didReceiveRewardForPlacement(const MediationPlacementInfo&) {}
  virtual void rewardedVideoDidFailToShowWithError(const foundation::NSError&) {}
  virtual void rewardedVideoDidOpen() {}
  virtual void didClickRewardedVideo() {}
  virtual void rewardedVideoDidClose() {}
};

class MediationOfferwallDelegate {
 public:
  virtual ~MediationOfferwallDelegate() = default;
  virtual void offerwallHasChangedAvailability(bool) {}
  virtual void offerwallDidShow() {}
  virtual void offerwallDidFailToShowWithError(const foundation::NSError&) {}
  virtual void offerwallDidClose() {}
  // Answers whether the credits were taken; credits not taken are offered again.
  virtual bool didReceiveOfferwallCredits(const foundation::Value&) { return false; }
  virtual void didFailToReceiveOfferwallCreditsWithError(const foundation::NSError&) {}
};

class MediationBannerDelegate {
 public:
  virtual ~MediationBannerDelegate() = default;
  virtual void bannerDidLoad(const std::shared_ptr<uikit::UIView>&) {}
  virtual void bannerDidFailToLoadWithError(const foundation::NSError&) {}
  virtual void didClickBanner() {}
  virtual void bannerWillPresentScreen() {}
  virtual void bannerDidDismissScreen() {}
  virtual void bannerWillLeaveApplication() {}
};

// A user segment for targeting.
class MediationSegment {
 public:
  void setSegmentName(const std::string& name) { name_ = name; }
  void setCustomValue(const std::string& value, const std::string& key) { customs_[key] = value; }
  const std::optional<std::string>& segmentName() const { return name_; }
  const std::map<std::string, std::string>& customValues() const { return customs_; }

 private:
  std::optional<std::string> name_;
  std::map<std::string, std::string> customs_;
};

// The view of a loaded banner.
class MediationBannerView : public uikit::UIView {
 public:
  MediationBannerView(MediationBannerSize size) : uikit::UIView({{0, 0}, {size.width, size.height}}), size_(size) {}
  const MediationBannerSize& size() const { return size_; }

 private:
  MediationBannerSize size_;
};

// The formats, as the scripts name them.
enum class MediationFormat { Interstitial, RewardedVideo, Offerwall, Banner };
std::optional<MediationFormat> mediationFormatNamed(const std::string& name);

struct MediationLoadOutcome {
  bool fail = false;
  std::string message = "No ads to show";
  long long delayMs = 200;
};

class AdMediation {
 public:
  // The launch's surface.
  static void setMetaDataWithKeyValue(const std::string& key, const std::string& value);
  static std::optional<std::string> metaData(const std::string& key);
  static void setConsent(bool consent);
  static std::optional<bool> consent();
  static void initWithAppKey(const std::string& appKey);
  static std::optional<std::string> appKey();  // set once initialised

  // Starts the SDK for the ad units ("rewardedvideo", "interstitial", "offerwall",
  // "banner"; empty: all of them); the listener hears when it is done.
  static void initWithAppKeyAdUnitsDelegate(const std::string& appKey, const std::vector<std::string>& adUnits,
                                            const std::shared_ptr<MediationInitializationDelegate>& delegate);
  static std::vector<std::string> initializedAdUnits();
  static void validateIntegration();
  static void addImpressionDataDelegate(const std::shared_ptr<MediationImpressionDataDelegate>& delegate);
  static void setUserId(const std::string& userId);
  static void setDynamicUserId(const std::string& userId);
  static std::optional<std::string> userId();
  static std::optional<std::string> dynamicUserId();
  static std::string advertiserId();

  static void setInterstitialDelegate(const std::shared_ptr<MediationInterstitialDelegate>& delegate);
  static void loadInterstitial();
  static bool hasInterstitial();
  static void showInterstitialWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                                 const std::string& placement);

  static void setRewardedVideoDelegate(const std::shared_ptr<MediationRewardedVideoDelegate>& delegate);
  static void loadRewardedVideo();
  static bool hasRewardedVideo();
  static void showRewardedVideoWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                                  const std::string& placement);

  static void setOfferwallDelegate(const std::shared_ptr<MediationOfferwallDelegate>& delegate);
  // The offerwall configuration's client-side credit callbacks (0: credits are the server's).
  static void setClientSideCallbacks(int enabled);
  static int clientSideCallbacks();
  static bool hasOfferwall();
  static void showOfferwallWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                              const std::string& placement);

  static void setSegment(const MediationSegment& segment);
  static std::optional<MediationSegment> segment();

  static void setBannerDelegate(const std::shared_ptr<MediationBannerDelegate>& delegate);
  static void loadBannerWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                           const MediationBannerSize& size);
  // The banner loaded last, while someone holds it.
  static std::shared_ptr<uikit::UIView> lastBanner();

  // Scripts and the user's side (the host's commands and tests).
  static void scriptNextLoad(MediationFormat format, const MediationLoadOutcome& outcome);
  static void setAvailable(MediationFormat format, bool available);
  struct Screen {
    MediationFormat format;
    std::string placement;
  };
  static std::optional<Screen> screen();
  static bool userTap();
  static bool userClose();
  // False without a rewarded video on screen.
  static bool userReward(const MediationPlacementInfo& info);
  // The answer arrives on the SDK's queue: whether the credits were taken. Without
  // client-side callbacks the credits are the server's (answered false at once).
  static void userCredits(const foundation::Value& credits, std::function<void(bool taken)> answered);
  static void userImpression(const std::optional<MediationImpressionData>& data);
  // "click", "present", "dismiss" or "leave" on the last banner; false without one.
  static bool userBanner(const std::string& action);

  static void resetForNewProcess();
};

}  // namespace sdk
