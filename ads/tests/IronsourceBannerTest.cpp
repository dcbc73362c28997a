/*
 * Tests the banner container view against a scripted mediation layer. Each test creates views
 * through the bridge, runs the fake clock through loads and the delayed visibility check, and then
 * checks where the one shared banner view ends up and which events reach the bundle. The fixture
 * listens for all six banner events before any test runs. Its helpers read the engine's recorded
 * events, count load calls in the shared call log and create views by tag. Order matters: without
 * the events delegate, no banner is created and no events are sent.
 */
#include <gtest/gtest.h>

#include "ads/IronsourceBanner.h"
#include "ads/tests/AdsFixture.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/MediationCommands.h"

namespace {

using ads_testing::AdsFixture;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using foundation::Value;

class IronsourceBannerTest : public AdsFixture {
 protected:
  // Listening for every banner event here means each test's bannerEvents() sees all that the
  // module emits, and draining the queue lets the registrations settle before the test body runs.
  IronsourceBannerTest() {
    for (auto& name : {"BANNER_LOADED", "BANNER_FAILED_TO_LOAD", "BANNER_CLICKED", "BANNER_PRESENTED", "BANNER_LEFT",
                       "BANNER_DISMISSED"})
      harness->listen("IronsourceBanner", name);
    runUntilIdle();
  }
  // A banner view of the bundle in the phone window's content view.
  std::shared_ptr<IronsourceBannerView> create(CGRect frame, int* tagOut = nullptr) {
    // The frame goes to the bridge as a four-number array of x, y, width and height. The returned
    // tag is how the bridge later finds or destroys the view, and the cast gives null if the tag
    // does not map to this view type.
    int tag = harness->bridge->createView("IronsourceBannerView",
                                          Value{{"frame", {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}}}, nullptr);
    if (tagOut) *tagOut = tag;
    return std::dynamic_pointer_cast<IronsourceBannerView>(harness->bridge->uiViewForTag(tag));
  }
  std::vector<std::pair<std::string, Value>> bannerEvents() {
    // Draining pending work first includes events emitted asynchronously; the list covers the
    // whole run, not only new events, which is why later assertions index into it from the first
    // event.
    runUntilIdle();
    std::vector<std::pair<std::string, Value>> out;
    for (auto& e : harness->engine().events)
      if (e.moduleName == "IronsourceBanner") out.emplace_back(e.eventName, e.body);
    return out;
  }
  void addEventsDelegate() { send("IronsourceBanner", "addEventsDelegate"); }
  void advance(int ms) { advanceBy(std::chrono::milliseconds(ms)); }
  // Matches by name prefix, so any loadBanner call recorded in the shared call log is counted.
  size_t loads() { return sdk::CallLog::shared().callsWithPrefix("AdMediation.loadBanner").size(); }
};

// Worked centre: the view's bounds are 300x100, so the banner sits at (150, 50) while keeping its
// own 320x50 size, wider than the view.
TEST_F(IronsourceBannerTest, ALoadedBannerAttachesCentredToTheVisibleView) {
  addEventsDelegate();
  int tag = 0;
  auto view = create({{20, 100}, {300, 100}}, &tag);
  ASSERT_TRUE(view);
  // Placed before the bundle's frame arrived: no size, so not visible yet.
  EXPECT_FALSE(view->active());
  // Draining the queue runs the queued load, so exactly one loadBanner call is made, asking for
  // the 320x50 banner size with a presenter.
  runUntilIdle();
  ASSERT_EQ(loads(), 1u);
  EXPECT_EQ(sdk::CallLog::shared().callsWithPrefix("AdMediation.loadBanner")[0].arguments,
            (Value{{"size", "BANNER"}, {"width", 320.0}, {"height", 50.0}, {"presenter", true}}));
  advance(200);  // loaded
  auto banner = IronsourceBanner::bannerView();
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->autoresizingMask(), 45u);
  EXPECT_EQ(bannerEvents(), (std::vector<std::pair<std::string, Value>>{{"BANNER_LOADED", nullptr}}));
  // "BannerLoaded" found the view inactive: nothing attached.
  EXPECT_EQ(banner->superview(), nullptr);
  EXPECT_FALSE(view->accessibilityLabel());
  // The 200 ms load plus these 400 ms add up to the 600 ms at which the view's single visibility
  // check runs.
  advance(400);  // the check 0.6 s after the move
  EXPECT_TRUE(view->active());
  EXPECT_EQ(banner->superview(), view);
  EXPECT_EQ(banner->center(), (CGPoint{150, 50}));
  EXPECT_EQ(banner->frame().size, (coregraphics::CGSize{320, 50}));  // its own size
  EXPECT_EQ(view->accessibilityLabel(), "bannerContainer");
  // The host command reports the container by tag together with the banner's centre and the label,
  // so this checks the same state from the command side.
  auto host = sdk::mediationCommands().plain.at("mediationBannerHost")(Value::array());
  EXPECT_EQ(host, (Value{{"tag", tag}, {"center", {{"x", 150.0}, {"y", 50.0}}}, {"label", "bannerContainer"}}));

  // Layout centres it again in shifted bounds; a resize keeps it centred by its mask.
  view->setBounds({{0, 20}, {300, 100}});
  view->setNeedsLayout();
  view->layoutIfNeeded();
  EXPECT_EQ(banner->center(), (CGPoint{150, 70}));
  view->setFrame({{20, 100}, {340, 140}});
  EXPECT_EQ(banner->center(), (CGPoint{170, 90}));

  // The user's side of the banner reaches the bundle.
  auto command = sdk::mediationCommands().plain.at("mediationBanner");
  // Each action answers true and emits one event in call order. With BANNER_LOADED still at index
  // 0, the list holds five.
  for (const char* action : {"click", "present", "dismiss", "leave"}) EXPECT_EQ(command(Value::array({action})), Value(true));
  auto all = bannerEvents();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].first, "BANNER_CLICKED");
  EXPECT_EQ(all[2].first, "BANNER_PRESENTED");
  EXPECT_EQ(all[3].first, "BANNER_DISMISSED");
  EXPECT_EQ(all[4].first, "BANNER_LEFT");
}

// Checks the static visibility rule on plain views. The view must be in a window, neither it nor
// any ancestor may be hidden, and it must overlap each superview's visible bounds with non-zero
// area, counting the bounds origin as scrolling.
TEST_F(IronsourceBannerTest, VisibleMeansInAWindowShownAndWithinEachSuperview) {
  auto phone = std::make_shared<uikit::UIWindow>(CGRect{{0, 0}, {400, 800}});
  auto container = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {400, 200}});
  auto view = std::make_shared<uikit::UIView>(CGRect{{50, 50}, {100, 50}});
  container->addSubview(view);
  EXPECT_FALSE(IronsourceBannerView::isVisible(view));  // no window
  phone->addSubview(container);
  struct Case {
    const char* title;
    std::function<void()> change;
    bool visible;
  };
  // Worked overlaps against the container's 0..400 width: x 400..500 touches only at the edge,
  // with zero-width overlap, so not visible, while 350..450 overlaps by 50. With a bounds origin y
  // of 150 the visible span is 150..350, which misses the view at 50..100. With an origin of 300
  // the span 300..500 contains a view at 400..450. The hidden window does not change the result.
  const std::vector<Case> cases = {
      {"inside", [] {}, true},
      {"the window hidden (not tested)", [&] { phone->setHidden(true); }, true},
      {"outside its superview", [&] { view->setFrame({{450, 50}, {100, 50}}); }, false},
      {"touching the edge only", [&] { view->setFrame({{400, 50}, {100, 50}}); }, false},
      {"partly inside", [&] { view->setFrame({{350, 50}, {100, 50}}); }, true},
      {"hidden itself", [&] { view->setHidden(true); }, false},
      {"a hidden ancestor", [&] { container->setHidden(true); }, false},
      {"the container outside the window", [&] { container->setFrame({{0, 900}, {400, 200}}); }, false},
      {"scrolled away by the bounds origin", [&] { container->setBounds({{0, 150}, {400, 200}}); }, false},
      {"scrolled into view", [&] {
         view->setFrame({{50, 400}, {100, 50}});
         container->setBounds({{0, 300}, {400, 200}});
       }, true},
  };
  // Each case starts from the same baseline, so a change made by an earlier case never leaks into
  // the next one.
  for (const Case& c : cases) {
    phone->setHidden(false);
    container->setHidden(false);
    view->setHidden(false);
    container->setFrame({{0, 0}, {400, 200}});
    container->setBounds({{0, 0}, {400, 200}});
    view->setFrame({{50, 50}, {100, 50}});
    c.change();
    EXPECT_EQ(IronsourceBannerView::isVisible(view), c.visible) << c.title;
  }
}

// The view starts at x 1000, outside the content view. 200 ms loads the banner, and the next 400
// ms reaches the one check, which finds the view invisible.
TEST_F(IronsourceBannerTest, AViewOffScreenLooksOnceMoreAndThenWaitsForItsNextMove) {
  addEventsDelegate();
  auto view = create({{1000, 100}, {300, 100}});  // outside the content view
  advance(200);
  ASSERT_TRUE(IronsourceBanner::bannerView());
  advance(400);
  EXPECT_FALSE(view->active());
  // Coming into view by its frame alone is not noticed: the one check is spent.
  view->setFrame({{20, 100}, {300, 100}});
  advance(5000);
  EXPECT_FALSE(view->active());
  EXPECT_EQ(IronsourceBanner::bannerView()->superview(), nullptr);
  // A move is: it attaches at once.
  window->rootViewController()->view()->addSubview(view);
  EXPECT_TRUE(view->active());
  EXPECT_EQ(IronsourceBanner::bannerView()->superview(), view);
  // The controller's appearance calls switch it too.
  view->viewController()->viewWillDisappear(false);
  EXPECT_FALSE(view->active());
  view->viewController()->viewWillAppear(false);
  EXPECT_TRUE(view->active());
  EXPECT_EQ(view->viewController()->view(), view);
}

// Each view requests its own load, so there are two loadBanner calls. Both checks pass and both
// attach the same banner view, so the later check wins. The centre is half of 390x80, which is
// (195, 40).
TEST_F(IronsourceBannerTest, OfTwoVisibleViewsTheOneThatAttachesLastHoldsTheBanner) {
  addEventsDelegate();
  auto first = create({{0, 100}, {390, 60}});
  auto second = create({{0, 300}, {390, 80}});
  advance(600);  // both loads, both checks
  EXPECT_EQ(loads(), 2u);
  auto banner = IronsourceBanner::bannerView();
  ASSERT_TRUE(banner && first->active() && second->active());
  EXPECT_EQ(banner->superview(), second);  // the second view's check came last
  EXPECT_EQ(banner->center(), (CGPoint{195, 40}));
  // The other view's layout leaves the banner where it is.
  first->setBounds({{0, 10}, {390, 60}});
  first->setNeedsLayout();
  first->layoutIfNeeded();
  EXPECT_EQ(banner->center(), (CGPoint{195, 40}));
  // A move attaches it to the first.
  window->rootViewController()->view()->addSubview(first);
  EXPECT_EQ(banner->superview(), first);
  EXPECT_TRUE(second->subviews().empty());
}

// Without the events delegate the view still turns active, but no banner view exists, nothing is
// attached or labelled, and no events are sent.
TEST_F(IronsourceBannerTest, WithoutTheEventsDelegateOrWithAFailedLoadNothingAttaches) {
  auto view = create({{20, 100}, {300, 100}});
  advance(600);
  EXPECT_TRUE(view->active());
  EXPECT_FALSE(IronsourceBanner::bannerView());
  EXPECT_TRUE(view->subviews().empty());
  EXPECT_FALSE(view->accessibilityLabel());
  EXPECT_TRUE(bannerEvents().empty());

  addEventsDelegate();
  addEventsDelegate();  // once, however often
  // The scripted failure applies to the next banner load, the one started by this create. The
  // single expected failure event also shows that registering the delegate twice does not double
  // the events.
  sdk::AdMediation::scriptNextLoad(sdk::MediationFormat::Banner, {.fail = true, .message = "No fill", .delayMs = 100});
  create({{20, 300}, {300, 100}});
  advance(600);
  EXPECT_EQ(bannerEvents(), (std::vector<std::pair<std::string, Value>>{
                                {"BANNER_FAILED_TO_LOAD", {{"errorCode", sdk::MediationErrorLoadFailed}, {"message", "No fill"}}}}));
  EXPECT_FALSE(IronsourceBanner::bannerView());
}

TEST_F(IronsourceBannerTest, AReleasedViewStopsObservingAndLoadsNothing) {
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  // Counts are compared with the starting value because other views may already observe the same
  // notification.
  const size_t before = center.observerCount(kBannerLoadedNotification);
  int tag = 0;
  std::weak_ptr<IronsourceBannerView> weak = create({{20, 100}, {300, 100}}, &tag);
  EXPECT_EQ(center.observerCount(kBannerLoadedNotification), before + 1);
  harness->bridge->destroyView(tag);
  EXPECT_TRUE(weak.expired());  // its controller, its queued load and its check do not keep it
  EXPECT_EQ(center.observerCount(kBannerLoadedNotification), before);
  advance(1000);
  // Once the view is gone, its queued load and check find nothing, so no load call is ever made.
  EXPECT_EQ(loads(), 0u);
}

}  // namespace
