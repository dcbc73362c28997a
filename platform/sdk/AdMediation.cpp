/*
 * Simulates a mediation ads SDK whose behaviour is scripted. All state lives in one `gState`
 * guarded by `gMutex`. Public calls log to `CallLog`, update the state and queue delegate
 * callbacks through `onSdkQueue`, which drops tasks scheduled before the last
 * `resetForNewProcess`. Loads consume a one-shot scripted outcome per format, then set readiness
 * or availability after the outcome's delay. Shows present one `MediationScreenController` at a
 * time over the caller's presenter. The `user*` methods play the user's taps, closes, rewards,
 * credits and banner actions. Listeners are held weakly and called in registration order.
 */
#include "platform/sdk/AdMediation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
using foundation::NSError;
using foundation::Value;

// Credits not taken wait for the next show; more than this and the oldest go.
constexpr size_t kMaximumPendingCredits = 32;

// Weak listeners, each once.
template <class D>
class Listeners {
 public:
  // Null delegates are ignored, expired entries are pruned first, and a delegate already present
  // is not added twice, so each live delegate is called once per event. Holding it weakly means
  // registration never keeps a delegate alive.
  void add(const std::shared_ptr<D>& delegate) {
    if (!delegate) return;
    list_.erase(std::remove_if(list_.begin(), list_.end(), [](const std::weak_ptr<D>& w) { return w.expired(); }),
                list_.end());
    for (auto& w : list_)
      if (w.lock() == delegate) return;
    list_.push_back(delegate);
  }
  // Returns a copy, so callers can iterate after releasing `gMutex`.
  std::vector<std::weak_ptr<D>> all() const { return list_; }
  void clear() { list_.clear(); }

 private:
  std::vector<std::weak_ptr<D>> list_;
};

// The full-screen ad's controller, over the presenter until the user closes it.
class MediationScreenController : public uikit::UIViewController {};

// The one full-screen ad on screen. The controller is kept so `userClose` can dismiss it.
struct OnScreen {
  MediationFormat format;
  std::string placement;
  std::shared_ptr<MediationScreenController> controller;
};

// The whole process-level state of the simulated SDK. `resetForNewProcess` replaces all of it
// except the generation, which it increments.
struct State {
  std::map<std::string, std::string> metaData;
  std::optional<bool> consent;
  std::optional<std::string> appKey;
  std::vector<std::string> adUnits;
  std::optional<std::string> userId, dynamicUserId;
  std::string advertiserId;
  std::weak_ptr<MediationInitializationDelegate> initDelegate;
  Listeners<MediationImpressionDataDelegate> impression;
  Listeners<MediationInterstitialDelegate> interstitial;
  Listeners<MediationRewardedVideoDelegate> rewarded;
  Listeners<MediationOfferwallDelegate> offerwall;
  Listeners<MediationBannerDelegate> banner;
  // Scripted outcome per format, consumed by the next load of that format through `takeOutcome`.
  std::map<MediationFormat, MediationLoadOutcome> next;
  bool interstitialReady = false, rewardedAvailable = false, offerwallAvailable = false;
  // Nonzero enables delivery of offerwall credits; zero makes `userCredits` answer false.
  int clientSideCallbacks = 0;
  // Credits no listener took, oldest first, capped at `kMaximumPendingCredits`.
  std::deque<Value> pendingCredits;
  std::optional<MediationSegment> segment;
  // Weak, because only the banner listeners own a loaded banner.
  std::weak_ptr<uikit::UIView> lastBanner;
  std::optional<OnScreen> onScreen;
  // Work scheduled before a reset belongs to an earlier process and is dropped.
  unsigned generation = 0;
};

std::mutex gMutex;
State gState;

// Created on the first call; every callback in this file is queued here.
dispatch::QueuePtr sdkQueue() {
  static dispatch::QueuePtr queue = dispatch::Queue::serial("sdk.admediation");
  return queue;
}

// Runs `work` on the SDK's queue, unless the process was reset meanwhile.
void onSdkQueue(std::function<void()> work, long long delayMs = 0) {
  // The generation is captured at scheduling time and compared when the task runs. For example, a
  // task scheduled at generation 3 returns without calling `work` if a reset has moved it to 4.
  // The lock is released before `work` runs, so callbacks may call back into `AdMediation`.
  unsigned generation;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    generation = gState.generation;
  }
  auto task = [generation, work = std::move(work)] {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (generation != gState.generation) return;
    }
    work();
  };
  // A delay of zero or less queues the task at once.
  if (delayMs > 0) sdkQueue()->asyncAfter(std::chrono::milliseconds(delayMs), std::move(task));
  else sdkQueue()->async(std::move(task));
}

// The listener list is snapshotted under the lock when `notify` is called. Delegates added later
// miss this event, and those that have expired by the time the task runs are skipped.
template <class D>
void notify(Listeners<D> State::*which, std::function<void(D&)> call) {
  std::vector<std::weak_ptr<D>> listeners;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    listeners = (gState.*which).all();
  }
  onSdkQueue([listeners, call] {
    for (auto& w : listeners)
      if (auto d = w.lock()) call(*d);
  });
}

// Consumes the scripted outcome for the format. When none is scripted, it returns a
// default-constructed outcome, so later loads go back to the default until the next script.
MediationLoadOutcome takeOutcome(MediationFormat format) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gState.next.find(format);
  if (it == gState.next.end()) return MediationLoadOutcome{};
  auto outcome = it->second;
  gState.next.erase(it);
  return outcome;
}

NSError loadError(const MediationLoadOutcome& outcome) {
  return NSError::make(kMediationErrorDomain, MediationErrorLoadFailed, outcome.message);
}
NSError noAdsError() { return NSError::make(kMediationErrorDomain, MediationErrorNoAdsToShow, "No ads to show"); }

// Masks keep each random field to its width, giving five hex groups of 8, 4, 4, 4 and 12
// characters with two fixed leading characters. That is 36 characters, which fit the 40-byte
// buffer.
std::string randomAdvertiserId() {
  std::mt19937_64 generator{std::random_device{}()};
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-A%03X-%012llX", static_cast<unsigned>(generator() & 0xffffffffu),
                static_cast<unsigned>(generator() & 0xffff), static_cast<unsigned>(generator() & 0xfff),
                static_cast<unsigned>(generator() & 0xfff), static_cast<unsigned long long>(generator() & 0xffffffffffffull));
  return text;
}

// An empty unit list means every unit was started.
bool unitIncluded(const std::vector<std::string>& units, const char* name) {
  return units.empty() || std::find(units.begin(), units.end(), name) != units.end();
}

// Stores the flag and notifies listeners every time, even when the value has not changed.
void setOfferwallAvailability(bool available) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.offerwallAvailable = available;
  }
  notify<MediationOfferwallDelegate>(&State::offerwall, [available](auto& d) { d.offerwallHasChangedAvailability(available); });
}

void setRewardedAvailability(bool available) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.rewardedAvailable = available;
  }
  notify<MediationRewardedVideoDelegate>(&State::rewarded, [available](auto& d) { d.rewardedVideoHasChangedAvailability(available); });
}

// Hands credits to the offerwall listeners on the SDK's queue; those not taken wait.
void deliverCredits(const Value& credits, std::function<void(bool)> answered) {
  // Writing `d->didReceiveOfferwallCredits(credits) || taken` calls every live listener, even
  // after one has taken the credits. Credits count as taken when any listener returns true.
  // Untaken credits are queued, dropping the oldest beyond 32. `answered` then receives the result
  // on the SDK queue.
  std::vector<std::weak_ptr<MediationOfferwallDelegate>> listeners;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    listeners = gState.offerwall.all();
  }
  onSdkQueue([listeners, credits, answered = std::move(answered)] {
    bool taken = false;
    for (auto& w : listeners)
      if (auto d = w.lock()) taken = d->didReceiveOfferwallCredits(credits) || taken;
    if (!taken) {
      std::lock_guard<std::mutex> lock(gMutex);
      gState.pendingCredits.push_back(credits);
      while (gState.pendingCredits.size() > kMaximumPendingCredits) gState.pendingCredits.pop_front();
    }
    if (answered) answered(taken);
  });
}

// Presents the format's screen; false when the presenter cannot take it.
bool present(MediationFormat format, const std::shared_ptr<uikit::UIViewController>& presenter, const std::string& placement) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Only one full-screen ad may be shown at a time. The lock is released before calling into the
    // presenter.
    if (gState.onScreen) return false;
  }
  auto controller = std::make_shared<MediationScreenController>();
  // A null presenter, or one that refuses to present, gives false. `onScreen` is set only after
  // presentation succeeds.
  if (!presenter || !presenter->presentViewControllerAnimatedCompletion(controller, true)) return false;
  std::lock_guard<std::mutex> lock(gMutex);
  gState.onScreen = OnScreen{format, placement, controller};
  return true;
}

// Records only whether an ID is non-empty, never its text.
Value presence(const std::string& text) { return Value{{"present", !text.empty()}}; }
}  // namespace

// Matches exact lowercase names; anything else gives no format.
std::optional<MediationFormat> mediationFormatNamed(const std::string& name) {
  if (name == "interstitial") return MediationFormat::Interstitial;
  if (name == "rewardedVideo") return MediationFormat::RewardedVideo;
  if (name == "offerwall") return MediationFormat::Offerwall;
  if (name == "banner") return MediationFormat::Banner;
  return std::nullopt;
}

// The launch's surface

void AdMediation::setMetaDataWithKeyValue(const std::string& key, const std::string& value) {
  // The call is logged before the value is stored; a repeated key overwrites the earlier value.
  CallLog::shared().record("AdMediation.setMetaData", {{"key", key}, {"value", value}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.metaData[key] = value;
}

std::optional<std::string> AdMediation::metaData(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gState.metaData.find(key);
  if (it == gState.metaData.end()) return std::nullopt;
  return it->second;
}

void AdMediation::setConsent(bool consent) {
  CallLog::shared().record("AdMediation.setConsent", {{"consent", consent}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.consent = consent;
}

std::optional<bool> AdMediation::consent() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.consent;
}

void AdMediation::initWithAppKey(const std::string& appKey) {
  // The key stays out of the record.
  CallLog::shared().record("AdMediation.initWithAppKey", {{"empty", appKey.empty()}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.appKey = appKey;
}

std::optional<std::string> AdMediation::appKey() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.appKey;
}

// Start-up, users and impressions

void AdMediation::initWithAppKeyAdUnitsDelegate(const std::string& appKey, const std::vector<std::string>& adUnits,
                                                const std::shared_ptr<MediationInitializationDelegate>& delegate) {
  // Logs only whether a key was given, plus the unit list and whether a delegate was passed.
  CallLog::shared().record("AdMediation.initWithAppKeyAdUnits",
                           {{"appKey", !appKey.empty()}, {"adUnits", adUnits}, {"delegate", delegate != nullptr}});
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.appKey = appKey;
    gState.adUnits = adUnits;
    // The delegate is stored weakly, so the SDK does not keep it alive.
    gState.initDelegate = delegate;
  }
  std::weak_ptr<MediationInitializationDelegate> weak = delegate;
  // Completion is queued without delay, and is skipped if the delegate is gone by then.
  onSdkQueue([weak] {
    if (auto d = weak.lock()) d->initializationDidComplete();
  });
  // The offerwall's availability follows the start.
  if (unitIncluded(adUnits, "offerwall")) {
    // Starting consumes any scripted offerwall outcome. After its delay, the availability becomes
    // `!fail`, and listeners hear of it in a further queued task.
    auto outcome = takeOutcome(MediationFormat::Offerwall);
    onSdkQueue([outcome] { setOfferwallAvailability(!outcome.fail); }, outcome.delayMs);
  }
}

std::vector<std::string> AdMediation::initializedAdUnits() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.adUnits;
}

void AdMediation::validateIntegration() { CallLog::shared().record("AdMediation.validateIntegration"); }

void AdMediation::addImpressionDataDelegate(const std::shared_ptr<MediationImpressionDataDelegate>& delegate) {
  CallLog::shared().record("AdMediation.addImpressionDataDelegate");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.impression.add(delegate);
}

void AdMediation::setUserId(const std::string& userId) {
  CallLog::shared().record("AdMediation.setUserId", presence(userId));
  std::lock_guard<std::mutex> lock(gMutex);
  gState.userId = userId;
}

void AdMediation::setDynamicUserId(const std::string& userId) {
  CallLog::shared().record("AdMediation.setDynamicUserId", presence(userId));
  std::lock_guard<std::mutex> lock(gMutex);
  gState.dynamicUserId = userId;
}

std::optional<std::string> AdMediation::userId() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.userId;
}

std::optional<std::string> AdMediation::dynamicUserId() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.dynamicUserId;
}

std::string AdMediation::advertiserId() {
  CallLog::shared().record("AdMediation.advertiserId");
  std::lock_guard<std::mutex> lock(gMutex);
  // Generated on the first request and then returned unchanged until a reset clears it.
  if (gState.advertiserId.empty()) gState.advertiserId = randomAdvertiserId();
  return gState.advertiserId;
}

// Interstitials

void AdMediation::setInterstitialDelegate(const std::shared_ptr<MediationInterstitialDelegate>& delegate) {
  CallLog::shared().record("AdMediation.setInterstitialDelegate");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.interstitial.add(delegate);
}

void AdMediation::loadInterstitial() {
  CallLog::shared().record("AdMediation.loadInterstitial");
  // After the outcome's delay, readiness is set to `!fail` before the delegate task is queued, so
  // `hasInterstitial()` already agrees when `interstitialDidLoad` arrives.
  auto outcome = takeOutcome(MediationFormat::Interstitial);
  onSdkQueue(
      [outcome] {
        {
          std::lock_guard<std::mutex> lock(gMutex);
          gState.interstitialReady = !outcome.fail;
        }
        if (outcome.fail)
          notify<MediationInterstitialDelegate>(&State::interstitial, [e = loadError(outcome)](auto& d) { d.interstitialDidFailToLoadWithError(e); });
        else
          notify<MediationInterstitialDelegate>(&State::interstitial, [](auto& d) { d.interstitialDidLoad(); });
      },
      outcome.delayMs);
}

bool AdMediation::hasInterstitial() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.interstitialReady;
}

void AdMediation::showInterstitialWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                                     const std::string& placement) {
  CallLog::shared().record("AdMediation.showInterstitial", {{"placement", placement}, {"presenter", controller != nullptr}});
  // Showing fails with the no-ads error when nothing is ready or the presenter refuses. In the
  // refusal case the interstitial stays ready.
  if (!hasInterstitial() || !present(MediationFormat::Interstitial, controller, placement)) {
    notify<MediationInterstitialDelegate>(&State::interstitial, [e = noAdsError()](auto& d) { d.interstitialDidFailToShowWithError(e); });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Readiness is cleared, so each interstitial shows once and a second show needs another load.
    gState.interstitialReady = false;
  }
  // Open and show are delivered in one queued task, in that order.
  notify<MediationInterstitialDelegate>(&State::interstitial, [](auto& d) {
    d.interstitialDidOpen();
    d.interstitialDidShow();
  });
}

// Rewarded videos

void AdMediation::setRewardedVideoDelegate(const std::shared_ptr<MediationRewardedVideoDelegate>& delegate) {
  CallLog::shared().record("AdMediation.setRewardedVideoDelegate");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.rewarded.add(delegate);
}

void AdMediation::loadRewardedVideo() {
  CallLog::shared().record("AdMediation.loadRewardedVideo");
  auto outcome = takeOutcome(MediationFormat::RewardedVideo);
  // Rewarded loads report through availability changes rather than load or failure callbacks.
  onSdkQueue([outcome] { setRewardedAvailability(!outcome.fail); }, outcome.delayMs);
}

bool AdMediation::hasRewardedVideo() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.rewardedAvailable;
}

void AdMediation::showRewardedVideoWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                                      const std::string& placement) {
  CallLog::shared().record("AdMediation.showRewardedVideo", {{"placement", placement}, {"presenter", controller != nullptr}});
  if (!hasRewardedVideo() || !present(MediationFormat::RewardedVideo, controller, placement)) {
    notify<MediationRewardedVideoDelegate>(&State::rewarded, [e = noAdsError()](auto& d) { d.rewardedVideoDidFailToShowWithError(e); });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Availability is cleared without a callback, so listeners only hear of the open.
    gState.rewardedAvailable = false;
  }
  notify<MediationRewardedVideoDelegate>(&State::rewarded, [](auto& d) { d.rewardedVideoDidOpen(); });
}

// The offerwall

void AdMediation::setOfferwallDelegate(const std::shared_ptr<MediationOfferwallDelegate>& delegate) {
  CallLog::shared().record("AdMediation.setOfferwallDelegate");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.offerwall.add(delegate);
}

void AdMediation::setClientSideCallbacks(int enabled) {
  CallLog::shared().record("AdMediation.setClientSideCallbacks", {{"enabled", enabled}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.clientSideCallbacks = enabled;
}

int AdMediation::clientSideCallbacks() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.clientSideCallbacks;
}

bool AdMediation::hasOfferwall() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.offerwallAvailable;
}

void AdMediation::showOfferwallWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                                  const std::string& placement) {
  CallLog::shared().record("AdMediation.showOfferwall", {{"placement", placement}, {"presenter", controller != nullptr}});
  // Unlike the other formats, showing the offerwall leaves its availability set.
  if (!hasOfferwall() || !present(MediationFormat::Offerwall, controller, placement)) {
    notify<MediationOfferwallDelegate>(&State::offerwall, [e = noAdsError()](auto& d) { d.offerwallDidFailToShowWithError(e); });
    return;
  }
  notify<MediationOfferwallDelegate>(&State::offerwall, [](auto& d) { d.offerwallDidShow(); });
  // Credits that were not taken come again, once per show.
  std::deque<Value> waiting;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Pending credits are replayed only with client-side callbacks enabled. The swap empties the
    // queue, and credits still not taken are queued again by `deliverCredits`.
    if (gState.clientSideCallbacks) waiting.swap(gState.pendingCredits);
  }
  for (auto& credits : waiting) deliverCredits(credits, nullptr);
}

// Segments and banners

void AdMediation::setSegment(const MediationSegment& segment) {
  // Copies the segment's custom values into an object for the log record.
  Value customs = Value::object();
  for (auto& [key, value] : segment.customValues()) customs[key] = value;
  CallLog::shared().record("AdMediation.setSegment",
                           {{"name", segment.segmentName() ? Value(*segment.segmentName()) : Value(nullptr)}, {"customs", customs}});
  std::lock_guard<std::mutex> lock(gMutex);
  gState.segment = segment;
}

std::optional<MediationSegment> AdMediation::segment() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.segment;
}

void AdMediation::setBannerDelegate(const std::shared_ptr<MediationBannerDelegate>& delegate) {
  CallLog::shared().record("AdMediation.setBannerDelegate");
  std::lock_guard<std::mutex> lock(gMutex);
  gState.banner.add(delegate);
}

void AdMediation::loadBannerWithViewController(const std::shared_ptr<uikit::UIViewController>& controller,
                                               const MediationBannerSize& size) {
  CallLog::shared().record("AdMediation.loadBanner", {{"size", size.description},
                                                      {"width", size.width},
                                                      {"height", size.height},
                                                      {"presenter", controller != nullptr}});
  // A failed outcome reports an error. A successful one builds a `MediationBannerView` of the
  // requested size and remembers it only weakly.
  auto outcome = takeOutcome(MediationFormat::Banner);
  onSdkQueue(
      [outcome, size] {
        if (outcome.fail) {
          notify<MediationBannerDelegate>(&State::banner, [e = loadError(outcome)](auto& d) { d.bannerDidFailToLoadWithError(e); });
          return;
        }
        std::shared_ptr<uikit::UIView> view = std::make_shared<MediationBannerView>(size);
        {
          std::lock_guard<std::mutex> lock(gMutex);
          gState.lastBanner = view;
        }
        // Only the listeners hold the banner: without one it is gone at once.
        notify<MediationBannerDelegate>(&State::banner, [view](auto& d) { d.bannerDidLoad(view); });
      },
      outcome.delayMs);
}

// Returns null once no listener holds the last banner any more.
std::shared_ptr<uikit::UIView> AdMediation::lastBanner() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gState.lastBanner.lock();
}

// Scripts and the user

void AdMediation::scriptNextLoad(MediationFormat format, const MediationLoadOutcome& outcome) {
  // One outcome is kept per format, so scripting the same format twice keeps only the later
  // outcome.
  std::lock_guard<std::mutex> lock(gMutex);
  gState.next[format] = outcome;
}

// Interstitial readiness is set silently, rewarded and offerwall changes notify listeners, and
// banners have no availability.
void AdMediation::setAvailable(MediationFormat format, bool available) {
  switch (format) {
    case MediationFormat::Interstitial: {
      std::lock_guard<std::mutex> lock(gMutex);
      gState.interstitialReady = available;
      break;
    }
    case MediationFormat::RewardedVideo: setRewardedAvailability(available); break;
    case MediationFormat::Offerwall: setOfferwallAvailability(available); break;
    case MediationFormat::Banner: break;
  }
}

std::optional<AdMediation::Screen> AdMediation::screen() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gState.onScreen) return std::nullopt;
  return Screen{gState.onScreen->format, gState.onScreen->placement};
}

// A tap on an offerwall screen still returns true, but no listener is called.
bool AdMediation::userTap() {
  auto shown = screen();
  if (!shown) return false;
  if (shown->format == MediationFormat::Interstitial)
    notify<MediationInterstitialDelegate>(&State::interstitial, [](auto& d) { d.didClickInterstitial(); });
  else if (shown->format == MediationFormat::RewardedVideo)
    notify<MediationRewardedVideoDelegate>(&State::rewarded, [](auto& d) { d.didClickRewardedVideo(); });
  return true;
}

bool AdMediation::userClose() {
  std::optional<OnScreen> shown;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Swapping under the lock takes the screen and clears it in one step, so a second close
    // returns false.
    shown.swap(gState.onScreen);
  }
  if (!shown) return false;
  // The screen is dismissed before the close callback is queued.
  shown->controller->dismissViewControllerAnimatedCompletion(true);
  switch (shown->format) {
    case MediationFormat::Interstitial:
      notify<MediationInterstitialDelegate>(&State::interstitial, [](auto& d) { d.interstitialDidClose(); });
      break;
    case MediationFormat::RewardedVideo:
      notify<MediationRewardedVideoDelegate>(&State::rewarded, [](auto& d) { d.rewardedVideoDidClose(); });
      break;
    case MediationFormat::Offerwall:
      notify<MediationOfferwallDelegate>(&State::offerwall, [](auto& d) { d.offerwallDidClose(); });
      break;
    case MediationFormat::Banner: break;
  }
  return true;
}

// Rewards apply only while a rewarded video is on screen.
bool AdMediation::userReward(const MediationPlacementInfo& info) {
  auto shown = screen();
  if (!shown || shown->format != MediationFormat::RewardedVideo) return false;
  notify<MediationRewardedVideoDelegate>(&State::rewarded, [info](auto& d) { d.didReceiveRewardForPlacement(info); });
  return true;
}

void AdMediation::userCredits(const Value& credits, std::function<void(bool)> answered) {
  // With callbacks disabled, the answer is false on the SDK queue, and the credits are not kept.
  if (!clientSideCallbacks()) {
    onSdkQueue([answered] {
      if (answered) answered(false);
    });
    return;
  }
  deliverCredits(credits, std::move(answered));
}

void AdMediation::userImpression(const std::optional<MediationImpressionData>& data) {
  // An absent impression is passed to listeners as it is.
  notify<MediationImpressionDataDelegate>(&State::impression, [data](auto& d) { d.impressionDataDidSucceed(data); });
}

// Needs a banner that is still alive. Unknown actions return false without calling any listener.
bool AdMediation::userBanner(const std::string& action) {
  if (!lastBanner()) return false;
  if (action == "click") notify<MediationBannerDelegate>(&State::banner, [](auto& d) { d.didClickBanner(); });
  else if (action == "present") notify<MediationBannerDelegate>(&State::banner, [](auto& d) { d.bannerWillPresentScreen(); });
  else if (action == "dismiss") notify<MediationBannerDelegate>(&State::banner, [](auto& d) { d.bannerDidDismissScreen(); });
  else if (action == "leave") notify<MediationBannerDelegate>(&State::banner, [](auto& d) { d.bannerWillLeaveApplication(); });
  else return false;
  return true;
}

// Everything is replaced by a fresh `State`, including listeners, scripted outcomes and the
// screen. The generation is carried over plus one, so tasks already queued under the old
// generation do nothing.
void AdMediation::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  const unsigned generation = gState.generation + 1;
  gState = State{};
  gState.generation = generation;
}

}  // namespace sdk
