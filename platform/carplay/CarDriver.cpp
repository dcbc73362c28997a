/*
 * Plays the car's side of CarPlay against an interface controller: finds the template the driver
 * sees, inside a tab bar its selected tab, and performs taps, selections, searches and map
 * gestures by calling the handlers and delegates the application installed. Every completion
 * handed to the application is wrapped in a shared token that reports once, as called or as
 * dropped when all its copies are released uncalled, and the driver keeps weak references to list
 * those still outstanding. Bad requests throw CarDriverError with a message naming the shown
 * template. describe renders the window, template stack, pending completions and controller state
 * as a Value tree.
 */
#include "platform/carplay/CarDriver.h"

#include <algorithm>
#include <cmath>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPContactTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"

namespace carplay {

using foundation::Value;

// One completion handed to the application. It answers once: called, or dropped
// when the last copy of the completion goes away uncalled.
struct CarDriver::Token {
  // The tag pendingCompletions reports, such as "listItem" or "searchText".
  std::string kind;
  std::optional<std::string> templateId;
  std::function<void(bool called, size_t results)> answer;
  // Set by the first complete; later calls and the destructor then do nothing.
  bool answered = false;

  void complete(size_t results) {
    if (answered) return;
    answered = true;
    // exchange empties answer before calling it, so a re-entrant complete or the destructor cannot
    // report a second time.
    if (auto a = std::exchange(answer, nullptr)) a(true, results);
  }
  ~Token() {
    // Runs when the last owner lets go: the completion lambdas the application keeps and, for
    // searches, the delegate's callback; never called means Dropped.
    if (!answered && answer) answer(false, 0);
  }
};

std::optional<std::string> templateIdOf(const std::shared_ptr<CPTemplate>& t) {
  // A template whose userInfo is not an object with a string "templateId" has no id; a null
  // template has none either.
  if (!t) return std::nullopt;
  const Value& info = t->userInfo();
  if (info.is_object() && info.contains("templateId") && info["templateId"].is_string())
    return info["templateId"].get<std::string>();
  return std::nullopt;
}

namespace {

std::string nameOf(const std::shared_ptr<CPTemplate>& t) {
  auto id = templateIdOf(t);
  // Gives CPListTemplate "songs" for a list tagged "songs", or just the class name without an id;
  // t must not be null.
  return t->className() + (id ? " \"" + *id + "\"" : "");
}

size_t indexFrom(const Value& target, const std::string& what) {
  // Accepts a non-negative integer, an unsigned number, or a float that is a whole number below
  // 1e9: 2.0 gives 2, while -1, 2.5 and text throw.
  if (target.is_number_integer() && target.get<long long>() >= 0) return static_cast<size_t>(target.get<long long>());
  if (target.is_number_unsigned()) return static_cast<size_t>(target.get<unsigned long long>());
  if (target.is_number_float()) {
    double d = target.get<double>();
    if (d >= 0 && d < 1e9 && std::floor(d) == d) return static_cast<size_t>(d);
  }
  throw CarDriverError(what + " needs an index (a whole number from 0)");
}

double numberField(const Value& body, const char* key, const std::string& what) {
  // Any numeric value is read as a double, so integers are accepted too.
  if (body.is_object() && body.contains(key) && body[key].is_number()) return body[key].get<double>();
  throw CarDriverError(what + " needs a number \"" + key + "\"");
}

coregraphics::CGPoint pointField(const Value& body, const char* key, const std::string& what) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_object())
    throw CarDriverError(what + " needs a point \"" + key + "\" {x, y}");
  const Value& p = body[key];
  // Errors name the nesting, so a missing x in translation reads panGesture translation needs a
  // number "x".
  return {numberField(p, "x", what + " " + key), numberField(p, "y", what + " " + key)};
}

// A direction as the car reports it: its number, or a name.
CPPanDirection directionField(const Value& body, const std::string& what) {
  // An unknown name such as "diagonal" falls through to the error below.
  if (body.is_object() && body.contains("direction")) {
    const Value& d = body["direction"];
    if (d.is_string()) {
      auto name = d.get<std::string>();
      if (name == "none") return CPPanDirection::None;
      if (name == "left") return CPPanDirection::Left;
      if (name == "right") return CPPanDirection::Right;
      if (name == "up") return CPPanDirection::Up;
      if (name == "down") return CPPanDirection::Down;
    } else if (d.is_number_integer()) {
      // Integers are cast straight to the enum, so the car's numeric codes pass through unchanged.
      return static_cast<CPPanDirection>(d.get<long>());
    }
  }
  throw CarDriverError(what + " needs a \"direction\" (a number, or none, left, right, up, down)");
}

template <class T>
const T& at(const std::vector<T>& list, size_t index, const std::string& what) {
  // Three items and index 3 gives, for example, grid button 3 is not there (3 are shown); the
  // returned reference points into list and is only good while that list is unchanged.
  if (index >= list.size())
    throw CarDriverError(what + " " + std::to_string(index) + " is not there (" + std::to_string(list.size()) +
                         (list.size() == 1 ? " is" : " are") + " shown)");
  return list[index];
}

// MARK: description

Value text(const std::optional<std::string>& t) { return t ? Value(*t) : Value(nullptr); }

Value texts(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (auto& t : list) out.push_back(t);
  return out;
}

Value image(const std::shared_ptr<uikit::UIImage>& img) {
  // A missing image is described as null rather than omitted, so every key stays present.
  if (!img) return nullptr;
  auto size = img->size();
  return Value{{"width", size.width}, {"height", size.height}, {"scale", img->scale()}};
}

Value images(const std::vector<std::shared_ptr<uikit::UIImage>>& list) {
  Value out = Value::array();
  for (auto& i : list) out.push_back(image(i));
  return out;
}

Value infoIndex(const Value& info) {
  // The application's own "index" in userInfo, echoed so a test can tell items apart; null when
  // absent.
  if (info.is_object() && info.contains("index")) return info["index"];
  return nullptr;
}

Value barButton(const std::shared_ptr<CPBarButton>& b) {
  if (!b) return nullptr;
  return Value{{"type", b->buttonType() == CPBarButtonType::Image ? "image" : "text"},
               {"title", text(b->title())},
               {"image", image(b->image())},
               {"enabled", b->isEnabled()}};
}

void addBarButtons(Value& out, const CPBarButtonProviding& p) {
  Value leading = Value::array(), trailing = Value::array();
  for (auto& b : p.leadingNavigationBarButtons()) leading.push_back(barButton(b));
  for (auto& b : p.trailingNavigationBarButtons()) trailing.push_back(barButton(b));
  out["leadingButtons"] = leading;
  out["trailingButtons"] = trailing;
  out["backButton"] = barButton(p.backButton());
}

Value listItem(const std::shared_ptr<CPListTemplateItem>& item) {
  // Image rows are checked first; shownTiles uses the same cap on grid images that selectRowItem
  // enforces, so the description matches what can be tapped.
  if (auto row = std::dynamic_pointer_cast<CPListImageRowItem>(item)) {
    return Value{{"kind", "row"},
                 {"index", infoIndex(row->userInfo())},
                 {"text", text(row->text())},
                 {"images", images(row->gridImages())},
                 {"shownTiles", std::min(row->gridImages().size(), CPListImageRowItem::kMaximumNumberOfGridImages)}};
  }
  auto plain = std::dynamic_pointer_cast<CPListItem>(item);
  // Items that are neither an image row nor a plain item are still listed, so positions in a
  // section keep their indices.
  if (!plain) return Value{{"kind", "unknown"}};
  const char* accessory = "none";
  // Any accessory other than these two is reported as "none".
  if (plain->accessoryType() == CPListItemAccessoryType::DisclosureIndicator) accessory = "disclosureIndicator";
  if (plain->accessoryType() == CPListItemAccessoryType::Cloud) accessory = "cloud";
  return Value{{"kind", "item"},
               {"index", infoIndex(plain->userInfo())},
               {"text", text(plain->text())},
               {"detailText", text(plain->detailText())},
               {"image", image(plain->image())},
               {"playing", plain->isPlaying()},
               {"playingIndicator",
                plain->playingIndicatorLocation() == CPListItemPlayingIndicatorLocation::Trailing ? "trailing"
                                                                                                : "leading"},
               {"accessory", accessory}};
}

const char* alertStyle(CPAlertActionStyle style) {
  switch (style) {
    case CPAlertActionStyle::Cancel: return "cancel";
    case CPAlertActionStyle::Destructive: return "destructive";
    case CPAlertActionStyle::Default: break;
  }
  // Reached for Default and for any value outside the named cases.
  return "default";
}

Value alertActions(const CPAlertActions& actions) {
  Value out = Value::array();
  for (auto& a : actions) out.push_back(Value{{"title", text(a->title())}, {"style", alertStyle(a->style())}});
  return out;
}

Value mapItem(const std::shared_ptr<mapkit::MKMapItem>& item) {
  if (!item) return nullptr;
  Value out{{"name", text(item->name())}};
  if (auto placemark = item->placemark()) {
    out["latitude"] = placemark->coordinate().latitude;
    out["longitude"] = placemark->coordinate().longitude;
  }
  return out;
}

Value estimates(const CPTravelEstimates& e) {
  return Value{{"distance", e.distanceRemaining.value},
               {"unit", foundation::MeasurementLength::symbol(e.distanceRemaining.unit)},
               {"timeRemaining", e.timeRemaining}};
}

Value trip(const std::shared_ptr<CPTrip>& t) {
  if (!t) return nullptr;
  Value choices = Value::array();
  for (auto& c : t->routeChoices())
    choices.push_back(Value{{"summaryVariants", texts(c->summaryVariants())},
                            {"additionalInformationVariants", texts(c->additionalInformationVariants())},
                            {"selectionSummaryVariants", texts(c->selectionSummaryVariants())}});
  const Value& info = t->userInfo();
  // The trip's "id" comes from its userInfo object and is null when missing.
  return Value{{"id", info.is_object() && info.contains("id") ? info["id"] : Value(nullptr)},
               {"origin", mapItem(t->origin())},
               {"destination", mapItem(t->destination())},
               {"routeChoices", choices}};
}

const char* sessionState(CPNavigationSession::State state) {
  switch (state) {
    case CPNavigationSession::State::Active: return "active";
    case CPNavigationSession::State::Paused: return "paused";
    case CPNavigationSession::State::Cancelled: return "cancelled";
    case CPNavigationSession::State::Finished: return "finished";
  }
  // A value outside the four named states is reported as "active".
  return "active";
}

Value describeMap(const std::shared_ptr<CPMapTemplate>& map) {
  Value out = Value::object();
  if (auto colour = map->guidanceBackgroundColor()) {
    coregraphics::CGFloat r = 0, g = 0, b = 0, a = 0;
    // The colour is reported as its four components in red, green, blue, alpha order.
    colour->getRedGreenBlueAlpha(&r, &g, &b, &a);
    out["guidanceBackgroundColor"] = Value::array({r, g, b, a});
  } else {
    out["guidanceBackgroundColor"] = nullptr;
  }
  out["tripEstimateStyle"] = map->tripEstimateStyle() == CPTripEstimateStyle::Light ? "light" : "dark";
  Value buttons = Value::array();
  for (auto& b : map->mapButtons())
    buttons.push_back(Value{{"image", image(b->image())},
                            {"focusedImage", image(b->focusedImage())},
                            {"enabled", b->isEnabled()},
                            {"hidden", b->isHidden()}});
  out["mapButtons"] = buttons;
  out["automaticallyHidesNavigationBar"] = map->automaticallyHidesNavigationBar();
  out["hidesButtonsWithNavigationBar"] = map->hidesButtonsWithNavigationBar();
  out["panning"] = map->isPanningInterfaceVisible();
  Value previews = Value::array();
  for (auto& t : map->previewedTrips()) previews.push_back(trip(t));
  out["previews"] = previews;
  // Null when nothing is previewed, so an index is only shown when it can point at a trip.
  out["selectedPreview"] = map->previewedTrips().empty() ? Value(nullptr) : Value(map->selectedPreviewIndex());
  Value estimatesOut = Value::array();
  for (auto& e : map->tripEstimates()) {
    Value entry = estimates(e.estimates);
    entry["trip"] = trip(e.trip);
    // The colour enum is written as its number.
    entry["color"] = static_cast<unsigned long>(e.color);
    estimatesOut.push_back(entry);
  }
  out["tripEstimates"] = estimatesOut;
  if (auto session = map->navigationSession()) {
    Value maneuvers = Value::array();
    for (auto& m : session->upcomingManeuvers()) {
      // A maneuver without estimates of its own gets null for "estimates".
      auto shown = session->travelEstimatesForManeuver(m);
      maneuvers.push_back(Value{{"instructionVariants", texts(m->instructionVariants())},
                                {"symbolImage", image(m->symbolImage())},
                                {"junctionImage", image(m->junctionImage())},
                                {"estimates", shown ? estimates(*shown) : Value(nullptr)}});
    }
    Value s{{"trip", trip(session->trip())}, {"state", sessionState(session->state())}, {"maneuvers", maneuvers}};
    s["pauseReason"] = session->pauseReason() ? Value(static_cast<unsigned long>(*session->pauseReason())) : Value(nullptr);
    s["pauseDescription"] = text(session->pauseDescription());
    out["session"] = s;
  } else {
    out["session"] = nullptr;
  }
  if (auto alert = map->currentNavigationAlert()) {
    auto actionTitle = [](const std::shared_ptr<CPAlertAction>& a) { return a ? text(a->title()) : Value(nullptr); };
    out["alert"] = Value{{"titleVariants", texts(alert->titleVariants())},
                         {"subtitleVariants", texts(alert->subtitleVariants())},
                         {"primary", actionTitle(alert->primaryAction())},
                         {"secondary", actionTitle(alert->secondaryAction())},
                         {"duration", alert->duration()}};
  } else {
    out["alert"] = nullptr;
  }
  return out;
}

Value describeTemplate(const std::shared_ptr<CPTemplate>& t) {
  if (!t) return nullptr;
  Value out = Value::object();
  // The first cast that succeeds chooses the branch, and a template of none of these kinds gets
  // only the common keys added at the end.
  if (auto list = std::dynamic_pointer_cast<CPListTemplate>(t)) {
    out["title"] = text(list->title());
    Value sections = Value::array();
    for (auto& section : list->sections()) {
      if (!section) continue;
      Value items = Value::array();
      for (auto& item : section->items()) items.push_back(listItem(item));
      sections.push_back(
          Value{{"header", text(section->header())}, {"sectionIndexTitle", text(section->sectionIndexTitle())},
                {"items", items}});
    }
    out["sections"] = sections;
    out["emptyViewTitleVariants"] = texts(list->emptyViewTitleVariants());
    out["emptyViewSubtitleVariants"] = texts(list->emptyViewSubtitleVariants());
    out["assistant"] = list->assistantCellConfiguration().has_value();
    addBarButtons(out, *list);
  } else if (auto grid = std::dynamic_pointer_cast<CPGridTemplate>(t)) {
    out["title"] = text(grid->title());
    Value buttons = Value::array();
    for (auto& b : grid->gridButtons())
      buttons.push_back(
          Value{{"titleVariants", texts(b->titleVariants())}, {"image", image(b->image())}, {"enabled", b->isEnabled()}});
    out["buttons"] = buttons;
    addBarButtons(out, *grid);
  } else if (auto tabs = std::dynamic_pointer_cast<CPTabBarTemplate>(t)) {
    Value children = Value::array();
    // Each tab is described in full by recursion, so the tree mirrors the bar.
    for (auto& child : tabs->templates()) children.push_back(describeTemplate(child));
    out["tabs"] = children;
    out["selectedIndex"] = tabs->templates().empty() ? Value(nullptr) : Value(tabs->selectedIndex());
  } else if (auto nowPlaying = std::dynamic_pointer_cast<CPNowPlayingTemplate>(t)) {
    Value buttons = Value::array();
    for (auto& b : nowPlaying->nowPlayingButtons()) {
      auto imageButton = std::dynamic_pointer_cast<CPNowPlayingImageButton>(b);
      buttons.push_back(Value{{"image", image(imageButton ? imageButton->image() : nullptr)},
                              {"selected", b->isSelected()},
                              {"enabled", b->isEnabled()}});
    }
    out["buttons"] = buttons;
    out["upNextTitle"] = nowPlaying->upNextTitle();
    out["upNextEnabled"] = nowPlaying->isUpNextButtonEnabled();
    out["albumArtistEnabled"] = nowPlaying->isAlbumArtistButtonEnabled();
  } else if (auto search = std::dynamic_pointer_cast<CPSearchTemplate>(t)) {
    out["searchText"] = search->searchText();
    Value results = Value::array();
    for (auto& r : search->results()) results.push_back(listItem(r));
    out["results"] = results;
  } else if (auto alert = std::dynamic_pointer_cast<CPAlertTemplate>(t)) {
    out["titleVariants"] = texts(alert->titleVariants());
    out["actions"] = alertActions(alert->actions());
  } else if (auto sheet = std::dynamic_pointer_cast<CPActionSheetTemplate>(t)) {
    out["title"] = text(sheet->title());
    out["message"] = text(sheet->message());
    out["actions"] = alertActions(sheet->actions());
  } else if (auto contactTemplate = std::dynamic_pointer_cast<CPContactTemplate>(t)) {
    auto contact = contactTemplate->contact();
    Value actions = Value::array();
    if (contact) {
      for (auto& b : contact->actions()) {
        Value a{{"kind", b->className()}, {"title", text(b->title())}, {"enabled", b->isEnabled()}};
        if (auto message = std::dynamic_pointer_cast<CPContactMessageButton>(b)) a["phoneOrEmail"] = text(message->phoneOrEmail());
        actions.push_back(a);
      }
    }
    out["name"] = contact ? text(contact->name()) : Value(nullptr);
    out["subtitle"] = contact ? text(contact->subtitle()) : Value(nullptr);
    out["image"] = contact ? image(contact->image()) : Value(nullptr);
    out["actions"] = actions;
  } else if (auto info = std::dynamic_pointer_cast<CPInformationTemplate>(t)) {
    out["title"] = text(info->title());
    out["layout"] = info->layout() == CPInformationTemplateLayout::Leading ? "leading" : "twoColumn";
    Value items = Value::array(), actions = Value::array();
    for (auto& i : info->items()) items.push_back(Value{{"title", text(i->title())}, {"detail", text(i->detail())}});
    for (auto& a : info->actions()) actions.push_back(Value{{"title", text(a->title())}});
    out["items"] = items;
    out["actions"] = actions;
  } else if (auto voice = std::dynamic_pointer_cast<CPVoiceControlTemplate>(t)) {
    Value states = Value::array();
    for (auto& s : voice->voiceControlStates())
      states.push_back(Value{{"identifier", text(s->identifier())},
                             {"titleVariants", texts(s->titleVariants())},
                             {"image", image(s->image())},
                             {"repeats", s->repeats()}});
    out["states"] = states;
    out["activeState"] = text(voice->activeStateIdentifier());
  } else if (auto poi = std::dynamic_pointer_cast<CPPointOfInterestTemplate>(t)) {
    out["title"] = text(poi->title());
    Value points = Value::array();
    for (auto& p : poi->pointsOfInterest())
      points.push_back(Value{{"title", text(p->title())},
                             {"subtitle", text(p->subtitle())},
                             {"summary", text(p->summary())},
                             {"detailTitle", text(p->detailTitle())},
                             {"detailSubtitle", text(p->detailSubtitle())},
                             {"detailSummary", text(p->detailSummary())},
                             {"location", mapItem(p->location())}});
    out["points"] = points;
    out["selectedIndex"] = poi->selectedIndex() ? Value(*poi->selectedIndex()) : Value(nullptr);
  } else if (auto map = std::dynamic_pointer_cast<CPMapTemplate>(t)) {
    // Replaces the empty object with the map's own description before the bar buttons and common
    // keys are added to it.
    out = describeMap(map);
    addBarButtons(out, *map);
  }
  // Added for every template: id, kind and whichever tab attributes are set, the tab ones only
  // when present.
  out["templateId"] = text(templateIdOf(t));
  out["kind"] = t->className();
  if (t->tabTitle()) out["tabTitle"] = *t->tabTitle();
  if (t->tabImage()) out["tabImage"] = image(t->tabImage());
  if (t->tabSystemItem()) out["tabSystemItem"] = *t->tabSystemItem();
  return out;
}

const char* styleName(uikit::UIUserInterfaceStyle style) {
  switch (style) {
    case uikit::UIUserInterfaceStyle::Light: return "light";
    case uikit::UIUserInterfaceStyle::Dark: return "dark";
    case uikit::UIUserInterfaceStyle::Unspecified: break;
  }
  return "unspecified";
}

}  // namespace

// Tokens are owned by the completions given to the application; pending_ only watches them through
// weak pointers.
CarDriver::CarDriver(std::shared_ptr<CPInterfaceController> controller)
    : controller_(std::move(controller)), pending_(std::make_shared<std::vector<std::weak_ptr<Token>>>()) {}

std::shared_ptr<CPTemplate> CarDriver::shownTemplate() const {
  auto shown = controller_ ? controller_->visibleTemplate() : nullptr;
  if (!shown) throw CarDriverError("the car shows no template");
  // A tab bar counts as its selected tab; an empty bar, with no selection, is returned itself.
  if (auto tabs = std::dynamic_pointer_cast<CPTabBarTemplate>(shown)) {
    auto selected = tabs->selectedTemplate();
    if (selected) return selected;
  }
  return shown;
}

std::function<void()> CarDriver::completionFor(const std::string& kind, const std::shared_ptr<CPTemplate>& t, Done done) {
  auto token = std::make_shared<Token>();
  token->kind = kind;
  token->templateId = templateIdOf(t);
  // done learns only whether the application called or dropped the completion; the result count is
  // ignored for these kinds.
  token->answer = [done = std::move(done)](bool called, size_t) {
    if (done) done(called ? Outcome::Completed : Outcome::Dropped);
  };
  // Expired entries are pruned before each new one is added, so the watch list does not grow with
  // finished completions.
  std::erase_if(*pending_, [](const std::weak_ptr<Token>& w) { return w.expired(); });
  pending_->push_back(token);
  // The lambda is the only strong owner: each copy the application keeps holds the token, and
  // releasing the last uncalled copy reports Dropped.
  return [token] { token->complete(0); };
}

std::vector<CarDriver::Pending> CarDriver::pendingCompletions() const {
  std::vector<Pending> out;
  for (auto& weak : *pending_)
    if (auto token = weak.lock())
      if (!token->answered) out.push_back({token->kind, token->templateId});
  return out;
}

std::shared_ptr<CPListTemplate> CarDriver::shownList(const char* what) const {
  auto shown = shownTemplate();
  auto list = std::dynamic_pointer_cast<CPListTemplate>(shown);
  if (!list) throw CarDriverError(std::string(what) + ": the car shows no list but " + nameOf(shown));
  return list;
}

std::shared_ptr<CPListTemplateItem> CarDriver::listItemAt(size_t section, size_t item) const {
  // Looks the list up again on its own, so it always reads the template shown at the time of the
  // call.
  auto list = shownList("list item");
  auto& sections = list->sections();
  auto& chosen = at(sections, section, "the list of " + nameOf(list) + " has no section:");
  // A null section pointer is refused instead of read.
  if (!chosen) throw CarDriverError("section " + std::to_string(section) + " of " + nameOf(list) + " is empty");
  return at(chosen->items(), item, "section " + std::to_string(section) + " of " + nameOf(list) + " has no item:");
}

void CarDriver::selectListItem(size_t section, size_t item, Done done) {
  auto list = shownList("list item");
  auto row = listItemAt(section, item);
  auto plain = std::dynamic_pointer_cast<CPListItem>(row);
  // Image rows have no single selection; their tiles go through selectRowItem.
  if (!plain)
    throw CarDriverError("item " + std::to_string(item) + " of section " + std::to_string(section) +
                         " is an image row: tap one of its tiles");
  auto delegate = list->delegate();
  if (!delegate) throw CarDriverError(nameOf(list) + " has no delegate to hear the selection");
  // done may run before this returns if the delegate calls its completion at once.
  delegate->listTemplateDidSelectListItemCompletionHandler(list, plain, completionFor("listItem", list, std::move(done)));
}

void CarDriver::selectRowItem(size_t section, size_t item, size_t tile, Done done) {
  auto list = shownList("image row");
  auto row = std::dynamic_pointer_cast<CPListImageRowItem>(listItemAt(section, item));
  if (!row)
    throw CarDriverError("item " + std::to_string(item) + " of section " + std::to_string(section) +
                         " is no image row");
  // Tiles beyond the row's maximum are not shown and so cannot be tapped: with three images, tile
  // 3 is refused.
  size_t shown = std::min(row->gridImages().size(), CPListImageRowItem::kMaximumNumberOfGridImages);
  if (tile >= shown)
    throw CarDriverError("the image row shows no tile " + std::to_string(tile) + " (" + std::to_string(shown) +
                         " are shown)");
  auto handler = row->listImageRowHandler();
  if (!handler) throw CarDriverError("the image row has no handler for its tiles");
  handler(row, static_cast<long>(tile), completionFor("rowItem", list, std::move(done)));
}

std::shared_ptr<CPSearchTemplate> CarDriver::shownSearch() const {
  auto shown = shownTemplate();
  auto search = std::dynamic_pointer_cast<CPSearchTemplate>(shown);
  if (!search) throw CarDriverError("search: the car shows no search template but " + nameOf(shown));
  // Every search action goes to the delegate, so a search without one is refused up front.
  if (!search->delegate()) throw CarDriverError(nameOf(search) + " has no delegate");
  return search;
}

void CarDriver::search(const std::string& text, SearchDone done) {
  auto search = shownSearch();
  // Stored before the delegate is asked, so the template already shows the typed text while the
  // answer is pending.
  search->setSearchText(text);
  // Built by hand instead of through completionFor because this answer carries the number of
  // results.
  auto token = std::make_shared<Token>();
  token->kind = "searchText";
  token->templateId = templateIdOf(search);
  token->answer = [done = std::move(done)](bool called, size_t results) {
    if (done) done(called ? std::optional<size_t>(results) : std::nullopt);
  };
  std::erase_if(*pending_, [](const std::weak_ptr<Token>& w) { return w.expired(); });
  pending_->push_back(token);
  // The callback holds the template weakly, so a late answer does not keep a removed template
  // alive and then stores nothing.
  std::weak_ptr<CPSearchTemplate> weak = search;
  search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(
      search, text, [weak, token](CPSearchTemplateDelegate::Results results) {
        // Once this completion has answered, further calls of the same handler change nothing,
        // results included.
        if (token->answered) return;
        size_t count = results.size();
        // The car shows what the latest answer gave.
        if (auto shown = weak.lock()) shown->setResults(std::move(results));
        // With four results the template shows four and done receives 4; a handler dropped
        // uncalled gives done nullopt.
        token->complete(count);
      });
}

void CarDriver::selectSearchResult(size_t index, Done done) {
  auto search = shownSearch();
  // Indices refer to the results last stored by an answered search.
  auto& result = at(search->results(), index, "the search template has no result:");
  search->delegate()->searchTemplateSelectedResultCompletionHandler(search, result,
                                                                    completionFor("searchResult", search, std::move(done)));
}

void CarDriver::press(const std::string& kind, const Value& target) {
  auto shown = shownTemplate();
  auto refuse = [&](const std::string& why) { throw CarDriverError(kind + ": " + why); };
  auto mustRun = [&](bool ran, const std::string& what) {
    // A press that returns false, because the button is disabled or has no handler, becomes an
    // error.
    if (!ran) refuse(what + " is disabled or does nothing");
  };
  auto pair = [&](const char* what) -> std::pair<size_t, size_t> {
    // A two-element array is read as [trip, route]; a single number means that trip with route 0.
    if (target.is_array() && target.size() == 2) return {indexFrom(target[0], what), indexFrom(target[1], what)};
    return {indexFrom(target, what), 0};
  };

  if (kind == "bar") {
    auto provider = std::dynamic_pointer_cast<CPBarButtonProviding>(shown);
    if (!provider) refuse(nameOf(shown) + " has no navigation bar");
    // Leading then trailing buttons form one index space: with two leading and one trailing, index
    // 2 is the trailing one.
    CPBarButtons all = provider->leadingNavigationBarButtons();
    for (auto& b : provider->trailingNavigationBarButtons()) all.push_back(b);
    auto& button = at(all, indexFrom(target, "bar"), "bar button");
    mustRun(button->press(), "bar button " + std::to_string(indexFrom(target, "bar")));
  } else if (kind == "back") {
    // Only a stack of two or more with nothing presented shows a back button.
    if (controller_->templates().size() < 2 || controller_->presentedTemplate())
      refuse("the car shows no back button on " + nameOf(shown));
    // The application's back button belongs to the top of the stack, which for a tab bar is the
    // bar and not the selected tab.
    auto provider = std::dynamic_pointer_cast<CPBarButtonProviding>(controller_->topTemplate());
    if (provider && provider->backButton()) {
      mustRun(provider->backButton()->press(), "the back button");
    } else {
      // Without a button of the application's the car's own goes back.
      controller_->popTemplateAnimatedCompletion(true, nullptr);
    }
  } else if (kind == "grid") {
    auto grid = std::dynamic_pointer_cast<CPGridTemplate>(shown);
    if (!grid) refuse("the car shows no grid but " + nameOf(shown));
    mustRun(at(grid->gridButtons(), indexFrom(target, "grid"), "grid button")->press(), "the grid button");
  } else if (kind == "contact") {
    auto contact = std::dynamic_pointer_cast<CPContactTemplate>(shown);
    if (!contact || !contact->contact()) refuse("the car shows no contact but " + nameOf(shown));
    // Message buttons are checked before press, so their handler never runs here.
    auto& button = at(contact->contact()->actions(), indexFrom(target, "contact"), "contact button");
    // The car opens a conversation itself for a message button: nothing of the application runs.
    if (std::dynamic_pointer_cast<CPContactMessageButton>(button)) {
      if (!button->isEnabled()) refuse("the message button is disabled");
      return;
    }
    mustRun(button->press(), "the contact button");
  } else if (kind == "nowplaying") {
    auto nowPlaying = std::dynamic_pointer_cast<CPNowPlayingTemplate>(shown);
    if (!nowPlaying) refuse("the car shows no Now Playing but " + nameOf(shown));
    // The strings upNext and albumArtist name the template's own buttons; any other target is an
    // index into its button list.
    if (target == "upNext") return mustRun(nowPlaying->tapUpNextButton(), "the up-next button");
    if (target == "albumArtist") return mustRun(nowPlaying->tapAlbumArtistButton(), "the album-artist button");
    mustRun(at(nowPlaying->nowPlayingButtons(), indexFrom(target, "nowplaying"), "Now Playing button")->press(),
            "the Now Playing button");
  } else if (kind == "action") {
    // A string target on a map answers the shown navigation alert; numeric targets go on to
    // alerts, action sheets and information templates.
    if (auto map = std::dynamic_pointer_cast<CPMapTemplate>(shown); map && target.is_string()) {
      auto which = target.get<std::string>();
      if (which != "primary" && which != "secondary") refuse("a navigation alert has a \"primary\" and a \"secondary\" action");
      if (!map->currentNavigationAlert()) refuse(nameOf(map) + " shows no navigation alert");
      // False means the alert lacks the chosen action.
      if (!map->dismissAlertByDriver(which == "primary")) refuse("the navigation alert has no " + which + " action");
      return;
    }
    // Read before the template's kind is checked, so an invalid index is reported even when no
    // matching template is shown.
    size_t index = indexFrom(target, "action");
    if (auto alert = std::dynamic_pointer_cast<CPAlertTemplate>(shown)) {
      mustRun(at(alert->actions(), index, "alert action")->press(), "the alert action");
    } else if (auto sheet = std::dynamic_pointer_cast<CPActionSheetTemplate>(shown)) {
      mustRun(at(sheet->actions(), index, "action")->press(), "the action");
    } else if (auto info = std::dynamic_pointer_cast<CPInformationTemplate>(shown)) {
      mustRun(at(info->actions(), index, "action")->press(), "the action");
    } else {
      refuse("the car shows no alert, action sheet or information template but " + nameOf(shown));
    }
  } else if (kind == "mapbutton") {
    auto map = std::dynamic_pointer_cast<CPMapTemplate>(shown);
    if (!map) refuse("the car shows no map but " + nameOf(shown));
    auto& button = at(map->mapButtons(), indexFrom(target, "mapbutton"), "map button");
    mustRun(button->press(), "the map button");
  } else if (kind == "tab") {
    // Uses the visible template itself, since shown is already the selected tab and not the bar.
    auto tabs = std::dynamic_pointer_cast<CPTabBarTemplate>(controller_->visibleTemplate());
    if (!tabs) refuse("the car shows no tab bar but " + nameOf(shown));
    size_t index = indexFrom(target, "tab");
    auto& selected = at(tabs->templates(), index, "tab");
    tabs->selectTemplateAtIndex(index);
    // The index is moved before the delegate hears of it, so the delegate already sees the new
    // selection.
    if (auto delegate = tabs->delegate()) delegate->tabBarTemplateDidSelectTemplate(tabs, selected);
  } else if (kind == "poi") {
    auto poi = std::dynamic_pointer_cast<CPPointOfInterestTemplate>(shown);
    if (!poi) refuse("the car shows no points of interest but " + nameOf(shown));
    size_t index = indexFrom(target, "poi");
    // Checked here so a bad index throws with a message; selectPoint alone would only return
    // false.
    at(poi->pointsOfInterest(), index, "point of interest");
    poi->selectPoint(index);
  } else if (kind == "preview" || kind == "start") {
    auto map = std::dynamic_pointer_cast<CPMapTemplate>(shown);
    if (!map) refuse("the car shows no map but " + nameOf(shown));
    auto [tripIndex, routeIndex] = pair(kind.c_str());
    auto& previewed = at(map->previewedTrips(), tripIndex, "previewed trip");
    // Both trip and route are validated before the map is asked to preview or start.
    at(previewed->routeChoices(), routeIndex, "route choice");
    if (kind == "preview") map->selectPreview(tripIndex, routeIndex);
    else map->startTrip(tripIndex, routeIndex);
  } else if (kind == "searchbutton") {
    // shownSearch already guarantees a delegate.
    auto search = shownSearch();
    search->delegate()->searchTemplateSearchButtonPressed(search);
  } else {
    throw CarDriverError("there is no button kind \"" + kind +
                         "\" (bar, back, grid, contact, nowplaying, action, mapbutton, tab, poi, preview, start, "
                         "searchbutton)");
  }
}

std::shared_ptr<CPMapTemplate> CarDriver::shownMap() const {
  auto shown = shownTemplate();
  auto map = std::dynamic_pointer_cast<CPMapTemplate>(shown);
  if (!map) throw CarDriverError("map: the car shows no map template but " + nameOf(shown));
  return map;
}

void CarDriver::map(const std::string& callback, const Value& body) {
  auto map = shownMap();
  auto delegate = map->mapDelegate();
  const std::string what = callback;
  // pan, panGesture, didCancelNavigation, the trip calls and dismissAlert act on the template
  // itself and need no map delegate; the remaining names only forward to the delegate.
  if (callback == "pan") {
    map->pan(directionField(body, what));
    return;
  }
  if (callback == "panGesture") {
    // "ended" is false unless it is given as the boolean true.
    bool ended = body.is_object() && body.contains("ended") && body["ended"].is_boolean() && body["ended"].get<bool>();
    map->panGesture(pointField(body, "translation", what), pointField(body, "velocity", what), ended);
    return;
  }
  if (callback == "didCancelNavigation") {
    map->cancelNavigation();
    return;
  }
  if (callback == "selectedPreviewForTrip" || callback == "startedTrip") {
    // Missing "trip" or "route" count as 0, so an empty body previews or starts the first route of
    // the first trip.
    size_t tripIndex = body.is_object() && body.contains("trip") ? indexFrom(body["trip"], what + " trip") : 0;
    size_t routeIndex = body.is_object() && body.contains("route") ? indexFrom(body["route"], what + " route") : 0;
    press(callback == "startedTrip" ? "start" : "preview", Value::array({tripIndex, routeIndex}));
    return;
  }
  if (callback == "dismissAlert") {
    // "primary" defaults to true and only a boolean false picks the secondary action.
    bool primary = !(body.is_object() && body.contains("primary") && body["primary"].is_boolean()) ||
                   body["primary"].get<bool>();
    press("action", primary ? "primary" : "secondary");
    return;
  }
  auto requireDelegate = [&] {
    // Every delegate callback below checks its alert or body fields first, so a malformed request
    // is reported even without a delegate.
    if (!delegate) throw CarDriverError(what + ": " + nameOf(map) + " has no map delegate");
  };
  auto alert = [&] {
    auto shown = map->currentNavigationAlert();
    if (!shown) throw CarDriverError(what + ": " + nameOf(map) + " shows no navigation alert");
    return shown;
  };
  auto context = [&] {
    std::string reason = body.is_object() && body.contains("reason") && body["reason"].is_string()
                             ? body["reason"].get<std::string>()
                             : "";
    if (reason == "user") return CPNavigationAlertDismissalContext::UserDismissed;
    if (reason == "system") return CPNavigationAlertDismissalContext::SystemDismissed;
    if (reason == "timeout") return CPNavigationAlertDismissalContext::Timeout;
    throw CarDriverError(what + " needs a \"reason\": user, system or timeout");
  };
  if (callback == "willShowNavigationAlert") {
    auto a = alert();
    requireDelegate();
    delegate->mapTemplateWillShowNavigationAlert(map, a);
  } else if (callback == "didShowNavigationAlert") {
    auto a = alert();
    requireDelegate();
    delegate->mapTemplateDidShowNavigationAlert(map, a);
  } else if (callback == "willDismissNavigationAlert") {
    auto a = alert();
    auto c = context();
    requireDelegate();
    delegate->mapTemplateWillDismissNavigationAlertDismissalContext(map, a, c);
  } else if (callback == "didDismissNavigationAlert") {
    auto a = alert();
    auto c = context();
    requireDelegate();
    delegate->mapTemplateDidDismissNavigationAlertDismissalContext(map, a, c);
  } else if (callback == "didShowPanningInterface") {
    requireDelegate();
    delegate->mapTemplateDidShowPanningInterface(map);
  } else if (callback == "willDismissPanningInterface") {
    requireDelegate();
    delegate->mapTemplateWillDismissPanningInterface(map);
  } else if (callback == "didDismissPanningInterface") {
    requireDelegate();
    delegate->mapTemplateDidDismissPanningInterface(map);
  } else if (callback == "didBeginPanGesture") {
    requireDelegate();
    delegate->mapTemplateDidBeginPanGesture(map);
  } else if (callback == "panWithDirection" || callback == "panBeganWithDirection" ||
             callback == "panEndedWithDirection") {
    auto direction = directionField(body, what);
    requireDelegate();
    if (callback == "panWithDirection") delegate->mapTemplatePanWithDirection(map, direction);
    else if (callback == "panBeganWithDirection") delegate->mapTemplatePanBeganWithDirection(map, direction);
    else delegate->mapTemplatePanEndedWithDirection(map, direction);
  } else if (callback == "didEndPanGestureWithVelocity") {
    auto velocity = pointField(body, "velocity", what);
    requireDelegate();
    delegate->mapTemplateDidEndPanGestureWithVelocity(map, velocity);
  } else if (callback == "didUpdatePanGestureWithTranslation") {
    auto translation = pointField(body, "translation", what);
    auto velocity = pointField(body, "velocity", what);
    requireDelegate();
    delegate->mapTemplateDidUpdatePanGestureWithTranslationVelocity(map, translation, velocity);
  } else {
    throw CarDriverError("the map delegate has no callback \"" + callback + "\"");
  }
}

Value CarDriver::describe(const CPWindow* window) const {
  Value out = Value::object();
  if (window) {
    auto bounds = window->bounds();
    // The window's size is taken from its bounds and the scale from its screen.
    out["window"] = Value{{"width", bounds.size.width}, {"height", bounds.size.height}, {"scale", window->screen().scale()}};
  } else {
    out["window"] = nullptr;
  }
  Value stack = Value::array();
  if (controller_)
    for (auto& t : controller_->templates()) stack.push_back(describeTemplate(t));
  out["stack"] = stack;
  out["presented"] = controller_ ? describeTemplate(controller_->presentedTemplate()) : Value(nullptr);
  std::shared_ptr<CPTemplate> shown;
  try {
    // A missing shown template becomes null fields instead of an error, so describe also works on
    // an empty car.
    shown = shownTemplate();
  } catch (const CarDriverError&) {
  }
  out["shown"] = shown ? text(templateIdOf(shown)) : Value(nullptr);
  out["shownKind"] = shown ? Value(shown->className()) : Value(nullptr);
  out["style"] = controller_ ? styleName(controller_->carTraitCollection().userInterfaceStyle) : "unspecified";
  Value pending = Value::array();
  for (auto& p : pendingCompletions()) pending.push_back(Value{{"kind", p.kind}, {"templateId", text(p.templateId)}});
  out["pendingCompletions"] = pending;
  // Counts transitions the controller has not yet finished, separate from the application's
  // pending completions above.
  out["pendingTransitions"] = controller_ ? controller_->pendingCompletionCount() : 0;
  out["lastCall"] = controller_ ? controller_->lastCall() : "";
  return out;
}

}  // namespace carplay
