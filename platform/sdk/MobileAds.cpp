/*
 * Implements the simulated mobile-ads SDK's process-wide state: start, request configuration, the
 * ad inspector and the queue of ad loads, all held in file-level globals behind one mutex. Every
 * outcome a caller waits for is posted to the main queue rather than run inside the asking call,
 * and callbacks run after the mutex is released. One flag, gAutomatic, decides two things: whether
 * loads end by themselves after their delay, and whether a requested start finishes by itself.
 * With it off, completeNext and completeStart end them. resetForNewProcess clears this state
 * together with the full-screen ad and banner state.
 */
#include "platform/sdk/MobileAds.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/sdk/BannerView.h"
#include "platform/sdk/CallLog.h"
#include "platform/sdk/FullScreenAds.h"
#include "platform/uikit/UIScreen.h"

namespace sdk {
namespace {
using foundation::Value;

// Guards every global below. Each function holds it only for its reads and writes and drops it
// before calling out.
std::mutex gMutex;
bool gStarted = false;
// gStarting means a start was requested and its completions are waiting; gStarted means a start
// has finished at least once.
bool gStarting = false;
std::vector<MobileAds::StartCompletion> gStartCompletions;
std::vector<AdapterStatus> gAdapterStatuses;
RequestConfiguration gConfiguration;
// Weak, so the inspector counts as open only while something else keeps its controller alive.
std::weak_ptr<AdScreenController> gInspector;
MobileAds::InspectorCompletion gInspectorCompletion;

// A load held back while automatic outcomes are off: its callback plus the outcome that was
// scripted for it when it began.
struct PendingLoad {
  std::string kind;
  std::function<void(const AdLoadOutcome&)> finish;
  AdLoadOutcome scripted;
};
bool gAutomatic = true;
std::deque<AdLoadOutcome> gScripted;
std::deque<PendingLoad> gPending;

// Reported when no adapter statuses were set: a single ready adapter.
std::vector<AdapterStatus> defaultAdapterStatuses() {
  return {{"GADMobileAds", AdapterInitializationState::Ready, "Ready"}};
}

// Runs on the main queue. Completions are swapped out under the lock and called after it is
// released, so a completion that calls back into MobileAds does not deadlock on the non-recursive
// gMutex. The gStarting check makes extra posted runs harmless: if both the automatic schedule and
// completeStart post one, the second finds nothing to do.
void finishStart() {
  std::vector<MobileAds::StartCompletion> completions;
  std::vector<AdapterStatus> statuses;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gStarting) return;
    gStarting = false;
    gStarted = true;
    completions.swap(gStartCompletions);
    statuses = gAdapterStatuses.empty() ? defaultAdapterStatuses() : gAdapterStatuses;
  }
  for (auto& completion : completions)
    if (completion) completion(statuses);
}

// An absent optional becomes an empty Value in the logged record.
Value optionalOf(const std::optional<Value>& v) { return v ? *v : Value(); }
}  // namespace

// Every SDK error shares kAdErrorDomain; only the code and message vary.
AdError makeAdError(long long code, const std::string& message) {
  return AdError::make(kAdErrorDomain, code, message);
}

// Sides are cast to long, which drops any fraction. An anchored 320x50 size reads
// "anchoredAdaptive 320x50", and a fixed 300x250 size reads "300x250".
std::string AdSize::description() const {
  switch (flag) {
    case Fluid: return "fluid";
    case AnchoredAdaptive: return "anchoredAdaptive " + std::to_string(static_cast<long>(width)) + "x" + std::to_string(static_cast<long>(height));
    case InlineAdaptive: return "inlineAdaptive " + std::to_string(static_cast<long>(width));
    default: return std::to_string(static_cast<long>(width)) + "x" + std::to_string(static_cast<long>(height));
  }
}

// When both sides exactly match a standard size, that constant is returned. Any other pair, such
// as 400x60, becomes a fixed size with those sides.
AdSize AdSizeFromCGSize(double width, double height) {
  for (const AdSize& standard : {AdSizeBanner, AdSizeLargeBanner, AdSizeMediumRectangle, AdSizeFullBanner,
                                 AdSizeLeaderboard, AdSizeSkyscraper})
    if (standard.width == width && standard.height == height) return standard;
  return AdSize{width, height, AdSize::Fixed};
}

// Example on a screen 800 points high: width 320 gives 320/6.4 = 50, and the 15% cap is floor(120)
// = 120, so the height stays 50. Width 768 gives 120, which is clamped to 90. The 50-point floor
// is applied last, so on a screen 300 points high the cap of 45 still yields 50.
AdSize currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(double width) {
  double screenHeight = uikit::UIScreen::mainScreen().bounds().size.height;
  double height = std::round(width / 6.4);
  height = std::min(height, std::floor(screenHeight * 0.15));
  height = std::max(50.0, std::min(90.0, height));
  return AdSize{width, height, AdSize::AnchoredAdaptive};
}

AdSize currentOrientationInlineAdaptiveBannerAdSizeWithWidth(double width) {
  // A height of 0 leaves the height to the ad.
  return AdSize{width, 0, AdSize::InlineAdaptive};
}

Value AdRequest::loggable() const {
  return Value{{"networkExtras", optionalOf(networkExtras)},
               {"keywords", optionalOf(keywords)},
               {"contentURL", optionalOf(contentURL)},
               {"requestAgent", optionalOf(requestAgent)}};
}

// Adds the custom targeting as given, but the publisher-provided ID only as present or absent.
Value AdManagerRequest::loggable() const {
  Value v = AdRequest::loggable();
  v["customTargeting"] = optionalOf(customTargeting);
  v["hasPublisherProvidedID"] = publisherProvidedID.has_value();
  return v;
}

// Loads

void AdLoads::setAutomatic(bool automatic) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAutomatic = automatic;
}

bool AdLoads::isAutomatic() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gAutomatic;
}

// begin consumes scripted outcomes in order, one per load of any kind, at the moment the load
// starts.
void AdLoads::scriptNextLoad(AdLoadOutcome outcome) {
  std::lock_guard<std::mutex> lock(gMutex);
  gScripted.push_back(std::move(outcome));
}

size_t AdLoads::pendingCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gPending.size();
}

// The load is taken off the queue under the lock, so two concurrent calls never end the same load.
// An explicit outcome replaces the scripted one. The outcome's delayMs is not applied here: finish
// is simply posted to the main queue. Returns false and does nothing when no load is waiting.
bool AdLoads::completeNext(std::optional<AdLoadOutcome> outcome) {
  PendingLoad load;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gPending.empty()) return false;
    load = std::move(gPending.front());
    gPending.pop_front();
  }
  AdLoadOutcome ending = outcome ? *outcome : load.scripted;
  dispatch::Queue::main()->async([finish = std::move(load.finish), ending] { finish(ending); });
  return true;
}

// The scripted outcome is taken when the load begins, not when it ends, so scripts pair with loads
// in start order. With nothing scripted, the default AdLoadOutcome applies: a fill after 200 ms.
// finish is moved into the pending queue only when automatic outcomes are off; otherwise it is
// posted after delayMs, with negative delays treated as 0.
void AdLoads::begin(const std::string& kind, std::function<void(const AdLoadOutcome&)> finish) {
  AdLoadOutcome outcome;
  bool automatic;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gScripted.empty()) {
      outcome = std::move(gScripted.front());
      gScripted.pop_front();
    }
    automatic = gAutomatic;
    if (!automatic) gPending.push_back(PendingLoad{kind, std::move(finish), outcome});
  }
  if (!automatic) return;
  auto delay = std::chrono::milliseconds(std::max<long long>(0, outcome.delayMs));
  dispatch::Queue::main()->asyncAfter(delay, [finish = std::move(finish), outcome] { finish(outcome); });
}

// Pending loads are dropped without their finish ever running.
void AdLoads::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gAutomatic = true;
  gScripted.clear();
  gPending.clear();
}

// Start and configuration

MobileAds& MobileAds::sharedInstance() {
  // A function-local static, initialised once and thread-safely. All the SDK's state lives in the
  // file's globals, not in this instance.
  static MobileAds instance;
  return instance;
}

// Queues the completion. Only a call made while no start is pending schedules finishStart, and
// only when automatic outcomes are on; later calls join the same batch. A call after a finished
// start begins a new batch, so its completion also receives the statuses.
void MobileAds::startWithCompletionHandler(StartCompletion completion) {
  CallLog::shared().record("MobileAds.startWithCompletionHandler", {{"hasCompletion", completion != nullptr}});
  bool schedule;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStartCompletions.push_back(std::move(completion));
    schedule = !gStarting && gAutomatic;
    gStarting = true;
  }
  if (schedule) dispatch::Queue::main()->async(finishStart);
}

// finishStart re-checks gStarting, because the start may finish or be reset between this check and
// the posted run.
bool MobileAds::completeStart() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gStarting) return false;
  }
  dispatch::Queue::main()->async(finishStart);
  return true;
}

bool MobileAds::isStarted() const {
  std::lock_guard<std::mutex> lock(gMutex);
  // True from the moment a start is requested, not only after its completions have run.
  return gStarted || gStarting;
}

void MobileAds::setAdapterStatuses(std::vector<AdapterStatus> statuses) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdapterStatuses = std::move(statuses);
}

RequestConfiguration MobileAds::requestConfiguration() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return gConfiguration;
}

void MobileAds::setRequestConfiguration(RequestConfiguration configuration) {
  // Test devices are identifiers of people's devices: the log keeps only their number.
  Value logged{{"maxAdContentRating", configuration.maxAdContentRating ? Value(*configuration.maxAdContentRating) : Value()},
               {"tagForChildDirectedTreatment", configuration.tagForChildDirectedTreatment
                                                    ? Value(*configuration.tagForChildDirectedTreatment) : Value()},
               {"tagForUnderAgeOfConsent",
                configuration.tagForUnderAgeOfConsent ? Value(*configuration.tagForUnderAgeOfConsent) : Value()},
               {"testDeviceCount", configuration.testDeviceIdentifiers.size()}};
  CallLog::shared().record("MobileAds.setRequestConfiguration", std::move(logged));
  // The whole configuration replaces the previous one, so fields left unset are cleared rather
  // than kept.
  std::lock_guard<std::mutex> lock(gMutex);
  gConfiguration = std::move(configuration);
}

void MobileAds::presentAdInspectorFromViewControllerCompletionHandler(
    const std::shared_ptr<uikit::UIViewController>& presenter, InspectorCompletion completion) {
  CallLog::shared().record("MobileAds.presentAdInspector", {{"hasPresenter", presenter != nullptr}});
  // Failures reach the completion only through the main queue, never inside this call; without a
  // completion they are dropped.
  auto fail = [completion](long long code, const std::string& message) {
    if (completion)
      dispatch::Queue::main()->async([completion, code, message] { completion(makeAdError(code, message)); });
  };
  if (!presenter) return fail(AdErrorInvalidArgument, "The ad inspector needs a view controller to present from.");
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Only one inspector may be open at a time: while a controller is alive, a second request
    // fails with an internal error.
    if (gInspector.lock()) return fail(AdErrorInternalError, "The ad inspector is already open.");
  }
  auto inspector = std::make_shared<AdScreenController>("adInspector");
  if (!presenter->presentViewControllerAnimatedCompletion(inspector, true))
    return fail(AdErrorInternalError, "The ad inspector could not be presented.");
  // The inspector and its completion are recorded only after the presentation succeeds, so a
  // failed presentation leaves no open inspector behind.
  std::lock_guard<std::mutex> lock(gMutex);
  gInspector = inspector;
  gInspectorCompletion = std::move(completion);
}

// State is cleared under the lock before dismissing, so a second call returns false even before
// the dismissal ends. The completion runs inside the dismissal's completion, either with `code` as
// an SDK error or with no error.
bool MobileAds::closeAdInspector(std::optional<long long> code) {
  std::shared_ptr<AdScreenController> inspector;
  InspectorCompletion completion;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    inspector = gInspector.lock();
    if (!inspector) return false;
    gInspector.reset();
    completion = std::move(gInspectorCompletion);
  }
  inspector->dismissViewControllerAnimatedCompletion(true, [completion, code] {
    if (!completion) return;
    if (code)
      completion(makeAdError(*code, "The ad inspector closed with an error."));
    else
      completion(std::nullopt);
  });
  return true;
}

// Resets the loads, the ad on screen and the banners first, then the start, configuration and
// inspector state. Waiting start and inspector completions are dropped without being called.
void MobileAds::resetForNewProcess() {
  AdLoads::resetForNewProcess();
  FullScreenPresentingAd::resetForNewProcess();
  BannerView::resetForNewProcess();
  std::lock_guard<std::mutex> lock(gMutex);
  gStarted = gStarting = false;
  gStartCompletions.clear();
  gAdapterStatuses.clear();
  gConfiguration = RequestConfiguration{};
  gInspector.reset();
  gInspectorCompletion = nullptr;
}

}  // namespace sdk
