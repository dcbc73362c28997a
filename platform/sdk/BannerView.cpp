/*
 * Tracks every BannerView in a mutex-guarded list of raw pointers, added by the constructor and
 * removed by the destructor, and hands them out as shared pointers only while someone still owns
 * them. A load passes a callback to AdLoads::begin; the callback resizes the view to the served
 * size and tells the weak delegate. A tap presents a BannerScreenController holding a strong
 * reference to the banner, and a close dismisses it. The banner's screen_ field alone marks a
 * screen as open.
 */
#include "platform/sdk/BannerView.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gBannersMutex;
std::vector<BannerView*> gBanners;

coregraphics::CGRect frameOf(AdSize size) { return {{0, 0}, {size.width, size.height}}; }

// The screen a tapped banner opens owns its banner until the user closes it:
// the view that showed the banner may be gone by then.
class BannerScreenController : public AdScreenController {
 public:
  explicit BannerScreenController(std::shared_ptr<BannerView> banner)
      : AdScreenController("bannerScreen"), banner(std::move(banner)) {}
  std::shared_ptr<BannerView> banner;
};

// A served size: inline adaptive ads settle at a medium rectangle's height, fluid at a banner's.
AdSize served(AdSize size) {
  // For example, an inline adaptive request 360 wide is served as 360x250, while a fluid request
  // is always served as 320x50 whatever width it asked for.
  if (size.flag == AdSize::InlineAdaptive) return AdSize{size.width, 250, size.flag};
  if (size.flag == AdSize::Fluid) return AdSize{320, 50, size.flag};
  return size;
}
}  // namespace

BannerView::BannerView(AdSize adSize) : uikit::UIView(frameOf(adSize)), adSize_(adSize) {
  std::lock_guard<std::mutex> lock(gBannersMutex);
  gBanners.push_back(this);
}

BannerView::~BannerView() {
  std::lock_guard<std::mutex> lock(gBannersMutex);
  gBanners.erase(std::remove(gBanners.begin(), gBanners.end(), this), gBanners.end());
}

std::vector<std::shared_ptr<BannerView>> BannerView::liveBanners() {
  std::lock_guard<std::mutex> lock(gBannersMutex);
  std::vector<std::shared_ptr<BannerView>> out;
  for (auto* banner : gBanners)
    if (auto strong = std::static_pointer_cast<BannerView>(banner->weak_from_this().lock())) out.push_back(strong);
  return out;
}

void BannerView::loadRequest(const AdRequest& request) {
  CallLog::shared().record("MobileAds.banner.load", {{"adUnitID", adUnitID},
                                                     {"adSize", adSize_.description()},
                                                     {"adManager", isAdManagerBanner()},
                                                     {"request", request.loggable()}});
  // Bumping the generation makes the callback of any earlier pending load return early, so only
  // the latest load resizes the view or calls the delegate.
  int generation = ++generation_;
  // shared_from_this needs the banner to be owned by a shared_ptr; the callback keeps it only
  // weakly, so a banner released before its load ends gets no callback.
  std::weak_ptr<BannerView> weak = std::static_pointer_cast<BannerView>(shared_from_this());
  AdLoads::begin("banner", [weak, generation](const AdLoadOutcome& outcome) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    if (outcome.fail) {
      if (auto d = self->delegate.lock()) d->bannerViewDidFailToReceiveAdWithError(*self, makeAdError(outcome.code, outcome.message));
      return;
    }
    auto sizes = self->servableSizes();
    // A scripted size wins; otherwise the first servable size goes through served(), e.g. an
    // ad-manager banner with valid sizes {300x250, 320x50} is served at 300x250.
    AdSize size = outcome.size ? *outcome.size : served(sizes.empty() ? self->adSize_ : sizes.front());
    auto frame = self->frame();
    // Only the size changes; the frame's origin is kept.
    frame.size = {size.width, size.height};
    self->setFrame(frame);
    self->hasAd_ = true;
    if (auto d = self->delegate.lock()) d->bannerViewDidReceiveAd(*self);
    // Each filled load reports the ad first and then its impression, looking up the weak delegate
    // again for each.
    if (auto d = self->delegate.lock()) d->bannerViewDidRecordImpression(*self);
  });
}

bool BannerView::userTap() {
  auto presenter = rootViewController.lock();
  // A banner whose screen is already open refuses a second tap.
  if (!hasAd_ || !presenter || screen_) return false;
  auto self = std::static_pointer_cast<BannerView>(shared_from_this());
  auto screen = std::make_shared<BannerScreenController>(self);
  // screen_ is set only after the presentation succeeds, so a refused presentation leaves the
  // banner tappable and nothing is logged.
  if (!presenter->presentViewControllerAnimatedCompletion(screen, true)) return false;
  screen_ = screen;
  CallLog::shared().record("MobileAds.banner.click", {{"adUnitID", adUnitID}});
  std::weak_ptr<BannerView> weak = self;
  dispatch::Queue::main()->async([weak] {
    if (auto banner = weak.lock())
      if (auto d = banner->delegate.lock()) d->bannerViewWillPresentScreen(*banner);
  });
  return true;
}

bool BannerView::userClose() {
  if (!screen_) return false;
  auto self = std::static_pointer_cast<BannerView>(shared_from_this());
  // Moving out of screen_ marks the screen closed at once, so isScreenOpen() is already false
  // inside the will-dismiss callback.
  auto screen = std::static_pointer_cast<BannerScreenController>(std::move(screen_));
  if (auto d = delegate.lock()) d->bannerViewWillDismissScreen(*this);
  bool dismissed = screen->dismissViewControllerAnimatedCompletion(true, [screen] {
    // Taking the banner out of the controller drops the hold the screen had on it, so the banner
    // can be freed after this callback.
    auto banner = std::move(screen->banner);
    if (banner)
      if (auto d = banner->delegate.lock()) d->bannerViewDidDismissScreen(*banner);
  });
  if (!dismissed) screen->banner.reset();  // already taken off screen by someone else
  return true;
}

std::shared_ptr<BannerView> BannerView::bannerWithOpenScreen() {
  for (auto& banner : liveBanners())
    if (banner->isScreenOpen()) return banner;
  return nullptr;
}

void BannerView::resetForNewProcess() {
  for (auto& banner : liveBanners())
    if (auto screen = std::static_pointer_cast<BannerScreenController>(std::move(banner->screen_))) screen->banner.reset();
}

void BannerView::reportPaid(const AdValue& value) {
  std::weak_ptr<BannerView> weak = std::static_pointer_cast<BannerView>(shared_from_this());
  dispatch::Queue::main()->async([weak, value] {
    if (auto banner = weak.lock())
      if (banner->paidEventHandler) banner->paidEventHandler(value);
  });
}

std::vector<AdSize> AdManagerBannerView::servableSizes() const {
  // An ad-manager banner with no valid sizes is served at its own size.
  return validAdSizes.empty() ? std::vector<AdSize>{adSize()} : validAdSizes;
}

void AdManagerBannerView::recordImpression() {
  CallLog::shared().record("MobileAds.banner.recordImpression", {{"adUnitID", adUnitID}});
  // The call is logged even when it is not counted.
  if (enableManualImpressions && hasAd()) ++manualImpressions_;
}

bool AdManagerBannerView::receiveAppEvent(const std::string& name, const std::optional<std::string>& info) {
  std::weak_ptr<AdManagerBannerView> weak = std::static_pointer_cast<AdManagerBannerView>(shared_from_this());
  dispatch::Queue::main()->async([weak, name, info] {
    if (auto banner = weak.lock())
      if (auto d = banner->appEventDelegate.lock()) d->adDidReceiveAppEventWithInfo(name, info);
  });
  // The event is delivered later on the main queue to whatever app-event delegate is set by then;
  // the true result only says the event was taken.
  return true;
}

}  // namespace sdk
