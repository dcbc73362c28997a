/*
 * Passes the ad-mediation SDK's banner callbacks to scripts as events, and shows the one loaded
 * banner inside container views. After addEventsDelegate, the module is the SDK's banner delegate.
 * On a load it stores the banner in a process-wide slot guarded by a mutex, on the main queue, and
 * then posts a notification. Each container view queues a banner load when it is made. It attaches
 * the stored banner when it is visible: at once, after one delayed recheck, or when the load
 * notification arrives while it is active. A view has one superview, so attaching moves the banner
 * out of whichever container held it.
 */
#include "ads/IronsourceBanner.h"

#include <chrono>

#include "ads/IronsourceModules.h"
#include "platform/coregraphics/CGRectIntersection.h"
#include "platform/dispatch/Queue.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(IronsourceBanner, "", false);
QUORVI_EXPORT_MODULE(IronsourceBannerViewManager, "", true);

namespace {
// Keeps the banner centred when its container resizes: all four margins flexible.
constexpr uikit::UIViewAutoresizing kCentredMask =
    uikit::UIViewAutoresizingFlexibleLeftMargin | uikit::UIViewAutoresizingFlexibleRightMargin |
    uikit::UIViewAutoresizingFlexibleTopMargin | uikit::UIViewAutoresizingFlexibleBottomMargin;
// A view that was not visible looks once more after this long.
constexpr auto kRecheckDelay = std::chrono::milliseconds(600);
const sdk::MediationBannerSize kBannerSize{"BANNER", 320, 50};

// Guards only the swap of the pointer; the view it points to is used on the main queue.
std::mutex gBannerMutex;
std::shared_ptr<uikit::UIView> gBannerView;

// For a 320 by 50 rect at the origin, this gives (160, 25).
coregraphics::CGPoint middleOf(const coregraphics::CGRect& rect) {
  return {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}
}  // namespace

// The module

IronsourceBanner::IronsourceBanner() {
  exportMethod("addEventsDelegate", [this](const foundation::Value&, const std::vector<runtime::Callback>&) {
    // The cast gives this module's MediationBannerDelegate side, which is the side the SDK calls
    // back.
    sdk::AdMediation::setBannerDelegate(std::dynamic_pointer_cast<sdk::MediationBannerDelegate>(shared_from_this()));
  });
}

std::vector<std::string> IronsourceBanner::supportedEvents() {
  return {"BANNER_LOADED", "BANNER_FAILED_TO_LOAD", "BANNER_CLICKED", "BANNER_PRESENTED", "BANNER_LEFT", "BANNER_DISMISSED"};
}

std::shared_ptr<uikit::UIView> IronsourceBanner::bannerView() {
  std::lock_guard<std::mutex> lock(gBannerMutex);
  return gBannerView;
}

void IronsourceBanner::setBannerView(std::shared_ptr<uikit::UIView> view) {
  std::lock_guard<std::mutex> lock(gBannerMutex);
  gBannerView = std::move(view);
}

// Clears the slot so that a new process starts with no banner.
void IronsourceBanner::resetForNewProcess() { setBannerView(nullptr); }

void IronsourceBanner::bannerDidLoad(const std::shared_ptr<uikit::UIView>& view) {
  if (!view) return;
  // The SDK calls back on its own queue; the banner is a view, so it is touched on the main queue only.
  std::weak_ptr<NativeModule> weakSelf = shared_from_this();
  dispatch::Queue::main()->async([weakSelf, view] {
    view->setAutoresizingMask(kCentredMask);
    setBannerView(view);
    // The module is held weakly, so if it is gone only the event is skipped; the slot and the
    // notification are still updated.
    if (auto self = std::static_pointer_cast<IronsourceBanner>(weakSelf.lock())) self->sendEventWithName("BANNER_LOADED", nullptr);
    // Posted after the slot is set, so observers that call attach find the new banner.
    foundation::NSNotificationCenter::defaultCenter().postNotificationName(kBannerLoadedNotification);
  });
}

void IronsourceBanner::bannerDidFailToLoadWithError(const foundation::NSError& error) {
  sendEventWithName("BANNER_FAILED_TO_LOAD", ironsource::errorBody(error));
}

// The controller

void IronsourceBannerViewController::viewWillAppear(bool animated) {
  uikit::UIViewController::viewWillAppear(animated);
  if (auto d = delegate.lock()) d->viewWillAppear();
}

void IronsourceBannerViewController::viewWillDisappear(bool animated) {
  uikit::UIViewController::viewWillDisappear(animated);
  if (auto d = delegate.lock()) d->viewWillDisappear();
}

// The view

std::shared_ptr<IronsourceBannerView> IronsourceBannerView::create() {
  std::shared_ptr<IronsourceBannerView> view(new IronsourceBannerView());
  std::weak_ptr<IronsourceBannerView> weak = view;
  view->viewController_ = std::make_shared<IronsourceBannerViewController>();
  // The controller shows this view without owning it, because the view owns the controller.
  view->viewController_->setUnownedView(view);
  view->viewController_->delegate = weak;
  view->observer_ = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
      kBannerLoadedNotification, nullptr, nullptr, [weak](const foundation::NSNotification&) {
        auto self = weak.lock();
        // Only an active view attaches on a load; other views pick the banner up when activate
        // next finds them visible.
        if (self && self->active_) self->attach();
      });
  // The load runs on the main queue after create returns, and it is skipped if the view is gone by
  // then.
  dispatch::Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->lock_);
    sdk::AdMediation::loadBannerWithViewController(self->viewController_, kBannerSize);
  });
  return view;
}

IronsourceBannerView::~IronsourceBannerView() {
  // Removes the observer so that later loads no longer call into this view.
  foundation::NSNotificationCenter::defaultCenter().removeObserver(observer_);
  active_ = false;
}

bool IronsourceBannerView::isVisible(const std::shared_ptr<uikit::UIView>& view) {
  if (!view || !view->window()) return false;
  // Bounded: a tree is never deeper than this on screen.
  int depth = 0;
  // Walks up from the view, and reaching a view with no superview means visible; that topmost view
  // is not tested itself. A child at x 400 in a parent 320 wide fails the intersection test. After
  // 256 levels without reaching the top, the view counts as not visible.
  for (auto current = view; depth < 256; ++depth) {
    auto parent = current->superview();
    if (!parent) return true;
    if (current->isHidden() || !coregraphics::CGRectIntersectsRect(current->frame(), parent->bounds())) return false;
    current = parent;
  }
  return false;
}

void IronsourceBannerView::didMoveToWindow() {
  uikit::UIView::didMoveToWindow();
  activate();
}

void IronsourceBannerView::didMoveToSuperview() {
  uikit::UIView::didMoveToSuperview();
  activate();
}

void IronsourceBannerView::activate() {
  auto self = std::static_pointer_cast<IronsourceBannerView>(shared_from_this());
  active_ = isVisible(self);
  if (active_) return attach();
  // Once more a little later (after the bundle's layout, say); that check schedules nothing.
  std::weak_ptr<IronsourceBannerView> weak = self;
  // The delayed check sets active_ and calls attach, not activate, so a view that is still hidden
  // schedules no further check.
  dispatch::Queue::main()->asyncAfter(kRecheckDelay, [weak] {
    auto view = weak.lock();
    if (!view) return;
    view->active_ = isVisible(view);
    if (view->active_) view->attach();
  });
}

void IronsourceBannerView::attach() {
  auto banner = IronsourceBanner::bannerView();
  if (!banner) return;
  // addSubview takes the banner out of any other container, which is how the banner moves between
  // views.
  addSubview(banner);
  banner->setAutoresizingMask(kCentredMask);
  banner->setCenter(middleOf(bounds()));
  setAccessibilityLabel(std::string("bannerContainer"));
}

void IronsourceBannerView::layoutSubviews() {
  uikit::UIView::layoutSubviews();
  // The banner is recentred only while this view is active and still its superview; otherwise it
  // is left where another container placed it.
  auto banner = IronsourceBanner::bannerView();
  // Only a banner that lies here: another view may hold it now.
  if (active_ && banner && banner->superview().get() == this) banner->setCenter(middleOf(bounds()));
}

// The manager

std::shared_ptr<void> IronsourceBannerViewManager::createView(runtime::ViewEventSink) {
  // Returns the view type-erased; uiView below casts it back to IronsourceBannerView.
  return IronsourceBannerView::create();
}

std::shared_ptr<uikit::UIView> IronsourceBannerViewManager::uiView(const std::shared_ptr<void>& view) {
  return std::static_pointer_cast<IronsourceBannerView>(view);
}
