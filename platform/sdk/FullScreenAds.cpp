/*
 * Simulates full-screen ads. Each kind loads through AdLoads and, on a fill, is built by a
 * kind-specific factory. The process-wide gOnScreen tracks the single ad on screen. present,
 * userTap, userClose and reportPaid post delegate callbacks to the main queue, holding the ad
 * through shared_from_this until they run. Delegates are weak, so a released delegate is simply
 * skipped. An ad must be owned by a shared_ptr before any of these is called.
 */
#include "platform/sdk/FullScreenAds.h"

#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
using foundation::Value;

std::mutex gScreenMutex;
// The presentation owns the ad until the user closes it, whoever else lets go.
// Never destroyed: an ad still on screen when the process ends is not torn down
// after the queues it would post to.
std::shared_ptr<FullScreenPresentingAd>& gOnScreen = *new std::shared_ptr<FullScreenPresentingAd>();

void onMain(std::function<void()> work) { dispatch::Queue::main()->async(std::move(work)); }

// One load of any kind: the ad is made only when the load fills.
template <class Ad, class Make>
void load(const std::string& kind, const std::string& adUnitID, const AdRequest& request,
          AdLoadCompletion<Ad> completion, Make make) {
  // The kind names both the call-log entry, for example "MobileAds.rewarded.load", and the load
  // passed to AdLoads::begin.
  CallLog::shared().record("MobileAds." + kind + ".load", {{"adUnitID", adUnitID}, {"request", request.loggable()}});
  AdLoads::begin(kind, [completion = std::move(completion), make, adUnitID](const AdLoadOutcome& outcome) {
    // A load without a completion still begins and is logged, but its outcome is dropped and no ad
    // is built.
    if (!completion) return;
    if (outcome.fail) return completion(nullptr, makeAdError(outcome.code, outcome.message));
    completion(make(adUnitID, outcome), std::nullopt);
  });
}
}  // namespace

std::shared_ptr<FullScreenPresentingAd> FullScreenPresentingAd::adOnScreen() {
  std::lock_guard<std::mutex> lock(gScreenMutex);
  return gOnScreen;
}

void FullScreenPresentingAd::resetForNewProcess() {
  // Declared before the lock, so it is destroyed after the unlock and the last reference to the ad
  // is dropped without gScreenMutex held.
  std::shared_ptr<FullScreenPresentingAd> gone;
  std::lock_guard<std::mutex> lock(gScreenMutex);
  gone = std::move(gOnScreen);
}

bool FullScreenPresentingAd::isOnScreen() const { return adOnScreen().get() == this; }

void FullScreenPresentingAd::present(const std::shared_ptr<uikit::UIViewController>& presenter,
                                     std::function<void()> onPresented) {
  CallLog::shared().record("MobileAds." + kind() + ".present", {{"adUnitID", adUnitID_}, {"hasPresenter", presenter != nullptr}});
  auto self = shared_from_this();
  // Every refusal reaches the delegate later on the main queue, never inline, and leaves the ad
  // unused.
  auto fail = [self](long long code, const std::string& message) {
    onMain([self, error = makeAdError(code, message)] {
      if (auto delegate = self->fullScreenContentDelegate.lock())
        delegate->adDidFailToPresentFullScreenContentWithError(*self, error);
    });
  };
  // The checks run in this order, so presenting a used ad without a presenter reports the missing
  // presenter, not AdAlreadyUsed.
  if (!presenter) return fail(AdErrorInternalError, "The ad needs a view controller to present from.");
  if (used_) return fail(AdErrorAdAlreadyUsed, "The ad has already been presented.");
  // Only one full-screen ad may be on screen across the process.
  if (adOnScreen()) return fail(AdErrorInternalError, "Another ad is on screen.");
  auto controller = std::make_shared<AdScreenController>(kind());
  if (!presenter->presentViewControllerAnimatedCompletion(controller, true))
    return fail(AdErrorInternalError, "The presenting view controller is already presenting another one.");
  // Marked used only after the view controller accepted it, so a failed attempt may be retried.
  used_ = true;
  controller_ = controller;
  {
    std::lock_guard<std::mutex> lock(gScreenMutex);
    gOnScreen = self;
  }
  // Will-present and the impression come in one posted block, in that order, before the caller's
  // hook; the delegate is looked up afresh for each.
  onMain([self, onPresented = std::move(onPresented)] {
    if (auto delegate = self->fullScreenContentDelegate.lock()) delegate->adWillPresentFullScreenContent(*self);
    if (auto delegate = self->fullScreenContentDelegate.lock()) delegate->adDidRecordImpression(*self);
    if (onPresented) onPresented();
  });
}

void FullScreenPresentingAd::userTap() {
  // Taps on any ad but the one on screen are ignored without logging.
  if (!isOnScreen()) return;
  CallLog::shared().record("MobileAds." + kind() + ".click", {{"adUnitID", adUnitID_}});
  auto self = shared_from_this();
  onMain([self] {
    if (auto delegate = self->fullScreenContentDelegate.lock()) delegate->adDidRecordClick(*self);
  });
}

void FullScreenPresentingAd::userClose() {
  // Needs both that this ad is on screen and that it still holds its controller, so a second close
  // does nothing.
  if (!isOnScreen() || !controller_) return;
  auto self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(gScreenMutex);
    // Cleared before the delegate is told, so adOnScreen already answers null inside
    // adWillDismissFullScreenContent. The captured self keeps the ad alive through the dismissal.
    gOnScreen.reset();
  }
  // Will-dismiss is called synchronously here, unlike the posted callbacks, and did-dismiss waits
  // for the dismissal's completion.
  if (auto delegate = fullScreenContentDelegate.lock()) delegate->adWillDismissFullScreenContent(*self);
  auto controller = std::move(controller_);
  controller->dismissViewControllerAnimatedCompletion(true, [self] {
    if (auto delegate = self->fullScreenContentDelegate.lock()) delegate->adDidDismissFullScreenContent(*self);
  });
}

void FullScreenPresentingAd::reportPaid(const AdValue& value) {
  auto self = shared_from_this();
  // Paid events are delivered whether or not the ad is on screen, to whatever handler is set when
  // the block runs.
  onMain([self, value] {
    if (self->paidEventHandler) self->paidEventHandler(value);
  });
}

void AppOpenAd::loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                         AdLoadCompletion<AppOpenAd> completion) {
  load<AppOpenAd>("appOpen", adUnitID, request, std::move(completion),
                  [](const std::string& unit, const AdLoadOutcome&) { return std::make_shared<AppOpenAd>(unit); });
}

void InterstitialAd::loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                              AdLoadCompletion<InterstitialAd> completion) {
  load<InterstitialAd>("interstitial", adUnitID, request, std::move(completion),
                       [](const std::string& unit, const AdLoadOutcome& outcome) -> std::shared_ptr<InterstitialAd> {
                         // A fill flagged adManager yields the subclass even through the plain
                         // interstitial load.
                         if (outcome.adManager) return std::make_shared<AdManagerInterstitialAd>(unit);
                         return std::make_shared<InterstitialAd>(unit);
                       });
}

void AdManagerInterstitialAd::loadWithAdManagerAdUnitIDRequestCompletionHandler(
    const std::string& adUnitID, const AdManagerRequest& request, AdLoadCompletion<AdManagerInterstitialAd> completion) {
  load<AdManagerInterstitialAd>(
      "adManagerInterstitial", adUnitID, request, std::move(completion),
      [](const std::string& unit, const AdLoadOutcome&) { return std::make_shared<AdManagerInterstitialAd>(unit); });
}

// Always answers true, even when no app-event delegate is set.
bool AdManagerInterstitialAd::receiveAppEvent(const std::string& name, const std::optional<std::string>& info) {
  auto self = std::static_pointer_cast<AdManagerInterstitialAd>(shared_from_this());
  onMain([self, name, info] {
    if (auto delegate = self->appEventDelegate.lock()) delegate->adDidReceiveAppEventWithInfo(name, info);
  });
  return true;
}

void RewardedPresentingAd::presentFromRootViewControllerUserDidEarnRewardHandler(
    const std::shared_ptr<uikit::UIViewController>& presenter, std::function<void()> userDidEarnRewardHandler) {
  // The handler is replaced before present runs its checks, so it is kept even when presentation
  // fails.
  rewardHandler_ = std::move(userDidEarnRewardHandler);
  present(presenter, nullptr);
}

bool RewardedPresentingAd::userEarnReward() {
  // Only the ad on screen can earn a reward, and each call posts one more call to the handler.
  if (!isOnScreen()) return false;
  auto self = std::static_pointer_cast<RewardedPresentingAd>(shared_from_this());
  onMain([self] {
    if (self->rewardHandler_) self->rewardHandler_();
  });
  return true;
}

void RewardedAd::loadWithAdUnitIDRequestCompletionHandler(const std::string& adUnitID, const AdRequest& request,
                                                          AdLoadCompletion<RewardedAd> completion) {
  load<RewardedAd>("rewarded", adUnitID, request, std::move(completion),
                   [](const std::string& unit, const AdLoadOutcome& outcome) {
                     return std::make_shared<RewardedAd>(unit, outcome.reward);
                   });
}

void RewardedInterstitialAd::loadWithAdUnitIDRequestCompletionHandler(
    const std::string& adUnitID, const AdRequest& request, AdLoadCompletion<RewardedInterstitialAd> completion) {
  load<RewardedInterstitialAd>("rewardedInterstitial", adUnitID, request, std::move(completion),
                               [](const std::string& unit, const AdLoadOutcome& outcome) {
                                 return std::make_shared<RewardedInterstitialAd>(unit, outcome.reward);
                               });
}

}  // namespace sdk
