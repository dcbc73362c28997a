#pragma once
// The driver at the car screen, for tests and host.system: taps, searches, pans and
// dismissals go through the templates' own handlers and delegates, as the car's
// would. Everything acts on what the car shows: the presented template, else the
// top of the stack, and within a tab bar its selected tab. A target that is not
// there throws CarDriverError naming it, and nothing runs.
//
// Where the car hands a completion to the application (list selections, image-row
// taps, search texts and search results), the driver's `Done` hears once whether it
// was called or dropped uncalled (the application released it). Until then the
// completion is listed as pending. Main queue only.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/carplay/CPInterfaceController.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/foundation/Value.h"

namespace carplay {

class CPMapTemplate;
class CPSearchTemplate;

class CarDriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CarDriver {
 public:
  enum class Outcome { Completed, Dropped };
  using Done = std::function<void(Outcome)>;
  // The number of results the car shows, or none when the completion was dropped.
  using SearchDone = std::function<void(std::optional<size_t> results)>;

  explicit CarDriver(std::shared_ptr<CPInterfaceController> controller);
  const std::shared_ptr<CPInterfaceController>& interfaceController() const { return controller_; }

  // The template the driver acts on (see above); throws when the car shows nothing.
  std::shared_ptr<CPTemplate> shownTemplate() const;

  void selectListItem(size_t section, size_t item, Done done);
  // Only the tiles the car draws (CPListImageRowItem::kMaximumNumberOfGridImages) can be tapped.
  void selectRowItem(size_t section, size_t item, size_t tile, Done done);
  void search(const std::string& text, SearchDone done);
  void selectSearchResult(size_t index, Done done);

  // kind: "bar" (leading buttons, then trailing), "back", "grid", "contact", "nowplaying"
  // (a button's index, or "upNext" / "albumArtist"), "action" (the presented alert's or
  // action sheet's, the information template's, or a navigation alert's "primary" /
  // "secondary"), "mapbutton", "tab", "poi", "preview" and "start" (a trip's index, or
  // [trip, route]), "searchbutton". The target is an index unless said otherwise.
  void press(const std::string& kind, const foundation::Value& target);

  // The map template's side: "pan" {direction}, "panGesture" {translation, velocity,
  // ended}, "didCancelNavigation" (also cancels the session), "selectedPreviewForTrip"
  // and "startedTrip" {trip, route}, "dismissAlert" {primary}, the alert callbacks
  // ("willShowNavigationAlert", "didShowNavigationAlert", "willDismissNavigationAlert",
  // "didDismissNavigationAlert" {reason: "user" | "system" | "timeout"}) for the alert
  // shown, and the delegate's panning callbacks by name ("didShowPanningInterface",
  // "willDismissPanningInterface", "didDismissPanningInterface", "didBeginPanGesture",
  // "panWithDirection", "panBeganWithDirection", "panEndedWithDirection" {direction},
  // "didEndPanGestureWithVelocity" {velocity}, "didUpdatePanGestureWithTranslation"
  // {translation, velocity}). Points are {x, y}.
  void map(const std::string& callback, const foundation::Value& body);

  struct Pending {
    std::string kind;  // "listItem", "rowItem", "searchText", "searchResult"
    std::optional<std::string> templateId;
  };
  std::vector<Pending> pendingCompletions() const;

  // The car as a plain object: the window, the stack, the presented template, the
  // template shown, pending completions. Templates carry their id, kind, texts,
  // items, images ({width, height, scale} in points), buttons and, for maps, trips,
  // session and alert.
  foundation::Value describe(const CPWindow* window) const;

 private:
  struct Token;
  std::function<void()> completionFor(const std::string& kind, const std::shared_ptr<CPTemplate>& t, Done done);
  std::shared_ptr<CPListTemplate> shownList(const char* what) const;
  std::shared_ptr<CPListTemplateItem> listItemAt(size_t section, size_t item) const;
  std::shared_ptr<CPSearchTemplate> shownSearch() const;
  std::shared_ptr<CPMapTemplate> shownMap() const;

  std::shared_ptr<CPInterfaceController> controller_;
  std::shared_ptr<std::vector<std::weak_ptr<Token>>> pending_;
};

// The id a template was stored under (its user information's "templateId"), if any.
std::optional<std::string> templateIdOf(const std::shared_ptr<CPTemplate>& t);

}  // namespace carplay
