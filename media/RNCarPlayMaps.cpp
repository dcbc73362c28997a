// The map side of "RNCarPlay": trips, navigation sessions, map and
// point-of-interest templates, navigation alerts and the map delegate.
#include <algorithm>
#include <cmath>

#include "media/RNCPStore.h"
#include "media/RNCPValues.h"
#include "media/RNCarPlay.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImageView.h"
#include "runtime/Bridge.h"
#include "runtime/Conversions.h"
#include "runtime/PropertyConversions.h"
#include "runtime/RootView.h"
#include "runtime/WholeNumber.h"

namespace media {

using namespace cpvalues;
using carplay::CPMapTemplate;
using Image = std::shared_ptr<uikit::UIImage>;

namespace {

// An unsigned argument: a whole number ≥ 0, or none.
std::optional<unsigned long> unsignedArgument(const Value& args, size_t index) {
  // The wrapped helper yields none when the argument at `index` is missing or is not a whole
  // number of at least zero. Most callers below turn none into 0; only the maneuver index of
  // updateTravelEstimatesNavigationSession stays optional, so a missing index there changes
  // nothing.
  return runtime::wholeNumber<unsigned long>(runtime::argument(args, index));
}

// Points leave as a two-key object, for example {x: 12.5, y: -3} for a pan velocity.
Value point(coregraphics::CGPoint p) { return Value{{"x", p.x}, {"y", p.y}}; }

// The ids a trip and its route choice were built with; either may be missing.
Value tripAndRoute(const std::shared_ptr<carplay::CPTrip>& trip, const std::shared_ptr<carplay::CPRouteChoice>& choice) {
  // Starts empty, so a trip or choice built elsewhere, with no user info, adds no key and the
  // event carries only what sendTemplateEventWithName adds.
  Value body = Value::object();
  // "id" is the user info that createTrip sets on every trip it builds.
  if (trip)
    if (auto id = field(trip->userInfo(), "id")) body["tripId"] = *id;
  // "index" is the route choice's position in the trip's "routeChoices" array, set in createTrip;
  // the third choice gives routeIndex 2.
  if (choice)
    if (auto index = field(choice->userInfo(), "index")) body["routeIndex"] = *index;
  return body;
}

// Zero, negative and what is no finite number mean "until dismissed" (0); beyond a day is a day.
double alertDuration(std::optional<double> seconds) {
  // 86400 seconds, the upper bound for how long an alert stays up.
  constexpr double kDay = 24 * 60 * 60;
  // A missing value, NaN, infinity, 0 or -5 all give 0.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return 0;
  // For example, 30 stays 30 and 90000 becomes 86400.
  return std::min(*seconds, kDay);
}

// Names the dismissal context for the alert events. Any context other than the user and the system
// reads "none".
const char* reasonText(carplay::CPNavigationAlertDismissalContext context) {
  switch (context) {
    case carplay::CPNavigationAlertDismissalContext::UserDismissed: return "user";
    case carplay::CPNavigationAlertDismissalContext::SystemDismissed: return "system";
    default: return "none";
  }
}

}  // namespace

// MARK: conversions

std::string RNCarPlay::panDirectionText(long direction) {
  // Each of the four single-bit directions has its own name, and 0 reads "none".
  switch (direction) {
    case 0: return "none";
    case 1: return "left";
    case 2: return "right";
    case 4: return "up";
    case 8: return "down";
    default: return "up";
  }
}

// A missing latitude or longitude counts as 0, so an empty object gives a placemark at 0,0 whose
// name comes from text() of the absent "name".
std::shared_ptr<mapkit::MKMapItem> RNCarPlay::MKMapItem(const Value& json) {
  auto latitude = number(json, "latitude").value_or(0);
  auto longitude = number(json, "longitude").value_or(0);
  auto item = std::make_shared<mapkit::MKMapItem>(
      std::make_shared<mapkit::MKPlacemark>(mapkit::CLLocationCoordinate2DMake(latitude, longitude)));
  item->setName(text(json, "name"));
  return item;
}

std::shared_ptr<carplay::CPPointOfInterest> RNCarPlay::CPPointOfInterest(const Value& json) {
  // When there is no "location", the point of interest still gets a map item, built from an empty
  // object and so placed at 0,0.
  auto location = field(json, "location");
  return std::make_shared<carplay::CPPointOfInterest>(
      MKMapItem(location ? *location : Value::object()), text(json, "title"), text(json, "subtitle"),
      text(json, "summary"), text(json, "detailTitle"), text(json, "detailSubtitle"), text(json, "detailSummary"),
      nullptr);
}

// The three arrays are passed in the order summary, additional information, selection summary.
std::shared_ptr<carplay::CPRouteChoice> RNCarPlay::CPRouteChoice(const Value& json) {
  return std::make_shared<carplay::CPRouteChoice>(textArray(json, "summaryVariants"),
                                                  textArray(json, "additionalInformationVariants"),
                                                  textArray(json, "selectionSummaryVariants"));
}

carplay::CPTripEstimateStyle RNCarPlay::CPTripEstimateStyle(const Value* json) {
  // Both strings and numbers are accepted. "light" or 0 gives Light, and "dark" or 1 gives Dark.
  if (json && json->is_string()) {
    if (json->get<std::string>() == "light") return carplay::CPTripEstimateStyle::Light;
    if (json->get<std::string>() == "dark") return carplay::CPTripEstimateStyle::Dark;
  }
  if (json && json->is_number()) {
    double n = json->get<double>();
    if (n == 0) return carplay::CPTripEstimateStyle::Light;
    if (n == 1) return carplay::CPTripEstimateStyle::Dark;
  }
  // Anything else falls back to Dark: a null pointer, a missing key, 2, or "Light" with a capital
  // letter. Because applyConfigForMapTemplate always calls this, an update without
  // "tripEstimateStyle" sets the style back to Dark.
  return carplay::CPTripEstimateStyle::Dark;
}

std::shared_ptr<carplay::CPMapButton> RNCarPlay::CPMapButtonWithHandler(const Value& json,
                                                                        carplay::CPMapButton::Handler handler) {
  // The handler is moved into the button, which now owns it.
  auto button = std::make_shared<carplay::CPMapButton>(std::move(handler));
  // Only keys that are present change the button; an absent key leaves the button's own default.
  if (has(json, "image")) button->setImage(imageValue(json, "image"));
  if (has(json, "focusedImage")) button->setFocusedImage(imageValue(json, "focusedImage"));
  // The bundle says "disabled" while the button takes "enabled", so the value is inverted:
  // disabled true gives enabled false.
  if (has(json, "disabled")) button->setEnabled(!boolean(json, "disabled"));
  if (has(json, "hidden")) button->setHidden(boolean(json, "hidden"));
  return button;
}

carplay::CPTravelEstimates RNCarPlay::parseTravelEstimates(const Value& json) {
  // Units that match none of the four names, including a missing value, stay in kilometers.
  auto units = text(json, "distanceUnits");
  auto unit = foundation::UnitLength::kilometers;
  if (units == "meters") unit = foundation::UnitLength::meters;
  else if (units == "miles") unit = foundation::UnitLength::miles;
  else if (units == "feet") unit = foundation::UnitLength::feet;
  else if (units == "yards") unit = foundation::UnitLength::yards;
  // A missing distance or time counts as 0, so {distanceUnits: "miles"} gives 0 miles and 0
  // seconds.
  return carplay::CPTravelEstimates{{number(json, "distanceRemaining").value_or(0), unit},
                                    number(json, "timeRemaining").value_or(0)};
}

std::optional<carplay::CPTripPreviewTextConfiguration> RNCarPlay::parseTripPreviewTextConfiguration(const Value& json) {
  // Anything other than an object gives no configuration, so the map shows its previews with its
  // own button titles.
  if (!json.is_object()) return std::nullopt;
  return carplay::CPTripPreviewTextConfiguration{text(json, "startButtonTitle"), text(json, "additionalRoutesButtonTitle"),
                                                 text(json, "overviewButtonTitle")};
}

// MARK: image operations

Image RNCarPlay::imageWithTintAndTintColor(const Image& image, const uikit::UIColor& color) {
  // No image, or an image without a bitmap, gives no result rather than an empty drawing.
  if (!image || !image->CGImage()) return nullptr;
  auto size = image->size();
  // Passing scale 0 makes UIKit use the device's screen scale, so the tinted copy matches the
  // source in points.
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  auto context = uikit::UIGraphicsGetCurrentContext();
  if (context) {
    // Filling the whole rect through the image as a mask keeps the image's shape and alpha and
    // paints every visible pixel in `color`.
    context->setFillColor(color.CGColor());
    context->fillRectMaskedByImage(coregraphics::CGRect{{0, 0}, size}, *image->CGImage());
  }
  // When no context could be found, nothing was drawn and this returns whatever the image context
  // produced.
  auto tinted = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return tinted;
}

// The image is stretched to fill `size` exactly and its aspect ratio is not kept. With scale 1, a
// request for {100, 100} gives a 100×100-pixel bitmap.
Image RNCarPlay::imageWithSizeConvertToSize(const Image& image, coregraphics::CGSize size) {
  if (!image) return nullptr;
  uikit::UIGraphicsBeginImageContextWithOptions(size, false, 1);
  image->drawInRect(coregraphics::CGRect{{0, 0}, size});
  auto resized = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return resized;
}

Image RNCarPlay::dynamicImageWithNormalImageDarkImage(const Image& normalImage, const Image& darkImage) {
  // If either image is missing, the other one is returned as it is.
  if (!normalImage) return darkImage;
  if (!darkImage) return normalImage;
  // On systems before 14 the first image is always used.
  if (!systemIsAtLeast(14)) return normalImage;
  // The pair is resolved once, for the car's style now: the tinted image in the dark style.
  auto controller = RNCPStore::sharedManager().interfaceController();
  // Without a connected interface controller the style is Unspecified, which takes the second
  // image.
  auto style = controller ? controller->carTraitCollection().userInterfaceStyle : uikit::UIUserInterfaceStyle::Unspecified;
  return style == uikit::UIUserInterfaceStyle::Dark ? normalImage : darkImage;
}

std::shared_ptr<carplay::CPManeuver> RNCarPlay::parseManeuver(const Value& json) {
  // Each key is optional; a maneuver built from an empty object has no images, estimates or
  // instructions.
  auto maneuver = std::make_shared<carplay::CPManeuver>();
  // Junction images are always tinted white, whatever colors they came with.
  if (has(json, "junctionImage"))
    if (auto junction = imageValue(json, "junctionImage"))
      maneuver->setJunctionImage(imageWithTintAndTintColor(junction, uikit::UIColor::whiteColor()));
  // Initial estimates are read only when they are an object. A number or string there is ignored.
  if (auto estimates = field(json, "initialTravelEstimates"); estimates && estimates->is_object())
    maneuver->setInitialTravelEstimates(parseTravelEstimates(*estimates));
  if (has(json, "symbolImage")) {
    auto symbol = imageValue(json, "symbolImage");
    // Only "primary" (100×100) and "secondary" (50×50) resize the symbol; any other value keeps
    // its size.
    auto resize = text(json, "resizeSymbolImage");
    if (symbol && resize == "primary") symbol = imageWithSizeConvertToSize(symbol, {100, 100});
    else if (symbol && resize == "secondary") symbol = imageWithSizeConvertToSize(symbol, {50, 50});
    // A tint that does not parse as a color leaves the symbol untouched. When it does parse, the
    // tinted copy and the untinted symbol are paired so that the car's current style chooses
    // between them.
    if (symbol && has(json, "tintSymbolImage"))
      if (auto colour = runtime::colorFromValue(*field(json, "tintSymbolImage")))
        symbol = dynamicImageWithNormalImageDarkImage(
            imageWithTintAndTintColor(symbol, uikit::UIColor::colorWithRedGreenBlueAlpha(colour->red, colour->green,
                                                                                         colour->blue, colour->alpha)),
            symbol);
    // Setting happens whenever "symbolImage" is present, even when the image failed to load, so
    // the maneuver then has no symbol.
    maneuver->setSymbolImage(symbol);
  }
  if (has(json, "instructionVariants")) maneuver->setInstructionVariants(textArray(json, "instructionVariants"));
  return maneuver;
}

std::shared_ptr<carplay::CPNavigationAlert> RNCarPlay::parseNavigationAlert(const Value& json,
                                                                            const std::string& templateId) {
  // The primary action is required. The secondary action, the images and the duration are all
  // optional.
  auto primaryJson = field(json, "primaryAction");
  if (!primaryJson || !primaryJson->is_object()) {
    foundation::NSLog("A navigation alert needs a \"primaryAction\"; none was shown for template " + templateId);
    return nullptr;
  }
  // The action handlers hold only a weak reference, so an alert that is still shown does not keep
  // the module alive. A press that comes after the module is gone sends nothing.
  std::weak_ptr<RNCarPlay> weak = self();
  // `key` is always one of the literals "primary" and "secondary", so the handler can keep the
  // pointer after this call returns. The event body then marks which of the two was pressed, for
  // example {templateId, primary: true}.
  auto action = [&](const Value& actionJson, const char* key) {
    // A missing or non-whole "style" is 0. The value is cast to the alert action style without a
    // range check.
    auto style = runtime::wholeNumber<long>(field(actionJson, "style") ? *field(actionJson, "style") : Value()).value_or(0);
    return std::make_shared<carplay::CPAlertAction>(
        text(actionJson, "title"), static_cast<carplay::CPAlertActionStyle>(style),
        [weak, templateId, key](const std::shared_ptr<carplay::CPAlertAction>&) {
          if (auto module = weak.lock())
            module->sendWhileListening("alertActionPressed", Value{{"templateId", templateId}, {key, true}});
        });
  };
  std::optional<carplay::CPImageSet> images;
  // An image set is built only when both the light and the dark image keys are given; one without
  // the other gives no images.
  if (has(json, "lightImage") && has(json, "darkImage"))
    images = carplay::CPImageSet{imageValue(json, "lightImage"), imageValue(json, "darkImage")};
  std::shared_ptr<carplay::CPAlertAction> secondary;
  if (auto secondaryJson = field(json, "secondaryAction"); secondaryJson && secondaryJson->is_object())
    secondary = action(*secondaryJson, "secondary");
  return std::make_shared<carplay::CPNavigationAlert>(textArray(json, "titleVariants"), textArray(json, "subtitleVariants"),
                                                      images, action(*primaryJson, "primary"), secondary,
                                                      alertDuration(number(json, "duration")));
}

// MARK: map templates

void RNCarPlay::applyConfigForMapTemplate(const std::shared_ptr<CPMapTemplate>& map, const std::string& templateId,
                                          const Value& config, std::vector<std::function<void()>>* onMain) {
  // Given a parsable "guidanceBackgroundColor", that color is used. Otherwise, on system 14 and
  // later, the color is reset to system gray 5 on every call, and on earlier systems it is left as
  // it was.
  if (auto colour = field(config, "guidanceBackgroundColor") ? runtime::colorFromValue(*field(config, "guidanceBackgroundColor"))
                                                             : std::nullopt)
    map->setGuidanceBackgroundColor(uikit::UIColor::colorWithRedGreenBlueAlpha(colour->red, colour->green, colour->blue, colour->alpha));
  else if (systemIsAtLeast(14))
    map->setGuidanceBackgroundColor(uikit::UIColor::systemGray5Color());
  // Called whether or not the key is present; see CPTripEstimateStyle for what an absent key does.
  map->setTripEstimateStyle(CPTripEstimateStyle(field(config, "tripEstimateStyle")));
  // Bar buttons and map buttons are replaced only when their key is present, and an empty array
  // clears them.
  if (has(config, "leadingNavigationBarButtons"))
    map->setLeadingNavigationBarButtons(parseBarButtons(array(config, "leadingNavigationBarButtons"), templateId));
  if (has(config, "trailingNavigationBarButtons"))
    map->setTrailingNavigationBarButtons(parseBarButtons(array(config, "trailingNavigationBarButtons"), templateId));
  if (has(config, "mapButtons")) map->setMapButtons(parseMapButtons(array(config, "mapButtons"), templateId));
  if (has(config, "automaticallyHidesNavigationBar"))
    map->setAutomaticallyHidesNavigationBar(boolean(config, "automaticallyHidesNavigationBar"));
  if (has(config, "hidesButtonsWithNavigationBar"))
    map->setHidesButtonsWithNavigationBar(boolean(config, "hidesButtonsWithNavigationBar"));
  // The value of "render" is not read, only its presence.
  if (has(config, "render")) {
    // The car window belongs to the main thread: a build elsewhere leaves this for it.
    if (onMain)
      onMain->push_back([weak = std::weak_ptr<RNCarPlay>(self()), templateId] {
        // The weak reference means the render does not run if the module is gone by the time the
        // main queue gets to it.
        if (auto module = weak.lock()) module->render(templateId);
      });
    else
      render(templateId);
  }
}

std::vector<std::shared_ptr<carplay::CPMapButton>> RNCarPlay::parseMapButtons(const Value& buttons,
                                                                              const std::string& templateId) {
  // The button handlers hold only a weak reference, for the same reason as the alert actions.
  std::weak_ptr<RNCarPlay> weak = self();
  std::vector<std::shared_ptr<carplay::CPMapButton>> out;
  for (auto& json : buttons) {
    // Entries that are not objects are skipped, so the buttons that result can be fewer than the
    // array's entries.
    if (!json.is_object()) continue;
    // The id is read once, when the button is built, and each press reports that value.
    out.push_back(CPMapButtonWithHandler(json, [weak, templateId, id = idOf(json)](const std::shared_ptr<carplay::CPMapButton>&) {
      auto module = weak.lock();
      if (!module) return;
      Value body{{"templateId", templateId}};
      // When the button has no id, the key is left out and the event carries only the templateId.
      if (!id.is_null()) body["id"] = id;
      module->sendWhileListening("mapButtonPressed", body);
    }));
  }
  return out;
}

void RNCarPlay::render(const std::string& templateId) {
  auto runtimeBridge = bridge();
  auto window = RNCPStore::sharedManager().window();
  // Checked before the window, so a render with no runtime is logged even when no car is
  // connected.
  if (!runtimeBridge || !isAttachedToRunningRuntime()) {
    foundation::NSLog("render of template " + templateId + " needs a running runtime; nothing was shown");
    return;
  }
  // With no car window, the call returns without logging anything.
  if (!window) return;
  // The root view shows the bundle component registered under the template id, with empty initial
  // properties.
  auto rootView = std::make_shared<runtime::RootView>(runtimeBridge, templateId, Value::object());
  rootView->setFrame(window->bounds());
  // Every existing subview, including an earlier render, is removed first, so the window holds
  // exactly one root view.
  auto subviews = window->subviews();
  for (auto& view : subviews) view->removeFromSuperview();
  window->addSubview(rootView);
}

std::shared_ptr<CPMapTemplate> RNCarPlay::findMapLogging(const std::string& templateId) const {
  // Gives null both when the id is unknown and when the template stored under it is not a map.
  return std::dynamic_pointer_cast<CPMapTemplate>(findTemplateLogging(templateId));
}

std::shared_ptr<CPMapTemplate> RNCarPlay::findMap(const std::string& templateId) const {
  // Same result as findMapLogging, but looked up straight in the store.
  return std::dynamic_pointer_cast<CPMapTemplate>(RNCPStore::sharedManager().findTemplateById(templateId));
}

void RNCarPlay::createTrip(const std::string& tripId, const Value& config) {
  const Value* source = &config;
  // The trip can arrive either wrapped as {config: {...}} or as the flat object itself; a "config"
  // key that is not an object falls back to the flat form.
  if (auto nested = field(config, "config"); nested && nested->is_object()) source = nested;
  auto origin = field(*source, "origin");
  auto destination = field(*source, "destination");
  std::vector<std::shared_ptr<carplay::CPRouteChoice>> choices;
  const Value& routeChoices = array(*source, "routeChoices");
  for (size_t i = 0; i < routeChoices.size(); ++i) {
    auto choice = CPRouteChoice(routeChoices[i]);
    // Each route choice records its position so the map delegate can report it back as routeIndex.
    choice->setUserInfo(Value{{"index", static_cast<std::int64_t>(i)}});
    choices.push_back(choice);
  }
  // A missing origin or destination becomes a map item at 0,0.
  auto trip = std::make_shared<carplay::CPTrip>(MKMapItem(origin ? *origin : Value::object()),
                                                MKMapItem(destination ? *destination : Value::object()), std::move(choices));
  trip->setUserInfo(Value{{"id", tripId}});
  // Stored under the bundle's trip id; the session calls and the preview calls look the trip up by
  // that id.
  RNCPStore::sharedManager().setTrip(tripId, trip);
}

void RNCarPlay::updateTravelEstimatesForTrip(const std::string& templateId, const std::string& tripId,
                                             const Value& travelEstimates, unsigned long timeRemainingColor) {
  // The call does nothing when the map or the trip is unknown, and logs nothing either.
  auto map = findMap(templateId);
  auto trip = RNCPStore::sharedManager().findTripById(tripId);
  if (!map || !trip) return;
  // The color number is cast to the time remaining color as given.
  map->updateTravelEstimatesForTripWithTimeRemainingColor(parseTravelEstimates(travelEstimates), trip,
                                                          static_cast<carplay::CPTimeRemainingColor>(timeRemainingColor));
}

void RNCarPlay::startNavigationSession(const std::string& templateId, const std::string& tripId,
                                       const runtime::Promise& promise) {
  // The three lookups reject with separate messages, so the bundle can tell a missing template, a
  // template of another kind and a missing trip apart.
  auto found = RNCPStore::sharedManager().findTemplateById(templateId);
  if (!found) {
    promise.reject("template_not_found", "Template not found in store");
    return;
  }
  auto map = std::dynamic_pointer_cast<CPMapTemplate>(found);
  if (!map) {
    promise.reject("template_not_found", "Template is not a map template");
    return;
  }
  auto trip = RNCPStore::sharedManager().findTripById(tripId);
  if (!trip) {
    promise.reject("trip_not_found", "Trip not found in store");
    return;
  }
  // The session is stored under the trip id. The id returned to the bundle is therefore the trip
  // id itself, and the later session calls use that.
  RNCPStore::sharedManager().setNavigationSession(tripId, map->startNavigationSessionForTrip(trip));
  promise.resolve(Value{{"tripId", tripId}, {"navigationSessionId", tripId}});
}

void RNCarPlay::updateManeuversNavigationSession(const std::string& sessionId, const Value& maneuvers) {
  auto session = RNCPStore::sharedManager().findNavigationSessionById(sessionId);
  // Maneuvers of the wrong kind change nothing.
  if (!session || !maneuvers.is_array()) return;
  std::vector<std::shared_ptr<carplay::CPManeuver>> parsed;
  for (auto& json : maneuvers)
    if (json.is_object()) parsed.push_back(parseManeuver(json));
  session->setUpcomingManeuvers(std::move(parsed));
}

void RNCarPlay::updateTravelEstimatesNavigationSession(const std::string& sessionId, std::optional<unsigned long> index,
                                                       const Value& travelEstimates) {
  auto session = RNCPStore::sharedManager().findNavigationSessionById(sessionId);
  // The index must fall inside the current upcoming maneuvers. With 3 maneuvers, index 3 or a
  // missing index changes nothing.
  if (!session || !index || *index >= session->upcomingManeuvers().size()) return;
  session->updateTravelEstimatesForManeuver(parseTravelEstimates(travelEstimates), session->upcomingManeuvers()[*index]);
}

void RNCarPlay::pauseNavigationSession(const std::string& sessionId, unsigned long reason, const std::string& description) {
  auto session = RNCPStore::sharedManager().findNavigationSessionById(sessionId);
  if (!session) {
    foundation::NSLog("Could not find session");
    return;
  }
  // The reason number is cast to the pause reason as given.
  session->pauseTripForReasonDescription(static_cast<carplay::CPTripPauseReason>(reason), description);
}

void RNCarPlay::cancelNavigationSession(const std::string& sessionId) {
  auto session = RNCPStore::sharedManager().findNavigationSessionById(sessionId);
  if (!session) {
    foundation::NSLog("Could not cancel. No session found.");
    return;
  }
  session->cancelTrip();
}

void RNCarPlay::finishNavigationSession(const std::string& sessionId) {
  // An unknown session id is ignored without logging.
  if (auto session = RNCPStore::sharedManager().findNavigationSessionById(sessionId)) session->finishTrip();
}

void RNCarPlay::updateMapTemplateConfig(const std::string& templateId, const Value& config) {
  auto found = findTemplateLogging(templateId);
  // No onMain list is passed here, so a "render" key renders at once; this call runs on the main
  // queue. A template of another kind is ignored.
  if (auto map = std::dynamic_pointer_cast<CPMapTemplate>(found)) applyConfigForMapTemplate(map, templateId, config);
}

void RNCarPlay::updateMapTemplateMapButtons(const std::string& templateId, const Value& mapButtons) {
  // Unlike updateMapTemplateConfig, the whole argument is the button array, and it always replaces
  // the buttons.
  if (auto map = findMap(templateId)) map->setMapButtons(parseMapButtons(mapButtons, templateId));
}

void RNCarPlay::showPanningInterface(const std::string& templateId, bool animated) {
  if (auto map = findMapLogging(templateId)) map->showPanningInterfaceAnimated(animated);
}

void RNCarPlay::dismissPanningInterface(const std::string& templateId, bool animated) {
  if (auto map = findMapLogging(templateId)) map->dismissPanningInterfaceAnimated(animated);
}

void RNCarPlay::showTripPreviews(const std::string& templateId, const Value& tripIds, const Value& configuration) {
  auto map = findMap(templateId);
  // Trip ids of the wrong kind change nothing.
  if (!map || !tripIds.is_array()) return;
  std::vector<std::shared_ptr<carplay::CPTrip>> trips;
  // Unknown trip ids are dropped and the found trips keep their order. An array with no known ids
  // still shows previews, with an empty list.
  for (auto& id : texts(tripIds))
    if (auto trip = RNCPStore::sharedManager().findTripById(id)) trips.push_back(trip);
  map->showTripPreviewsTextConfiguration(std::move(trips), parseTripPreviewTextConfiguration(configuration));
}

void RNCarPlay::hideTripPreviews(const std::string& templateId) {
  if (auto map = findMap(templateId)) map->hideTripPreviews();
}

void RNCarPlay::showRouteChoicesPreviewForTrip(const std::string& templateId, const std::string& tripId,
                                               const Value& configuration) {
  auto map = findMap(templateId);
  auto trip = RNCPStore::sharedManager().findTripById(tripId);
  // If the map or the trip is unknown, the call does nothing.
  if (map && trip) map->showRouteChoicesPreviewForTripTextConfiguration(trip, parseTripPreviewTextConfiguration(configuration));
}

void RNCarPlay::presentNavigationAlert(const std::string& templateId, const Value& json, bool animated) {
  auto map = findMap(templateId);
  if (!map) return;
  // An alert without a primary action has already been logged by the parser and is not presented.
  if (auto alert = parseNavigationAlert(json, templateId)) map->presentNavigationAlertAnimated(alert, animated);
}

void RNCarPlay::dismissNavigationAlert(const std::string& templateId, bool animated) {
  auto map = findMap(templateId);
  if (!map) return;
  std::weak_ptr<RNCarPlay> weak = self();
  // Both the module and the map are held weakly, so the completion sends nothing when either is
  // gone by then.
  std::weak_ptr<CPMapTemplate> weakMap = map;
  // The completion's success flag is ignored: the event is sent whenever both are still alive.
  map->dismissNavigationAlertAnimatedCompletion(animated, [weak, weakMap](bool) {
    auto module = weak.lock();
    auto target = weakMap.lock();
    if (module && target) module->sendTemplateEventWithName(target, "didDismissNavigationAlert");
  });
}

std::shared_ptr<carplay::CPPointOfInterestTemplate> RNCarPlay::buildPointOfInterestTemplate(const Value& config) {
  std::vector<std::shared_ptr<carplay::CPPointOfInterest>> points;
  // Non-object items are skipped.
  for (auto& json : array(config, "items")) {
    if (!json.is_object()) continue;
    auto poi = CPPointOfInterest(json);
    // The item's own JSON is kept as user info and comes back as the body of
    // didSelectPointOfInterest.
    poi->setUserInfo(json);
    points.push_back(poi);
  }
  // The template opens with the first point selected.
  auto poiTemplate = std::make_shared<carplay::CPPointOfInterestTemplate>(text(config, "title"), std::move(points), 0);
  // Selections on this template reach pointOfInterestTemplateDidSelectPointOfInterest on this
  // module.
  poiTemplate->setPointOfInterestDelegate(std::static_pointer_cast<carplay::CPPointOfInterestTemplateDelegate>(self()));
  return poiTemplate;
}

// MARK: delegates

void RNCarPlay::mapTemplateSelectedPreviewForTripUsingRouteChoice(const Map& map, const std::shared_ptr<carplay::CPTrip>& trip,
                                                                  const std::shared_ptr<carplay::CPRouteChoice>& choice) {
  sendTemplateEventWithName(map, "selectedPreviewForTrip", tripAndRoute(trip, choice));
}

void RNCarPlay::mapTemplateStartedTripUsingRouteChoice(const Map& map, const std::shared_ptr<carplay::CPTrip>& trip,
                                                       const std::shared_ptr<carplay::CPRouteChoice>& choice) {
  sendTemplateEventWithName(map, "startedTrip", tripAndRoute(trip, choice));
}

void RNCarPlay::mapTemplateDidCancelNavigation(const Map& map) { sendTemplateEventWithName(map, "didCancelNavigation"); }

void RNCarPlay::mapTemplateWillShowNavigationAlert(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&) {
  sendTemplateEventWithName(map, "willShowNavigationAlert", Value{{"todo", true}});
}
void RNCarPlay::mapTemplateDidShowNavigationAlert(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&) {
  sendTemplateEventWithName(map, "didShowNavigationAlert", Value{{"todo", true}});
}
void RNCarPlay::mapTemplateWillDismissNavigationAlertDismissalContext(const Map& map,
                                                                      const std::shared_ptr<carplay::CPNavigationAlert>&,
                                                                      carplay::CPNavigationAlertDismissalContext context) {
  sendTemplateEventWithName(map, "willDismissNavigationAlert", Value{{"todo", true}, {"reason", reasonText(context)}});
}
void RNCarPlay::mapTemplateDidDismissNavigationAlertDismissalContext(const Map& map,
                                                                     const std::shared_ptr<carplay::CPNavigationAlert>&,
                                                                     carplay::CPNavigationAlertDismissalContext context) {
  sendTemplateEventWithName(map, "didDismissNavigationAlert", Value{{"todo", true}, {"reason", reasonText(context)}});
}
void RNCarPlay::mapTemplateDidShowPanningInterface(const Map& map) { sendTemplateEventWithName(map, "didShowPanningInterface"); }
void RNCarPlay::mapTemplateWillDismissPanningInterface(const Map& map) {
  sendTemplateEventWithName(map, "willDismissPanningInterface");
}
void RNCarPlay::mapTemplateDidDismissPanningInterface(const Map& map) {
  sendTemplateEventWithName(map, "didDismissPanningInterface");
}
void RNCarPlay::mapTemplateDidBeginPanGesture(const Map& map) { sendTemplateEventWithName(map, "didBeginPanGesture"); }
void RNCarPlay::mapTemplatePanWithDirection(const Map& map, carplay::CPPanDirection direction) {
  sendTemplateEventWithName(map, "panWithDirection", Value{{"direction", panDirectionText(static_cast<long>(direction))}});
}
void RNCarPlay::mapTemplatePanBeganWithDirection(const Map& map, carplay::CPPanDirection direction) {
  sendTemplateEventWithName(map, "panBeganWithDirection", Value{{"direction", panDirectionText(static_cast<long>(direction))}});
}
void RNCarPlay::mapTemplatePanEndedWithDirection(const Map& map, carplay::CPPanDirection direction) {
  sendTemplateEventWithName(map, "panEndedWithDirection", Value{{"direction", panDirectionText(static_cast<long>(direction))}});
}
void RNCarPlay::mapTemplateDidEndPanGestureWithVelocity(const Map& map, coregraphics::CGPoint velocity) {
  sendTemplateEventWithName(map, "didEndPanGestureWithVelocity", Value{{"velocity", point(velocity)}});
}
void RNCarPlay::mapTemplateDidUpdatePanGestureWithTranslationVelocity(const Map& map, coregraphics::CGPoint translation,
                                                                      coregraphics::CGPoint velocity) {
  sendTemplateEventWithName(map, "didUpdatePanGestureWithTranslation",
                            Value{{"translation", point(translation)}, {"velocity", point(velocity)}});
}

void RNCarPlay::pointOfInterestTemplateDidSelectPointOfInterest(
    const std::shared_ptr<carplay::CPPointOfInterestTemplate>& poiTemplate,
    const std::shared_ptr<carplay::CPPointOfInterest>& poi) {
  // The body is the selected item's original JSON. A point without an object as user info sends an
  // empty body.
  Value body = poi && poi->userInfo().is_object() ? poi->userInfo() : Value::object();
  sendTemplateEventWithName(poiTemplate, "didSelectPointOfInterest", body);
}

void RNCarPlay::exportMapMethods() {
  // Shortens the registrations below. The captured `this` is the single shared instance.
  auto plain = [this](const char* name, std::function<void(const Value&)> body) { exportPlain(name, std::move(body)); };
  // Argument positions follow the bundle's call order: the id first, then the config.
  plain("createTrip", [this](const Value& a) { createTrip(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateTravelEstimatesForTrip", [this](const Value& a) {
    updateTravelEstimatesForTrip(textArgument(a, 0), textArgument(a, 1), runtime::argument(a, 2),
                                 unsignedArgument(a, 3).value_or(0));
  });
  // The only promise method here; the others return nothing to the bundle.
  exportPromiseMethod("startNavigationSession", [this](const Value& a, const runtime::Promise& p) {
    startNavigationSession(textArgument(a, 0), textArgument(a, 1), p);
  });
  plain("updateManeuversNavigationSession",
        [this](const Value& a) { updateManeuversNavigationSession(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateTravelEstimatesNavigationSession", [this](const Value& a) {
    // The index is passed as optional, so a missing or negative index is ignored instead of
    // reading as 0.
    updateTravelEstimatesNavigationSession(textArgument(a, 0), unsignedArgument(a, 1), runtime::argument(a, 2));
  });
  plain("pauseNavigationSession", [this](const Value& a) {
    // A missing reason is sent as 0.
    pauseNavigationSession(textArgument(a, 0), unsignedArgument(a, 1).value_or(0), textArgument(a, 2));
  });
  plain("cancelNavigationSession", [this](const Value& a) { cancelNavigationSession(textArgument(a, 0)); });
  plain("finishNavigationSession", [this](const Value& a) { finishNavigationSession(textArgument(a, 0)); });
  plain("updateMapTemplateConfig", [this](const Value& a) { updateMapTemplateConfig(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateMapTemplateMapButtons",
        [this](const Value& a) { updateMapTemplateMapButtons(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("showPanningInterface", [this](const Value& a) { showPanningInterface(textArgument(a, 0), boolArgument(a, 1)); });
  plain("dismissPanningInterface", [this](const Value& a) { dismissPanningInterface(textArgument(a, 0), boolArgument(a, 1)); });
  // The trip ids and the text configuration are passed through raw; showTripPreviews checks their
  // kinds.
  plain("showTripPreviews", [this](const Value& a) {
    showTripPreviews(textArgument(a, 0), runtime::argument(a, 1), runtime::argument(a, 2));
  });
  plain("hideTripPreviews", [this](const Value& a) { hideTripPreviews(textArgument(a, 0)); });
  plain("showRouteChoicesPreviewForTrip", [this](const Value& a) {
    showRouteChoicesPreviewForTrip(textArgument(a, 0), textArgument(a, 1), runtime::argument(a, 2));
  });
  plain("presentNavigationAlert", [this](const Value& a) {
    // The alert JSON is the second argument and the animated flag the third.
    presentNavigationAlert(textArgument(a, 0), runtime::argument(a, 1), boolArgument(a, 2));
  });
  plain("dismissNavigationAlert", [this](const Value& a) { dismissNavigationAlert(textArgument(a, 0), boolArgument(a, 1)); });
}

}  // namespace media
