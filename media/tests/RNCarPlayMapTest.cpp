// The map side: trips and their previews, navigation sessions and maneuvers,
// map configuration and buttons, panning, navigation alerts and points of interest.
#include <gmock/gmock.h>

#include "media/tests/RNCarPlayFixture.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "runtime/RootView.h"

namespace {

using namespace carplay_testing;
using carplay::CPMapTemplate;
using ::testing::ElementsAre;
using Colour = std::array<std::uint8_t, 4>;

// Builds the location object that origins, destinations and points of interest are read from: a
// latitude, a longitude and a display name.
Value place(double latitude, double longitude, const char* name) {
  return Value{{"latitude", latitude}, {"longitude", longitude}, {"name", name}};
}

// Map fixture. Each asset written here gets its own solid colour, so later checks can tell which
// image was used by reading its centre pixel with centre(): "Arrow" is white and "Focus" is green.
class RNCarPlayMapTest : public CarPlayFixture {
 protected:
  RNCarPlayMapTest() {
    writeAsset("Arrow", kWhite);
    writeAsset("Focus", kGreen);
  }
  // Sets "type" to "map" on the given config, overwriting any type the caller passed, and then
  // creates the template through the bridge. It returns the stored template as a CPMapTemplate,
  // and the tests assert on that result before using it.
  std::shared_ptr<CPMapTemplate> createMap(const std::string& id, Value config = Value::object()) {
    config["type"] = "map";
    call("createTemplate", Value::array({id, config}));
    return storedAs<CPMapTemplate>(id);
  }
  // Builds one route choice for each count: with routes = 3 the summaries are "route 0", "route 1"
  // and "route 2". Zero gives an empty routeChoices list. The origin ("Home") and destination
  // ("Work") are the same on every call.
  void createTrip(const std::string& id, int routes) {
    Value choices = Value::array();
    for (int i = 0; i < routes; ++i)
      choices.push_back(Value{{"summaryVariants", {"route " + std::to_string(i)}}, {"additionalInformationVariants", {"info"}},
                              {"selectionSummaryVariants", {"pick"}}});
    call("createTrip", Value::array({id, Value{{"origin", place(52.5, 13.4, "Home")}, {"destination", place(48.1, 11.6, "Work")},
                                               {"routeChoices", choices}}}));
  }
};

// The same fields are given once at the top level and once nested under "config". Both trips must
// come out the same, so the nested form reads everything from "config".
TEST_F(RNCarPlayMapTest, TripsReadTheirFieldsAtTheTopOrUnderConfig) {
  Value fields{{"origin", place(1, 2, "A")}, {"destination", place(3, 4, "B")},
               {"routeChoices", {Value{{"summaryVariants", {"fast"}}, {"additionalInformationVariants", {"tolls"}},
                                       {"selectionSummaryVariants", {"via A1"}}}}}};
  call("createTrip", Value::array({"top", fields}));
  // The top-level origin named "ignored" must lose to the one under "config"; the loop below
  // expects origin "A" for both ids.
  call("createTrip", Value::array({"nested", Value{{"config", fields}, {"origin", place(9, 9, "ignored")}}}));
  for (const char* id : {"top", "nested"}) {
    auto trip = RNCPStore::sharedManager().findTripById(id);
    ASSERT_TRUE(trip) << id;
    // A trip's userInfo holds only its id, not the fields it was built from.
    EXPECT_EQ(trip->userInfo(), (Value{{"id", id}}));
    EXPECT_EQ(trip->origin()->name(), "A");
    EXPECT_EQ(trip->destination()->placemark()->coordinate(), (mapkit::CLLocationCoordinate2D{3, 4}));
    ASSERT_EQ(trip->routeChoices().size(), 1u);
    auto choice = trip->routeChoices()[0];
    EXPECT_THAT(choice->summaryVariants(), ElementsAre("fast"));
    EXPECT_THAT(choice->additionalInformationVariants(), ElementsAre("tolls"));
    EXPECT_THAT(choice->selectionSummaryVariants(), ElementsAre("via A1"));
    // Each route choice records its position in the list as "index"; the only choice here is 0.
    EXPECT_EQ(choice->userInfo(), (Value{{"index", 0}}));
  }
}

// Previews drop ids that have no stored trip and keep the order given. From ["t2", "ghost", "t1"]
// two previews remain, so index 1 is t1.
TEST_F(RNCarPlayMapTest, PreviewsReportTheTripAndTheRouteChosen) {
  listen("selectedPreviewForTrip");
  listen("startedTrip");
  auto map = createMap("map");
  createTrip("t1", 3);
  createTrip("t2", 1);
  call("showTripPreviews", Value::array({"map", {"t2", "ghost", "t1"}, Value{{"startButtonTitle", "Go"}}}));
  ASSERT_EQ(map->previewedTrips().size(), 2u);
  EXPECT_EQ(map->previewedTrips()[1], RNCPStore::sharedManager().findTripById("t1"));
  EXPECT_EQ(map->previewTextConfiguration()->startButtonTitle, "Go");
  // The events report the trip at preview position 1 (t1) and route 2 of its three. They name the
  // trip by its id, not by its preview position.
  onMain([&] { map->selectPreview(1, 2); map->startTrip(1, 2); });
  EXPECT_THAT(events("selectedPreviewForTrip"), ElementsAre(Value{{"tripId", "t1"}, {"routeIndex", 2}, {"templateId", "map"}}));
  EXPECT_THAT(events("startedTrip"), ElementsAre(Value{{"tripId", "t1"}, {"routeIndex", 2}, {"templateId", "map"}}));

  // Showing route choices for one trip replaces the whole preview list with that single trip.
  call("showRouteChoicesPreviewForTrip", Value::array({"map", "t2", Value::object()}));
  ASSERT_EQ(map->previewedTrips().size(), 1u);
  call("showRouteChoicesPreviewForTrip", Value::array({"map", "ghost", Value::object()}));  // unknown: unchanged
  EXPECT_EQ(map->previewedTrips().size(), 1u);
  call("hideTripPreviews", Value::array({"map"}));
  EXPECT_TRUE(map->previewedTrips().empty());
}

// Unit names must match exactly. "km", a missing key and a non-string value (3) all fall back to
// kilometres.
TEST_F(RNCarPlayMapTest, DistanceUnitsByName) {
  struct Case {
    Value units;
    foundation::UnitLength unit;
  };
  for (auto c : {Case{"meters", foundation::UnitLength::meters}, Case{"miles", foundation::UnitLength::miles},
                 Case{"feet", foundation::UnitLength::feet}, Case{"yards", foundation::UnitLength::yards},
                 Case{"km", foundation::UnitLength::kilometers}, Case{Value(), foundation::UnitLength::kilometers},
                 Case{3, foundation::UnitLength::kilometers}}) {
    Value json{{"distanceRemaining", 12.5}, {"timeRemaining", 600}};
    // For the null case the key is left out entirely rather than sent as null.
    if (!c.units.is_null()) json["distanceUnits"] = c.units;
    auto estimates = RNCarPlay::parseTravelEstimates(json);
    EXPECT_EQ(estimates.distanceRemaining, (foundation::MeasurementLength{12.5, c.unit})) << c.units;
    EXPECT_EQ(estimates.timeRemaining, 600);
  }
  auto map = createMap("map");
  createTrip("t", 1);
  // The last argument picks the time-remaining colour: 2 gives Orange. The call for "ghost" adds
  // nothing, so exactly one estimate remains.
  call("updateTravelEstimatesForTrip", Value::array({"map", "t", Value{{"distanceRemaining", 3}, {"distanceUnits", "miles"}}, 2}));
  call("updateTravelEstimatesForTrip", Value::array({"map", "ghost", Value::object(), 1}));
  ASSERT_EQ(map->tripEstimates().size(), 1u);
  EXPECT_EQ(map->tripEstimates()[0].color, carplay::CPTimeRemainingColor::Orange);
  call("updateTravelEstimatesForTrip", Value::array({"map", "t", Value::object(), -1}));  // not unsigned: 0
  EXPECT_EQ(map->tripEstimates()[0].color, carplay::CPTimeRemainingColor::Default);
}

// Each failure rejects the promise with a code. An unknown template id and a template of the wrong
// type both give template_not_found. A real map with an unknown trip gives trip_not_found.
TEST_F(RNCarPlayMapTest, NavigationSessionsSettleOnEveryPath) {
  createMap("map");
  call("createTemplate", Value::array({"list", Value{{"type", "list"}}}));
  createTrip("t", 1);
  struct Case {
    const char* templateId;
    const char* tripId;
    const char* code;
  };
  for (auto c : {Case{"nope", "t", "template_not_found"}, Case{"list", "t", "template_not_found"},
                 Case{"map", "ghost", "trip_not_found"}}) {
    auto settled = callPromise("startNavigationSession", Value::array({c.templateId, c.tripId}));
    ASSERT_TRUE(settled && !settled->fulfilled) << c.templateId;
    EXPECT_EQ(settled->rejection.code, c.code);
  }
  // The session id is the same as the trip id, so the session is then looked up under "t".
  auto started = callPromise("startNavigationSession", Value::array({"map", "t"}));
  ASSERT_TRUE(started && started->fulfilled);
  EXPECT_EQ(started->value, (Value{{"tripId", "t"}, {"navigationSessionId", "t"}}));
  auto session = RNCPStore::sharedManager().findNavigationSessionById("t");
  ASSERT_TRUE(session);

  // An empty maneuver object still counts as a maneuver, so two are stored.
  call("updateManeuversNavigationSession", Value::array({"t", {Value{{"instructionVariants", {"Turn left"}}}, Value::object()}}));
  ASSERT_EQ(session->upcomingManeuvers().size(), 2u);
  EXPECT_THAT(session->upcomingManeuvers()[0]->instructionVariants(), ElementsAre("Turn left"));
  // With two maneuvers, an index of 2, a negative index or a fractional index attaches estimates
  // to neither maneuver. Only the whole number 1 reaches the second maneuver.
  for (Value index : {Value(2), Value(-1), Value(0.5)}) {
    call("updateTravelEstimatesNavigationSession", Value::array({"t", index, Value{{"distanceRemaining", 1}}}));
    EXPECT_FALSE(session->travelEstimatesForManeuver(session->upcomingManeuvers()[0])) << index;
    EXPECT_FALSE(session->travelEstimatesForManeuver(session->upcomingManeuvers()[1])) << index;
  }
  call("updateTravelEstimatesNavigationSession", Value::array({"t", 1, Value{{"distanceRemaining", 1}}}));
  EXPECT_TRUE(session->travelEstimatesForManeuver(session->upcomingManeuvers()[1]));

  // The reason string "rerouting" becomes the Rerouting pause reason.
  call("pauseNavigationSession", Value::array({"t", 4, "rerouting"}));
  EXPECT_EQ(session->pauseReason(), carplay::CPTripPauseReason::Rerouting);
  // An unknown session id is only logged; nothing is thrown and no promise is involved.
  call("pauseNavigationSession", Value::array({"ghost", 4, ""}));
  EXPECT_TRUE(logs->contains("Could not find session"));
  call("cancelNavigationSession", Value::array({"ghost"}));
  EXPECT_TRUE(logs->contains("Could not cancel. No session found."));
  call("cancelNavigationSession", Value::array({"t"}));
  EXPECT_EQ(session->state(), carplay::CPNavigationSession::State::Cancelled);
  EXPECT_EQ(RNCPStore::sharedManager().findNavigationSessionById("t"), session);  // kept after it ends
}

// The source symbol is 20×20 pixels. "primary" scales it to 100 pixels wide and "secondary" to 50.
// "tertiary" and a missing key both leave it at 20.
TEST_F(RNCarPlayMapTest, TheSymbolPipelineByPixels) {
  quorvi_testing::writeFile(home.file("Quorvi.app/Assets/Symbol.png"), pngBytes(20, 20, kWhite));
  struct Case {
    Value resize;
    size_t pixels;
  };
  for (auto c : {Case{"primary", 100}, Case{"secondary", 50}, Case{"tertiary", 20}, Case{Value(), 20}}) {
    Value json{{"symbolImage", "Symbol"}};
    // For the null case the key is left out entirely.
    if (!c.resize.is_null()) json["resizeSymbolImage"] = c.resize;
    auto symbol = RNCarPlay::sharedInstance()->parseManeuver(json)->symbolImage();
    ASSERT_TRUE(symbol) << c.resize;
    EXPECT_EQ(symbol->CGImage()->width(), c.pixels) << c.resize;
  }
  // Tinted for the dark style, untinted otherwise, chosen once for the car's style.
  struct Style {
    uikit::UIUserInterfaceStyle style;
    Colour colour;
  };
  for (auto s : {Style{uikit::UIUserInterfaceStyle::Dark, kRed}, Style{uikit::UIUserInterfaceStyle::Light, kWhite},
                 Style{uikit::UIUserInterfaceStyle::Unspecified, kWhite}}) {
    // The car's interface style is set before connecting, so the next parse sees that style.
    carplay::CPWindow::setNextCar({800, 480, 2, s.style});
    connectCar();
    auto maneuver = RNCarPlay::sharedInstance()->parseManeuver(
        Value{{"symbolImage", "Symbol"}, {"resizeSymbolImage", "secondary"}, {"tintSymbolImage", 0xFFFF0000u},
              {"junctionImage", "Focus"}});
    EXPECT_EQ(centre(maneuver->symbolImage()), s.colour);
    // The dark, tinted symbol is expected at 150 pixels, three times the 50-pixel secondary width.
    // The untinted symbols stay at 50.
    EXPECT_EQ(maneuver->symbolImage()->CGImage()->width(), 50u * (s.colour == kRed ? 3 : 1));
    EXPECT_EQ(centre(maneuver->junctionImage()), kWhite);  // junctions are tinted white
  }
  // The window from the last loop pass has an unspecified style, which left the symbol white
  // above. With the OS version at 13, the green tint shows up anyway.
  foundation::NSProcessInfo::setOperatingSystemVersion("13");
  auto old = RNCarPlay::sharedInstance()->parseManeuver(Value{{"symbolImage", "Symbol"}, {"tintSymbolImage", 0xFF00FF00u}});
  EXPECT_EQ(centre(old->symbolImage()), kGreen);
}

// A config update sets the trip estimate style and guidance colour back to their defaults when it
// leaves them out (Dark and systemGray5). It keeps navigation bar buttons it doesn't mention.
TEST_F(RNCarPlayMapTest, MapConfigurationResetsWhatItDoesNotSay) {
  listen("mapButtonPressed");
  auto map = createMap("map", Value{{"guidanceBackgroundColor", 0xFF336699u}, {"tripEstimateStyle", "light"},
                                    {"leadingNavigationBarButtons", {Value{{"id", "menu"}, {"title", "Menu"}}}},
                                    {"automaticallyHidesNavigationBar", false}});
  ASSERT_TRUE(map);
  EXPECT_EQ(map->guidanceBackgroundColor(), uikit::UIColor::colorWithRedGreenBlueAlpha(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1));
  EXPECT_EQ(map->tripEstimateStyle(), carplay::CPTripEstimateStyle::Light);
  EXPECT_EQ(map->leadingNavigationBarButtons().size(), 1u);
  EXPECT_TRUE(map->trailingNavigationBarButtons().empty());
  EXPECT_FALSE(map->automaticallyHidesNavigationBar());
  // Map callbacks go to the shared bridge instance, which emits the events checked in later tests.
  EXPECT_EQ(map->mapDelegate(), std::static_pointer_cast<carplay::CPMapTemplateDelegate>(RNCarPlay::sharedInstance()));

  call("updateMapTemplateConfig", Value::array({"map", Value{{"mapButtons", {
      Value{{"id", "zoom"}, {"image", "Arrow"}, {"focusedImage", "Focus"}, {"disabled", false}},
      Value{{"id", "off"}, {"disabled", true}}, Value{{"id", "gone"}, {"hidden", true}}}}}}));
  EXPECT_EQ(map->tripEstimateStyle(), carplay::CPTripEstimateStyle::Dark);
  EXPECT_EQ(map->guidanceBackgroundColor(), uikit::UIColor::systemGray5Color());
  EXPECT_EQ(map->leadingNavigationBarButtons().size(), 1u);  // not named: kept
  const auto& buttons = map->mapButtons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_TRUE(buttons[0]->isEnabled());
  // Unfocused the button shows "Arrow" (white); focused it shows "Focus" (green).
  EXPECT_EQ(centre(buttons[0]->shownImage(false)), kWhite);
  EXPECT_EQ(centre(buttons[0]->shownImage(true)), kGreen);
  EXPECT_FALSE(buttons[1]->isEnabled());
  EXPECT_TRUE(buttons[2]->isHidden());
  // Pressing the disabled "off" button emits nothing, so only "zoom" is reported.
  onMain([&] { buttons[0]->press(); buttons[1]->press(); });
  EXPECT_THAT(events("mapButtonPressed"), ElementsAre(Value{{"id", "zoom"}, {"templateId", "map"}}));

  // This call replaces the whole button list rather than adding to it.
  call("updateMapTemplateMapButtons", Value::array({"map", {Value{{"id", "only"}}}}));
  EXPECT_EQ(map->mapButtons().size(), 1u);
  call("updateMapTemplateConfig", Value::array({"nothing", Value::object()}));
  EXPECT_TRUE(logs->contains("Failed to find template nothing"));

  // With the OS version at 13, a new map has no guidance background colour at all.
  foundation::NSProcessInfo::setOperatingSystemVersion("13");
  auto old = createMap("old");
  EXPECT_EQ(old->guidanceBackgroundColor(), std::nullopt);
}

// Only "light" or 0 give Light. Every other value gives Dark, including 2, the capitalised "Light"
// and a missing value.
TEST_F(RNCarPlayMapTest, TripEstimateStyles) {
  struct Case {
    Value value;
    carplay::CPTripEstimateStyle style;
  };
  for (auto c : {Case{"light", carplay::CPTripEstimateStyle::Light}, Case{"dark", carplay::CPTripEstimateStyle::Dark},
                 Case{0, carplay::CPTripEstimateStyle::Light}, Case{1, carplay::CPTripEstimateStyle::Dark},
                 Case{2, carplay::CPTripEstimateStyle::Dark}, Case{"Light", carplay::CPTripEstimateStyle::Dark},
                 Case{Value(), carplay::CPTripEstimateStyle::Dark}}) {
    // A missing value is passed as a null pointer, not as a pointer to a null value.
    EXPECT_EQ(RNCarPlay::CPTripEstimateStyle(c.value.is_null() ? nullptr : &c.value), c.style) << c.value;
  }
}

TEST_F(RNCarPlayMapTest, PanningAndPanGestures) {
  for (auto e : {"panWithDirection", "panBeganWithDirection", "didUpdatePanGestureWithTranslation", "didEndPanGestureWithVelocity",
                 "didShowPanningInterface", "didDismissPanningInterface", "didCancelNavigation"})
    listen(e);
  auto map = createMap("map");
  struct Case {
    carplay::CPPanDirection direction;
    const char* text;
  };
  // Directions are bit values. The combined value 5 (bits 1 and 4) is reported as "up", not
  // "left".
  for (auto c : {Case{carplay::CPPanDirection(0), "none"}, Case{carplay::CPPanDirection(1), "left"},
                 Case{carplay::CPPanDirection(2), "right"}, Case{carplay::CPPanDirection(4), "up"},
                 Case{carplay::CPPanDirection(8), "down"}, Case{carplay::CPPanDirection(5), "up"}}) {
    onMain([&] { map->pan(c.direction); });
    EXPECT_EQ(events("panWithDirection").back(), (Value{{"direction", c.text}, {"templateId", "map"}}));
  }
  // Every pan also emits a began event, so six pans give six.
  EXPECT_EQ(events("panBeganWithDirection").size(), 6u);
  // A gesture that is marked as ended emits both an update and an end event; the end event carries
  // only the velocity.
  onMain([&] { map->panGesture({10, -4}, {1.5, 0}, true); });
  EXPECT_THAT(events("didUpdatePanGestureWithTranslation"),
              ElementsAre(Value{{"translation", {{"x", 10.0}, {"y", -4.0}}}, {"velocity", {{"x", 1.5}, {"y", 0.0}}}, {"templateId", "map"}}));
  EXPECT_THAT(events("didEndPanGestureWithVelocity"), ElementsAre(Value{{"velocity", {{"x", 1.5}, {"y", 0.0}}}, {"templateId", "map"}}));

  // Showing and then dismissing the panning interface emits exactly one event of each kind,
  // whatever the animation flag is.
  call("showPanningInterface", Value::array({"map", true}));
  EXPECT_TRUE(map->isPanningInterfaceVisible());
  call("dismissPanningInterface", Value::array({"map", false}));
  EXPECT_FALSE(map->isPanningInterfaceVisible());
  EXPECT_EQ(events("didShowPanningInterface").size(), 1u);
  EXPECT_EQ(events("didDismissPanningInterface").size(), 1u);
  call("showPanningInterface", Value::array({"zzz", true}));
  EXPECT_TRUE(logs->contains("Failed to find template zzz"));
  onMain([&] { map->cancelNavigation(); });
  EXPECT_THAT(events("didCancelNavigation"), ElementsAre(Value{{"templateId", "map"}}));
}

TEST_F(RNCarPlayMapTest, NavigationAlerts) {
  for (auto e : {"alertActionPressed", "willShowNavigationAlert", "didShowNavigationAlert", "willDismissNavigationAlert",
                 "didDismissNavigationAlert"})
    listen(e);
  auto map = createMap("map");
  // An alert without "primaryAction" is not presented, and the log names the missing key.
  call("presentNavigationAlert", Value::array({"map", Value{{"titleVariants", {"No primary"}}}, true}));
  EXPECT_EQ(map->currentNavigationAlert(), nullptr);
  EXPECT_TRUE(logs->contains("\"primaryAction\""));

  Value alert{{"titleVariants", {"Traffic ahead"}}, {"lightImage", "Arrow"},
              {"primaryAction", {{"title", "Reroute"}, {"style", 0}}}, {"secondaryAction", {{"title", "Ignore"}, {"style", 1}}}};
  call("presentNavigationAlert", Value::array({"map", alert, true}));
  ASSERT_TRUE(map->currentNavigationAlert());
  EXPECT_FALSE(map->currentNavigationAlert()->imageSet());  // a light image alone is no image set
  // Action style 1 becomes Cancel.
  EXPECT_EQ(map->currentNavigationAlert()->secondaryAction()->style(), carplay::CPAlertActionStyle::Cancel);
  EXPECT_THAT(events("didShowNavigationAlert"), ElementsAre(Value{{"todo", true}, {"templateId", "map"}}));
  // A driver dismissal reports the primary action as pressed and gives "user" as the dismissal
  // reason.
  onMain([&] { map->dismissAlertByDriver(true); });
  EXPECT_THAT(events("alertActionPressed"), ElementsAre(Value{{"templateId", "map"}, {"primary", true}}));
  EXPECT_EQ(events("willDismissNavigationAlert").back(), (Value{{"todo", true}, {"reason", "user"}, {"templateId", "map"}}));

  // With a duration of 5, advancing the clock 5 seconds dismisses the alert on its own, and the
  // reason is reported as "none".
  alert["duration"] = 5;
  call("presentNavigationAlert", Value::array({"map", alert, false}));
  advanceBy(std::chrono::seconds(5));
  EXPECT_EQ(events("didDismissNavigationAlert").back(), (Value{{"todo", true}, {"reason", "none"}, {"templateId", "map"}}));

  alert.erase("duration");
  call("presentNavigationAlert", Value::array({"map", alert, true}));
  // A dismissal from script emits a didDismiss event with only the template id, and it records the
  // animation flag as false.
  call("dismissNavigationAlert", Value::array({"map", false}));
  EXPECT_FALSE(map->lastAlertAnimated());
  EXPECT_EQ(events("didDismissNavigationAlert").back(), (Value{{"templateId", "map"}}));
  EXPECT_EQ(map->currentNavigationAlert(), nullptr);
}

// The selection event repeats the point's whole input dictionary, including the unknown "extra"
// key, with "templateId" added.
TEST_F(RNCarPlayMapTest, PointsOfInterestKeepTheirOwnDictionary) {
  listen("didSelectPointOfInterest");
  Value cafe{{"location", place(52.52, 13.40, "Cafe")}, {"title", "Cafe"}, {"subtitle", "open"}, {"summary", "coffee"},
             {"detailTitle", "Cafe Blau"}, {"detailSubtitle", "Mitte"}, {"detailSummary", "since 1990"}, {"extra", 7}};
  call("createTemplate", Value::array({"poi", Value{{"type", "poi"}, {"title", "Nearby"}, {"items", {cafe}}}}));
  auto poi = storedAs<carplay::CPPointOfInterestTemplate>("poi");
  ASSERT_TRUE(poi);
  ASSERT_EQ(poi->pointsOfInterest().size(), 1u);
  // A template with items starts with index 0 selected; one without items has no selection.
  EXPECT_EQ(poi->selectedIndex(), 0u);
  EXPECT_EQ(poi->pointsOfInterest()[0]->detailSummary(), "since 1990");
  EXPECT_EQ(poi->pointsOfInterest()[0]->location()->placemark()->coordinate(), (mapkit::CLLocationCoordinate2D{52.52, 13.40}));
  onMain([&] { poi->selectPoint(0); });
  Value expected = cafe;
  expected["templateId"] = "poi";
  EXPECT_THAT(events("didSelectPointOfInterest"), ElementsAre(expected));

  call("createTemplate", Value::array({"empty", Value{{"type", "poi"}, {"title", "None"}}}));
  EXPECT_EQ(storedAs<carplay::CPPointOfInterestTemplate>("empty")->selectedIndex(), std::nullopt);
}

// Creating "map" again with render on leaves a single root view in the car window. Its module name
// is the template id and its frame fills the window bounds. Disconnecting removes it.
TEST_F(RNCarPlayMapTest, RenderHostsOneBundleViewInTheCarWindow) {
  connectCar();
  createMap("map", Value{{"render", false}});
  createMap("map", Value{{"render", true}});
  ASSERT_EQ(window->subviews().size(), 1u);
  auto root = std::dynamic_pointer_cast<runtime::RootView>(window->subviews()[0]);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->moduleName(), "map");
  EXPECT_EQ(root->frame(), window->bounds());
  onMain([] { RNCarPlay::disconnect(); });
  EXPECT_TRUE(window->subviews().empty());

  harness->bridge->invalidate();
  // Lets the invalidated bridge settle before the car reconnects.
  runUntilIdle();
  connectCar();
  // Once the runtime is gone, a render request adds no view and only logs.
  onMain([] { RNCarPlay::sharedInstance()->createTemplate("late", Value{{"type", "map"}, {"render", true}}); });
  EXPECT_TRUE(window->subviews().empty());
  EXPECT_TRUE(logs->contains("render of template late needs a running runtime"));
}

}  // namespace
