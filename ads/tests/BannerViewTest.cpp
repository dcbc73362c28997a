/*
 * Drives the banner view component through the runtime harness the way the bundle would. A view is
 * created from props, then updated and destroyed by tag, and each native event it sends lands in
 * `received` through the creation callback. The fixture turns automatic load outcomes off, so each
 * test finishes loads itself with sdk::AdLoads::completeNext and can check what is sent before and
 * after a load. `take` runs the loop and drains the events, so each expectation sees only what
 * happened since the last drain. The cases cover size and load reports, replacing a banner on a
 * prop change, bad or oversized props, manual impressions, and a tap screen that outlives its
 * view.
 */
#include <gtest/gtest.h>

#include "ads/RNGoogleMobileAdsBannerComponent.h"
#include "ads/tests/AdsFixture.h"
#include <cmath>

#include "platform/foundation/Value.h"
#include "platform/sdk/AdCommands.h"
#include "platform/sdk/BannerView.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;

class BannerViewTest : public AdsFixture {
 protected:
  // Adds onNativeEvent so the component has a callback to send through; the test without it shows
  // that nothing arrives otherwise. The callback also checks that every event uses that one name.
  int create(const Value& props) {
    Value all = props;
    all["onNativeEvent"] = true;
    int tag = harness->bridge->createView("RNGoogleMobileAdsBannerView", all,
                                          [this](const std::string& name, const Value& body) {
                                            EXPECT_EQ(name, "onNativeEvent");
                                            received.push_back(body);
                                          });
    EXPECT_GT(tag, 0);
    return tag;
  }
  // Null when the tag names no view or a view of another type; after destroyView the same tag
  // gives null, which the screen test relies on.
  std::shared_ptr<RNGoogleMobileAdsBannerComponent> component(int tag) {
    return std::dynamic_pointer_cast<RNGoogleMobileAdsBannerComponent>(harness->bridge->uiViewForTag(tag));
  }
  // Runs the loop first so events queued by the last step arrive; the clear makes the moved-from
  // vector certainly empty, since a move leaves it only in a valid state.
  std::vector<Value> take() {
    runUntilIdle();
    auto out = std::move(received);
    received.clear();
    return out;
  }
  // The smallest complete prop set; "request" is JSON text rather than an object, which is why its
  // malformed forms are tested as strings.
  static Value full(const std::string& unit = "ca-unit", Value sizes = Value::array({"BANNER"})) {
    return Value{{"unitId", unit}, {"sizes", sizes}, {"request", "{}"}, {"manualImpressionsEnabled", false}};
  }
  std::vector<Value> received;
};

TEST_F(BannerViewTest, ABatchMakesOneBannerThatReportsItsSizeThenItsLoad) {
  int tag = create(full());
  auto view = component(tag);
  ASSERT_TRUE(view && view->banner());
  EXPECT_EQ(view->superview(), window->rootViewController()->view());  // placed in the phone window
  EXPECT_EQ(sdk::BannerView::liveBanners().size(), 1u);
  // The size is reported as soon as the banner exists, before any load: BANNER gives 320 by 50.
  EXPECT_EQ(take(), std::vector<Value>{Value({{"type", "onSizeChange"}, {"width", 320.0}, {"height", 50.0}})});
  // Nothing loads until the test finishes the pending load; the load report repeats the size.
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  EXPECT_EQ(take(), std::vector<Value>{Value({{"type", "onAdLoaded"}, {"width", 320.0}, {"height", 50.0}})});

  // A tap opens a screen over the root controller; closing it reports too.
  EXPECT_TRUE(view->banner()->userTap());
  // Estimated precision arrives as the number 1 in the onPaid event checked below.
  view->banner()->reportPaid(sdk::AdValue{0.5, sdk::AdValuePrecision::Estimated, "USD"});
  runUntilIdle();
  // The open screen is now the top controller over the phone window's root.
  EXPECT_TRUE(std::dynamic_pointer_cast<sdk::AdScreenController>(topController()));
  EXPECT_TRUE(view->banner()->userClose());
  EXPECT_EQ(take(), (std::vector<Value>{{{"type", "onAdOpened"}},
                                        {{"type", "onPaid"}, {"value", 0.5}, {"precision", 1}, {"currency", "USD"}},
                                        {{"type", "onAdClosed"}}}));

  // Only the unit id changes: the old banner goes, a new one loads with the same size.
  auto old = view->banner();
  std::weak_ptr<sdk::BannerView> weakOld = old;
  // A batch carrying only unitId; the other props stay as first created, so the new banner keeps
  // the BANNER size.
  harness->bridge->updateView(tag, Value{{"unitId", "ca-other"}});
  EXPECT_NE(view->banner(), old);
  EXPECT_EQ(old->superview(), nullptr);
  EXPECT_EQ(view->banner()->adUnitID, "ca-other");
  // With the test's own reference dropped, the expired weak pointer shows that nothing else kept
  // the old banner.
  old.reset();
  EXPECT_TRUE(weakOld.expired());
  // SDK error code 2 is reported as "network-error" with the SDK's message, after the new banner's
  // size report.
  ASSERT_TRUE(sdk::AdLoads::completeNext(sdk::AdLoadOutcome{.fail = true, .code = 2, .message = "offline"}));
  EXPECT_EQ(take(), (std::vector<Value>{{{"type", "onSizeChange"}, {"width", 320.0}, {"height", 50.0}},
                                        {{"type", "onAdFailedToLoad"}, {"code", "network-error"}, {"message", "offline"}}}));
}

// Each case leaves out or spoils one prop: no banner is made, no load is requested and no event is
// sent.
TEST_F(BannerViewTest, IncompleteOrBadPropertiesMakeNoBanner) {
  struct Case {
    const char* title;
    Value props;
  };
  const std::vector<Case> cases = {
      {"no unit id", {{"sizes", {"BANNER"}}, {"request", "{}"}, {"manualImpressionsEnabled", false}}},
      {"empty sizes", full("u", Value::array())},
      {"sizes that are not a list", full("u", "BANNER")},
      {"request that is not JSON", {{"unitId", "u"}, {"sizes", {"BANNER"}}, {"request", "{nope"}, {"manualImpressionsEnabled", false}}},
      {"request that is not an object", {{"unitId", "u"}, {"sizes", {"BANNER"}}, {"request", "[1]"}, {"manualImpressionsEnabled", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The log is cleared per case, so the check after the loop sees only the last case, the "[1]"
    // request that parses but is not an object.
    logs->clear();
    int tag = create(c.props);
    EXPECT_FALSE(component(tag)->banner());
    EXPECT_FALSE(component(tag)->requested());
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(sdk::AdLoads::pendingCount(), 0u);
    // Each view is destroyed so the next case starts without leftover views.
    harness->bridge->destroyView(tag);
  }
  EXPECT_TRUE(logs->contains("Error parsing JSON: "));
}

// A batch whose request fails to parse leaves the current banner in place and marks the component
// unrequested; the next valid batch makes the replacement.
TEST_F(BannerViewTest, AnIncompleteBatchKeepsTheBannerAndTheNextOneReplacesIt) {
  int tag = create(full());
  auto first = component(tag)->banner();
  take();
  harness->bridge->updateView(tag, Value{{"request", "not json"}});
  EXPECT_FALSE(component(tag)->requested());
  EXPECT_EQ(component(tag)->banner(), first);  // still in place
  harness->bridge->updateView(tag, Value{{"request", R"({"keywords":["music"]})"}});
  EXPECT_NE(component(tag)->banner(), first);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(component(tag)->subviews().size(), 1u);  // never two banners
  // The first banner's load, still pending, ends after it was replaced: it sends nothing.
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  // The single event is the replacement's size report; the first banner's finished load adds
  // nothing.
  auto events = take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "onSizeChange");
  // Finishing the replacement's load gives its one load report.
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  EXPECT_EQ(take().size(), 1u);
}

// This unit id with manual impressions on yields the manager banner type; each listed size becomes
// a valid size, in the given order.
TEST_F(BannerViewTest, AdManagerBannersHaveValidSizesAppEventsAndManualImpressions) {
  int tag = create(Value{{"unitId", "/6499/example"}, {"sizes", {"BANNER", "MEDIUM_RECTANGLE"}},
                         {"request", "{}"}, {"manualImpressionsEnabled", true}});
  auto managed = std::dynamic_pointer_cast<sdk::AdManagerBannerView>(component(tag)->banner());
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->validAdSizes, (std::vector<sdk::AdSize>{sdk::AdSizeBanner, sdk::AdSizeMediumRectangle}));
  EXPECT_TRUE(managed->enableManualImpressions);
  // Loaded as a medium rectangle: onSizeChange still reports the first size, 320 by 50, and only
  // onAdLoaded carries the loaded 300 by 250.
  ASSERT_TRUE(sdk::AdLoads::completeNext(sdk::AdLoadOutcome{.size = sdk::AdSizeMediumRectangle}));
  EXPECT_EQ(take(), (std::vector<Value>{{{"type", "onSizeChange"}, {"width", 320.0}, {"height", 50.0}},
                                        {{"type", "onAdLoaded"}, {"width", 300.0}, {"height", 250.0}}}));
  // An app event without data is sent with data as an empty string.
  managed->receiveAppEvent("color", std::nullopt);
  EXPECT_EQ(take(), std::vector<Value>{Value({{"type", "onAppEvent"}, {"name", "color"}, {"data", ""}})});

  // The command takes the view's tag and records one impression on that banner.
  send("RNGoogleMobileAdsBannerViewManager", "recordManualImpression", Value::array({tag}));
  EXPECT_EQ(managed->manualImpressionCount(), 1);
  // A plain banner ignores it; an unknown tag is logged.
  int plain = create(full());
  send("RNGoogleMobileAdsBannerViewManager", "recordManualImpression", Value::array({plain}));
  // The plain banner's tag is found, so no lookup error appears.
  EXPECT_FALSE(logs->contains("Cannot find NativeView"));
  send("RNGoogleMobileAdsBannerViewManager", "recordManualImpression", Value::array({999}));
  EXPECT_TRUE(logs->contains("Cannot find NativeView with tag #999"));
}

// The view is created without the onNativeEvent prop, so although a callback is passed, the
// finished load sends nothing.
TEST_F(BannerViewTest, WithoutACallbackNothingIsSentAndAReleasedBannerSendsNothing) {
  int tag = harness->bridge->createView("RNGoogleMobileAdsBannerView", full(),
                                        [this](const std::string&, const Value& body) { received.push_back(body); });
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  EXPECT_TRUE(take().empty());
  // Turning the callback on changes no banner prop, so no new banner or size report follows.
  harness->bridge->updateView(tag, Value{{"onNativeEvent", true}});
  EXPECT_TRUE(take().empty());  // the callback alone is no change
  // A unit id change makes a new banner with a pending load; take discards its events.
  harness->bridge->updateView(tag, Value{{"unitId", "again"}});
  take();
  harness->bridge->destroyView(tag);
  runUntilIdle();
  // Destroying the view releases every live banner, so the load finished next has nobody to report
  // to.
  EXPECT_TRUE(sdk::BannerView::liveBanners().empty());
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  EXPECT_TRUE(take().empty());
}

// Request texts are read with the bridge's nesting limit; a refusal is logged by
// kind and byte only, and the host goes on.
TEST_F(BannerViewTest, RequestTextsPastTheLimitOrMalformedAreLoggedWithoutTheirContent) {
  // Nests depth-1 arrays under customTargeting; with the object's own level the total nesting is
  // exactly depth: depth 3 gives {"customTargeting":[[]]}.
  auto nested = [](std::size_t depth) {
    return "{\"customTargeting\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    const char* title;
    std::string request;
    std::string logged;  // empty: a banner is made
  };
  // The reported byte is one past the index of the bracket that opens level 257: 274 after the
  // 19-byte prefix, 256 for bare brackets; the cut text is 42 bytes, so its end is reported as
  // byte 43.
  const std::vector<Case> cases = {
      {"at the limit", nested(foundation::kMaxValueNesting), ""},
      {"one level more", nested(foundation::kMaxValueNesting + 1),
       "Error parsing JSON: nested deeper than 256 levels at byte 275"},
      {"a million deep", std::string(1000000, '[') + std::string(1000000, ']'),
       "Error parsing JSON: nested deeper than 256 levels at byte 257"},
      {"cut inside an id", R"({"publisherProvidedId": "ppid-made-up-0042)", "Error parsing JSON: not valid JSON at byte 43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    logs->clear();
    Value props = full();
    props["request"] = c.request;
    int tag = create(props);
    EXPECT_EQ(static_cast<bool>(component(tag)->banner()), c.logged.empty());
    if (!c.logged.empty()) {
      // The refusal is the only log line for that request.
      EXPECT_EQ(logs->lines(), std::vector<std::string>{c.logged});
    }
    // The ppid text never reaches the log, whatever the outcome.
    EXPECT_FALSE(logs->contains("ppid-made-up"));
    harness->bridge->destroyView(tag);
    take();
  }
  // 50,000 digits and "x50": the width saturates, the host goes on.
  int tag = create(full("ca-unit", Value::array({std::string(50000, '9') + "x50"})));
  ASSERT_TRUE(component(tag)->banner());
  EXPECT_EQ(component(tag)->banner()->adSize(), (sdk::AdSize{2147483647, 50}));
}

// Whole-valued numbers, integer or double, find the banner; anything else is logged with its own
// text and records nothing.
TEST_F(BannerViewTest, ManualImpressionTagsAreWholeNumbersAndAnUnknownOneIsAnError) {
  int tag = create(Value{{"unitId", "/6499/example"}, {"sizes", {"BANNER"}}, {"request", "{}"},
                         {"manualImpressionsEnabled", true}});
  auto managed = std::dynamic_pointer_cast<sdk::AdManagerBannerView>(component(tag)->banner());
  ASSERT_TRUE(managed && sdk::AdLoads::completeNext());
  runUntilIdle();
  struct Case {
    Value tag;
    std::string logged;  // empty: recorded on the banner of `tag`
  };
  const std::vector<Case> cases = {
      {tag, ""},
      {static_cast<double>(tag), ""},
      {tag + 4294967296.0, "[error] Cannot find NativeView with tag #" + std::to_string(tag + 4294967296ll)},
      {1e300, "[error] Cannot find NativeView with tag #1e+300"},
      {std::nan(""), "[error] Cannot find NativeView with tag #NaN"},
      {tag + 0.5, "[error] Cannot find NativeView with tag #" + std::to_string(tag) + ".5"},
      {"x", "[error] Cannot find NativeView with tag #x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag.dump());
    logs->clear();
    int before = managed->manualImpressionCount();
    send("RNGoogleMobileAdsBannerViewManager", "recordManualImpression", Value::array({c.tag}));
    // Exactly one impression per accepted tag, none for a refused one.
    EXPECT_EQ(managed->manualImpressionCount(), before + (c.logged.empty() ? 1 : 0));
    if (c.logged.empty()) EXPECT_TRUE(logs->lines().empty());
    else EXPECT_EQ(logs->lines(), std::vector<std::string>{c.logged});
  }
}

// The screen a tap opened stays closable when the element leaves the layout.
TEST_F(BannerViewTest, ABannerScreenOutlivesItsViewUntilTheUserClosesIt) {
  int tag = create(full());
  ASSERT_TRUE(sdk::AdLoads::completeNext());
  runUntilIdle();
  // Held weakly so the test itself does not keep the banner alive.
  std::weak_ptr<sdk::BannerView> banner = component(tag)->banner();
  ASSERT_TRUE(banner.lock()->userTap());
  take();
  harness->bridge->destroyView(tag);
  runUntilIdle();
  EXPECT_FALSE(component(tag));
  ASSERT_FALSE(banner.expired());  // held by its open screen
  EXPECT_TRUE(std::dynamic_pointer_cast<sdk::AdScreenController>(topController()));
  // The commands find views through the bridge's tag lookup; adScreen reports the open screen's
  // kind.
  auto commands = sdk::adCommands([this](int t) { return harness->bridge->uiViewForTag(t); });
  EXPECT_EQ(commands.at("adScreen")(Value::array()), (Value{{"kind", "bannerScreen"}}));
  // adClose answers true when it closed a screen.
  EXPECT_EQ(commands.at("adClose")(Value::array()), Value(true));
  runUntilIdle();
  EXPECT_EQ(topController(), window->rootViewController());
  // Closing the screen dropped the last owner of the banner.
  EXPECT_TRUE(banner.expired());
  EXPECT_TRUE(take().empty());  // its view is gone: nobody to tell
  // With no screen open, adClose answers false.
  EXPECT_EQ(commands.at("adClose")(Value::array()), Value(false));
}

}  // namespace
