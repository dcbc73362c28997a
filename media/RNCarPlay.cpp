/*
 * Bridges the script bundle to CarPlay. Exported methods turn JSON configs into templates stored
 * in RNCPStore by id and drive the car's template stack. The car's delegate callbacks come back as
 * events tagged with the template's id. List artwork is fetched through RNCPArtwork in batches
 * kept per template or per item key, so rebuilding or updating a list cancels what the old rows
 * still wait for. Work done off the main queue takes a per-template ticket first and is applied
 * through settleOrdered in ticket order. Search and selection completions from the car are held
 * until the bundle answers or the car leaves.
 */
#include "media/RNCarPlay.h"

#include <algorithm>

#include "media/RNCPArtwork.h"
#include "media/RNCPStore.h"
#include "media/RNCPValues.h"
#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPContactTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "runtime/Bridge.h"
#include "runtime/Conversions.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/WholeNumber.h"

namespace media {

using namespace cpvalues;
using carplay::CPBarButton;
using carplay::CPListImageRowItem;
using carplay::CPListItem;
using carplay::CPListTemplate;
using carplay::CPTemplate;
using Image = std::shared_ptr<uikit::UIImage>;

namespace {

// Pairs a name the bundle sends with an asset name in the app's catalog. Names missing from a
// table give no image.
struct AssetName {
  const char* name;
  const char* asset;
};
constexpr AssetName kListItemIcons[] = {{"play-shuffle", "PlayShuffleIcon"}};
constexpr AssetName kNowPlayingImages[] = {
    {"heart", "HeartIcon"}, {"heart-outlined", "HeartOutlinedIcon"}, {"clock", "ClockNowIcon"},
    {"arrow-down-circle", "ArrowDownCircleIcon"}, {"md-close", "CloseIcon"}, {"repeat", "RepeatIcon"},
    {"shuffle", "ShuffleIcon"},
};
constexpr AssetName kTabImages[] = {
    {"home", "HomeIcon"}, {"clock", "ClockTabIcon"}, {"search", "SearchIcon"}, {"music", "MusicIcon"}};

// A linear search. An absent name, or one not in the table, gives null, which carAsset passes on
// as no image.
template <size_t N>
const char* assetFor(const AssetName (&table)[N], const std::optional<std::string>& name) {
  if (!name) return nullptr;
  for (auto& row : table)
    if (*name == row.name) return row.asset;
  return nullptr;
}

// An image asset in the variant for the connected car's style and scale. A car that
// states no style shows the dark one.
Image carAsset(const char* name) {
  if (!name) return nullptr;
  auto& store = RNCPStore::sharedManager();
  uikit::UITraitCollection traits;
  if (auto controller = store.interfaceController()) traits = controller->carTraitCollection();
  if (traits.userInterfaceStyle == uikit::UIUserInterfaceStyle::Unspecified)
    traits.userInterfaceStyle = uikit::UIUserInterfaceStyle::Dark;
  // Traits start from the car's trait collection when a controller is stored. A display scale that
  // is unset or not positive is taken from the car window's screen.
  if (auto window = store.window(); window && !(traits.displayScale > 0)) traits.displayScale = window->screen().scale();
  return uikit::UIImage::imageNamed(name, traits);
}

// In points of the full-size picture, as Request::cornerRadius takes it. prepare scales it to the
// reduced picture, while roundedIf applies it directly to the already-sized placeholder and icons.
constexpr double kArtistCornerRadius = 100;
// Image rows are padded to this many tiles with the placeholder. A row with 3 artwork URLs shows
// its 3 tiles and 6 placeholders.
constexpr size_t kImageRowMinimumImages = 9;

// The batch of search results: a list of their own.
constexpr const char* kSearchList = "\x1fsearch";

std::optional<std::string> templateIdOf(const std::shared_ptr<CPTemplate>& t) {
  // Reads the id createTemplateMethod writes into userInfo. It is none for a null template or one
  // without that key.
  if (!t) return std::nullopt;
  return text(t->userInfo(), "templateId");
}

// Adds "templateId" only when there is one.
Value withTemplateId(Value body, const std::optional<std::string>& templateId) {
  if (templateId) body["templateId"] = *templateId;
  return body;
}
Value withId(Value body, const Value& buttonJson) {
  // Callers wrap idOf in an object, so a button without an id still sends "id" with a null value.
  if (auto id = field(buttonJson, "id")) body["id"] = *id;
  return body;
}

carplay::CPAlertActionStyle alertActionStyle(const std::optional<std::string>& style) {
  if (style == "cancel") return carplay::CPAlertActionStyle::Cancel;
  if (style == "destructive") return carplay::CPAlertActionStyle::Destructive;
  // An absent or unknown style is Default.
  return carplay::CPAlertActionStyle::Default;
}

// One image row's tiles while its artwork lands: the slots in order, padded with the placeholder.
struct RowTiles {
  // Shared by the row and its fetch callbacks on the main queue. Each fetch owns one slot by
  // index, so tiles keep the order of the row items that had an imgUrl.
  std::vector<Image> slots;
  Image placeholder;
  // Null slots are skipped, and padding happens only when a placeholder loaded. A row of 12 slots
  // stays at 12.
  std::vector<Image> images() const {
    std::vector<Image> out;
    for (auto& image : slots)
      if (image) out.push_back(image);
    if (placeholder)
      while (out.size() < kImageRowMinimumImages) out.push_back(placeholder);
    return out;
  }
};

Image roundedIf(bool artist, const Image& image) {
  // Rounds only artist images that exist; other images pass through unchanged.
  return artist && image ? RNCPArtwork::imageWithRoundedCornersSizeUsingImage(kArtistCornerRadius, image) : image;
}

// The car's scale, for artwork decoded to the size it is drawn at.
double carScale() {
  auto window = RNCPStore::sharedManager().window();
  // Without a window the CPScreenSpec default scale is used, and 1 when that is not positive.
  double scale = window ? window->screen().scale() : carplay::CPScreenSpec{}.scale;
  return scale > 0 ? scale : 1;
}

RNCPArtwork::Request artworkRequest(const std::string& url, coregraphics::CGSize drawn, double scale, bool artist) {
  // Only the width of the drawn size becomes the requested side. Artist tiles are rounded by
  // kArtistCornerRadius during the fetch, off the main queue.
  return RNCPArtwork::Request{url, drawn.width, scale, artist ? kArtistCornerRadius : 0};
}

}  // namespace

// The runtime's creation and the car scene's class operations meet this instance.
static runtime::ModuleRegistration gRNCarPlayRegistration("", "RNCarPlay", true, [] {
  return std::static_pointer_cast<runtime::NativeModule>(RNCarPlay::sharedInstance());
});

std::shared_ptr<RNCarPlay> RNCarPlay::sharedInstance() {
  // Built through a shared_ptr, so that self()'s shared_from_this has an owner. The static keeps
  // the instance for the whole process.
  static std::shared_ptr<RNCarPlay> instance(new RNCarPlay());
  return instance;
}

RNCarPlay::RNCarPlay() {
  setModuleName("RNCarPlay");
  useMainQueue();
  exportMethods();
  exportMapMethods();
}

// Valid only for an instance owned by a shared_ptr, as sharedInstance makes it.
std::shared_ptr<RNCarPlay> RNCarPlay::self() { return std::static_pointer_cast<RNCarPlay>(shared_from_this()); }

// The event names the module declares to the runtime, those of the map methods included.
std::vector<std::string> RNCarPlay::supportedEvents() {
  return {"didConnect", "didDisconnect", "barButtonPressed", "backButtonPressed", "didAppear", "didDisappear",
          "willAppear", "willDisappear", "buttonPressed", "gridButtonPressed", "actionButtonPressed",
          "didSelectListItem", "updatedSearchText", "searchButtonPressed", "selectedResult", "didSelectTemplate",
          "upNextButtonPressed", "albumArtistButtonPressed", "didSelectPointOfInterest", "mapButtonPressed",
          "didUpdatePanGestureWithTranslation", "didEndPanGestureWithVelocity", "panBeganWithDirection",
          "panEndedWithDirection", "panWithDirection", "didBeginPanGesture", "didDismissPanningInterface",
          "willDismissPanningInterface", "didShowPanningInterface", "didDismissNavigationAlert",
          "willDismissNavigationAlert", "didShowNavigationAlert", "willShowNavigationAlert", "didCancelNavigation",
          "alertActionPressed", "selectedPreviewForTrip", "startedTrip", "didSelectRowItem"};
}

bool RNCarPlay::isAttachedToRunningRuntime() const {
  auto runtimeBridge = bridge();
  // Events go out only while the bridge exists and is valid and this module has not been
  // invalidated.
  return runtimeBridge && runtimeBridge->isValid() && !isInvalidated();
}

void RNCarPlay::invalidate() {
  // Clears the listener flag first, so nothing more is sent while the observer is removed, held
  // car completions are answered and the module detaches.
  hasListeners_ = false;
  resetListeners();
  if (isNowPlayingActive_) {
    carplay::CPNowPlayingTemplate::sharedTemplate()->removeObserver(self());
    isNowPlayingActive_ = false;
  }
  answerPendingCompletions();
  detach();
}

void RNCarPlay::answerPendingCompletions() {
  // The car still waits on these: answer them empty rather than never.
  if (auto block = std::exchange(searchResultBlock_, nullptr)) block({});
  if (auto block = std::exchange(selectedResultBlock_, nullptr)) block();
}

void RNCarPlay::sendUnconditionally(const std::string& name, const Value& body) {
  // Skips the listener check. It is used for connection events and image-row taps, which go out
  // even when the bundle has not said it listens.
  if (isAttachedToRunningRuntime()) sendEventWithName(name, body);
}

void RNCarPlay::sendWhileListening(const std::string& name, const Value& body) {
  // Gated by hasListeners_, which invalidate clears.
  if (hasListeners_) sendUnconditionally(name, body);
}

void RNCarPlay::sendTemplateEventWithName(const TemplatePtr& carTemplate, const std::string& name, Value json) {
  // A non-object body becomes an empty object, so that templateId can be added to it.
  if (!json.is_object()) json = Value::object();
  sendWhileListening(name, withTemplateId(std::move(json), templateIdOf(carTemplate)));
}

// MARK: connection

Value RNCarPlay::getConnectedWindowInformation(const std::shared_ptr<carplay::CPWindow>& window) {
  // Without a window the bundle still gets the three keys, each zero.
  if (!window) return Value{{"width", 0.0}, {"height", 0.0}, {"scale", 0.0}};
  auto bounds = window->bounds();
  return Value{{"width", bounds.size.width}, {"height", bounds.size.height}, {"scale", window->screen().scale()}};
}

void RNCarPlay::connectWithInterfaceControllerWindow(
    const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
    const std::shared_ptr<carplay::CPWindow>& window) {
  // The store is filled before artwork is told the car is connected, so waiting fetches and any
  // handler run during didConnect find the controller and window.
  auto& store = RNCPStore::sharedManager();
  store.setInterfaceController(interfaceController);
  store.setWindow(window);
  store.setConnected(true);
  RNCPArtwork::setCarConnected(true);
  // The event goes through the shared instance, since this is reached from the car scene and not
  // through an instance call.
  auto module = sharedInstance();
  if (module->isAttachedToRunningRuntime()) module->sendUnconditionally("didConnect", getConnectedWindowInformation(window));
}

// Marks the store and artwork disconnected, so new fetches wait, and removes the views added to
// the car window. The window and controller stay in the store until they are set again or reset.
void RNCarPlay::disconnect() {
  auto& store = RNCPStore::sharedManager();
  store.setConnected(false);
  RNCPArtwork::setCarConnected(false);
  if (auto window = store.window()) {
    auto subviews = window->subviews();
    for (auto& view : subviews) view->removeFromSuperview();
  }
  auto module = sharedInstance();
  // The car that asked is gone: its completions are answered, not kept for the next one.
  module->answerPendingCompletions();
  if (module->isAttachedToRunningRuntime()) module->sendUnconditionally("didDisconnect", Value::object());
}

void RNCarPlay::checkForConnection() {
  auto& store = RNCPStore::sharedManager();
  // Lets a bundle that starts listening after the car connected still get didConnect. Nothing is
  // sent while disconnected or not listening.
  if (store.isConnected() && hasListeners_)
    sendUnconditionally("didConnect", getConnectedWindowInformation(store.window()));
}

// MARK: the stack

RNCarPlay::TemplatePtr RNCarPlay::findTemplateLogging(const std::string& templateId) const {
  auto found = RNCPStore::sharedManager().findTemplateById(templateId);
  // Logs the missing id for calls that act on a stored template; the caller still gets null.
  if (!found) foundation::NSLog("Failed to find template " + templateId);
  return found;
}

carplay::CPInterfaceController::Completion RNCarPlay::completionLogging(const char* call) {
  // The call name is kept as a raw pointer, so callers pass string literals. Only errors are
  // logged.
  return [call](bool, std::optional<foundation::NSError> error) {
    if (error) foundation::NSLog(std::string("error - ") + call + " " + error->description());
  };
}

void RNCarPlay::setRootTemplate(const std::string& templateId, bool animated) {
  auto controller = RNCPStore::sharedManager().interfaceController();
  // The controller's delegate is set before the template lookup, so stack callbacks reach this
  // module even when this id is missing.
  if (controller) controller->setDelegate(std::static_pointer_cast<carplay::CPInterfaceControllerDelegate>(self()));
  auto found = findTemplateLogging(templateId);
  if (!found || !controller) return;
  // From iOS 14 the stack calls take a completion that logs errors; older systems use the calls
  // without one. The push and pop calls below follow the same split.
  if (systemIsAtLeast(14))
    controller->setRootTemplateAnimatedCompletion(found, animated, completionLogging("setRootTemplate"));
  else
    controller->setRootTemplateAnimated(found, animated);
}

void RNCarPlay::pushTemplate(const std::string& templateId, bool animated) {
  auto found = findTemplateLogging(templateId);
  auto controller = RNCPStore::sharedManager().interfaceController();
  if (!found || !controller) return;
  if (systemIsAtLeast(14))
    controller->pushTemplateAnimatedCompletion(found, animated, completionLogging("pushTemplate"));
  else
    controller->pushTemplateAnimated(found, animated);
}

void RNCarPlay::popToTemplate(const std::string& templateId, bool animated) {
  auto found = findTemplateLogging(templateId);
  auto controller = RNCPStore::sharedManager().interfaceController();
  if (!found || !controller) return;
  if (systemIsAtLeast(14))
    controller->popToTemplateAnimatedCompletion(found, animated, completionLogging("popToTemplate"));
  else
    controller->popToTemplateAnimated(found, animated);
}

void RNCarPlay::popToRootTemplate(bool animated) {
  auto controller = RNCPStore::sharedManager().interfaceController();
  if (!controller) return;
  if (systemIsAtLeast(14))
    controller->popToRootTemplateAnimatedCompletion(animated, completionLogging("popToRootTemplate"));
  else
    controller->popToRootTemplateAnimated(animated);
}

void RNCarPlay::popTemplate(bool animated) {
  auto controller = RNCPStore::sharedManager().interfaceController();
  if (!controller) return;
  if (systemIsAtLeast(14))
    controller->popTemplateAnimatedCompletion(animated, completionLogging("popTemplate"));
  else
    controller->popTemplateAnimated(animated);
}

void RNCarPlay::presentTemplate(const std::string& templateId, bool animated) {
  auto found = findTemplateLogging(templateId);
  auto controller = RNCPStore::sharedManager().interfaceController();
  if (!found || !controller) return;
  if (systemIsAtLeast(14))
    controller->presentTemplateAnimatedCompletion(found, animated, completionLogging("presentTemplate"));
  else
    controller->presentTemplateAnimated(found, animated);
}

void RNCarPlay::dismissTemplate(bool animated) {
  // Dismissal uses the call without a completion on every system.
  if (auto controller = RNCPStore::sharedManager().interfaceController()) controller->dismissTemplateAnimated(animated);
}

// MARK: list limits and Now Playing

void RNCarPlay::getMaximumListItemCount(const std::string& templateId, const runtime::Promise& promise) {
  if (!systemIsAtLeast(14)) {
    promise.reject("not_supported", "List limits are available from iOS 14 on");
    return;
  }
  // The id only has to name a stored template. The count resolved is CPListTemplate's class-wide
  // limit, not one of this template's.
  if (!findTemplateLogging(templateId)) {
    promise.reject("template_not_found", "Template not found in store");
    return;
  }
  promise.resolve(static_cast<std::uint64_t>(CPListTemplate::maximumItemCount()));
}

void RNCarPlay::getMaximumListSectionCount(const std::string& templateId, const runtime::Promise& promise) {
  if (!systemIsAtLeast(14)) {
    promise.reject("not_supported", "List limits are available from iOS 14 on");
    return;
  }
  if (!findTemplateLogging(templateId)) {
    promise.reject("template_not_found", "Template not found in store");
    return;
  }
  promise.resolve(static_cast<std::uint64_t>(CPListTemplate::maximumSectionCount()));
}

void RNCarPlay::enableNowPlaying(bool enable) {
  // isNowPlayingActive_ keeps adds and removes of the observer paired, so a repeated call with the
  // same value changes nothing. Below iOS 14 nothing is observed.
  if (!systemIsAtLeast(14)) return;
  auto shared = carplay::CPNowPlayingTemplate::sharedTemplate();
  if (enable && !isNowPlayingActive_) {
    shared->addObserver(self());
    isNowPlayingActive_ = true;
  } else if (!enable && isNowPlayingActive_) {
    shared->removeObserver(self());
    isNowPlayingActive_ = false;
  }
}

void RNCarPlay::nowPlayingTemplateUpNextButtonTapped(const std::shared_ptr<carplay::CPNowPlayingTemplate>& t) {
  if (t) sendTemplateEventWithName(t, "upNextButtonPressed");
}

void RNCarPlay::nowPlayingTemplateAlbumArtistButtonTapped(const std::shared_ptr<carplay::CPNowPlayingTemplate>& t) {
  if (t) sendTemplateEventWithName(t, "albumArtistButtonPressed");
}

// MARK: delegates

void RNCarPlay::templateWillAppearAnimated(const TemplatePtr& t, bool animated) {
  sendTemplateEventWithName(t, "willAppear", Value{{"animated", animated}});
}
void RNCarPlay::templateDidAppearAnimated(const TemplatePtr& t, bool animated) {
  // Its artwork goes first; a tab bar shows its selected tab.
  auto shown = t;
  if (auto tabBar = std::dynamic_pointer_cast<carplay::CPTabBarTemplate>(t)) shown = tabBar->selectedTemplate();
  // A tab or template without a templateId clears the shown list, so no list's artwork goes first.
  RNCPArtwork::setShownList(templateIdOf(shown));
  sendTemplateEventWithName(t, "didAppear", Value{{"animated", animated}});
}
void RNCarPlay::templateWillDisappearAnimated(const TemplatePtr& t, bool animated) {
  sendTemplateEventWithName(t, "willDisappear", Value{{"animated", animated}});
}
void RNCarPlay::templateDidDisappearAnimated(const TemplatePtr& t, bool animated) {
  sendTemplateEventWithName(t, "didDisappear", Value{{"animated", animated}});
}

void RNCarPlay::listTemplateDidSelectListItemCompletionHandler(const std::shared_ptr<CPListTemplate>& listTemplate,
                                                               const std::shared_ptr<CPListItem>& item,
                                                               std::function<void()> completionHandler) {
  // The event needs both a template and an item. The item's "index" from userInfo is sent as
  // stored, and the car's completion waits for reactToSelectedResult or answerPendingCompletions.
  if (!listTemplate || !item) return;
  Value body = Value::object();
  if (auto index = field(item->userInfo(), "index")) body["index"] = *index;
  sendTemplateEventWithName(listTemplate, "didSelectListItem", std::move(body));
  selectedResultBlock_ = std::move(completionHandler);
}

void RNCarPlay::tabBarTemplateDidSelectTemplate(const std::shared_ptr<carplay::CPTabBarTemplate>& tabBarTemplate,
                                                const TemplatePtr& selectedTemplate) {
  if (!tabBarTemplate || !selectedTemplate) return;
  Value body = Value::object();
  // selectedTemplateId is left out when the chosen tab has no templateId.
  if (auto id = templateIdOf(selectedTemplate)) body["selectedTemplateId"] = *id;
  sendTemplateEventWithName(tabBarTemplate, "didSelectTemplate", std::move(body));
}

void RNCarPlay::searchTemplateUpdatedSearchTextCompletionHandler(
    const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate, const std::string& searchText,
    std::function<void(Results)> completionHandler) {
  sendTemplateEventWithName(searchTemplate, "updatedSearchText", Value{{"searchText", searchText}});
  // The car's results completion is held until the bundle calls reactToUpdatedSearchText, or the
  // car disconnects or the module is invalidated.
  searchResultBlock_ = std::move(completionHandler);
}

void RNCarPlay::searchTemplateSelectedResultCompletionHandler(
    const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate, const std::shared_ptr<CPListItem>& item,
    std::function<void()> completionHandler) {
  Value body = Value::object();
  // The event goes out without an index when the item is null or has none stored.
  if (item)
    if (auto index = field(item->userInfo(), "index")) body["index"] = *index;
  sendTemplateEventWithName(searchTemplate, "selectedResult", std::move(body));
  selectedResultBlock_ = std::move(completionHandler);
}

void RNCarPlay::searchTemplateSearchButtonPressed(const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate) {
  sendTemplateEventWithName(searchTemplate, "searchButtonPressed");
}

void RNCarPlay::reactToUpdatedSearchText(const Value& items) {
  // Anything but an array counts as no results.
  Results results;
  // makeBuild replaces the batch kept under the search key, cancelling the artwork the previous
  // results still wait for.
  auto build = makeBuild(kSearchList);
  // No templateId is passed, so no image rows are built and each result is a plain list item.
  for (auto& item : parseListItems(items, 0, std::nullopt, build))
    if (auto plain = std::dynamic_pointer_cast<CPListItem>(item)) results.push_back(plain);
  // Runs on the main queue, so the fetches start before the results go to the car, which gets them
  // with their placeholders.
  for (auto& work : build.onMain) work();
  if (auto block = std::exchange(searchResultBlock_, nullptr)) block(std::move(results));
}

void RNCarPlay::reactToSelectedResult(bool) {
  // The bundle's flag is not read; any call answers the held completion.
  if (auto block = std::exchange(selectedResultBlock_, nullptr)) block();
}

// MARK: ordered application of work done off the main queue

unsigned long long RNCarPlay::beginOrdered(const std::string& key) { return ++ordered_[key].next; }

void RNCarPlay::finishOrdered(const std::string& key, unsigned long long ticket, std::function<void()> apply) {
  // Reached from background work. It hops to the main queue, where settleOrdered sees the same
  // ordered_ map that beginOrdered fills. The weak reference makes the block do nothing once the
  // module is gone.
  std::weak_ptr<RNCarPlay> weak = self();
  dispatch::Queue::main()->async([weak, key, ticket, apply = std::move(apply)]() mutable {
    if (auto module = weak.lock()) module->settleOrdered(key, ticket, std::move(apply));
  });
}

// Parks the work under its ticket, then runs each following ticket that is ready. Example: if
// ticket 2 arrives while 1 is still being parsed, 2 waits in ready; when 1 arrives both run, 1
// first. An empty function still uses up its ticket. ordered_ has no lock, so this and
// beginOrdered stay on the main queue.
void RNCarPlay::settleOrdered(const std::string& key, unsigned long long ticket, std::function<void()> apply) {
  auto& entry = ordered_[key];
  entry.ready[ticket] = std::move(apply);
  for (auto it = entry.ready.find(entry.applied + 1); it != entry.ready.end(); it = entry.ready.find(entry.applied + 1)) {
    auto work = std::move(it->second);
    entry.ready.erase(it);
    ++entry.applied;
    if (work) work();
  }
}

// MARK: artwork batches

RNCarPlay::Build RNCarPlay::makeBuild(const std::string& list, const std::string& key) {
  auto& kept = batches_[key];
  // A new batch under the key cancels the one kept before, so its waiting fetches answer none and
  // its pending main-queue callbacks skip.
  if (kept) RNCPArtwork::cancel(kept);
  // The batch is tagged with the list name, so the scheduler queues its requests with the list's
  // other artwork and can serve the shown list first.
  kept = std::make_shared<RNCPArtwork::Batch>(list);
  Build build;
  build.batch = kept;
  // The scale is read once per build and shared by all of its requests.
  build.scale = carScale();
  return build;
}

void RNCarPlay::cancelBatchesOf(const std::string& list) {
  // The list's own key, then its items' keys, which follow it in order.
  for (auto it = batches_.lower_bound(list); it != batches_.end() && it->first.compare(0, list.size(), list) == 0;) {
    // A key that only shares a prefix is skipped. For list "a", the key "a" and the keys of "a"
    // followed by the separator and item indices are cancelled, while "ab" is not. Sorted order
    // keeps every key that starts with the list name in one run after lower_bound.
    if (it->first.size() != list.size() && it->first[list.size()] != '\x1f') {
      ++it;
      continue;
    }
    RNCPArtwork::cancel(it->second);
    it = batches_.erase(it);
  }
}

Image RNCarPlay::Build::placeholder() {
  // The optional caches even a missing asset, so the catalog is asked once per build.
  // roundedPlaceholder caches the same way.
  if (!placeholder_) placeholder_ = carAsset("Placeholder");
  return *placeholder_;
}

Image RNCarPlay::Build::roundedPlaceholder() {
  if (!rounded_) rounded_ = roundedIf(true, placeholder());
  return *rounded_;
}

// MARK: the factory

void RNCarPlay::createTemplate(const std::string& templateId, const Value& config) {
  // Whatever the id showed before is gone, its items' artwork too.
  cancelBatchesOf(templateId);
  // Shared, because both the store closure and the background parse hold it.
  auto build = std::make_shared<Build>(makeBuild(templateId));
  // The ticket is taken before the path is chosen, so synchronous and background creations for one
  // id are stored in call order.
  auto ticket = beginOrdered(templateId);
  // Stored, and its rows' artwork and window work started, on the main queue in its turn.
  auto store = [templateId, build](TemplatePtr built) {
    return [templateId, build, built] {
      RNCPStore::sharedManager().setTemplate(templateId, built);
      for (auto& work : build->onMain) work();
    };
  };
  // The shared Now Playing template is a car object: it is configured on the main queue.
  if (boolean(config, "updatingTemplate") && text(config, "type") != "nowplaying") {
    auto module = self();
    // Only configs marked updatingTemplate are parsed on the global queue. The result is stored
    // through finishOrdered in its turn.
    dispatch::Queue::global()->async([module, templateId, config, ticket, build, store] {
      auto built = module->createTemplateMethod(templateId, config, *build);
      module->finishOrdered(templateId, ticket, store(built));
    });
    return;
  }
  // Built now, but stored and its artwork started only after earlier tickets for this id have
  // settled.
  settleOrdered(templateId, ticket, store(createTemplateMethod(templateId, config, *build)));
}

RNCarPlay::TemplatePtr RNCarPlay::createTemplateMethod(const std::string& templateId, const Value& config,
                                                       Build& build) {
  // An unknown type, or a type that needs iOS 14 on an older system, yields a bare CPTemplate.
  // That template still gets tab settings and its templateId.
  auto type = text(config, "type").value_or("");
  auto title = text(config, "title");
  auto leading = parseBarButtons(array(config, "leadingNavigationBarButtons"), templateId);
  auto trailing = parseBarButtons(array(config, "trailingNavigationBarButtons"), templateId);
  TemplatePtr result = std::make_shared<CPTemplate>();
  const bool ios14 = systemIsAtLeast(14);
  // Handlers capture the module weakly and do nothing once it is gone.
  std::weak_ptr<RNCarPlay> weak = self();

  if (type == "search") {
    auto search = std::make_shared<carplay::CPSearchTemplate>();
    search->setDelegate(std::static_pointer_cast<carplay::CPSearchTemplateDelegate>(self()));
    result = search;
  } else if (type == "grid") {
    std::vector<std::shared_ptr<carplay::CPGridButton>> buttons;
    const Value& list = array(config, "buttons");
    // i counts every element, so a skipped non-object leaves later buttons' indices equal to their
    // positions in the bundle's array.
    for (size_t i = 0; i < list.size(); ++i) {
      const Value& json = list[i];
      if (!json.is_object()) continue;
      auto button = std::make_shared<carplay::CPGridButton>(
          textArray(json, "titleVariants"), imageValue(json, "image"),
          [weak, templateId, id = idOf(json), i](const std::shared_ptr<carplay::CPGridButton>&) {
            if (auto module = weak.lock()) {
              Value body{{"templateId", templateId}, {"index", static_cast<std::int64_t>(i)}};
              if (!id.is_null()) body["id"] = id;
              module->sendWhileListening("gridButtonPressed", body);
            }
          });
      // The key's presence disables the button, whatever its value, even false. Bar buttons and
      // contact actions read "disabled" the same way.
      if (has(json, "disabled")) button->setEnabled(false);
      buttons.push_back(button);
    }
    auto grid = std::make_shared<carplay::CPGridTemplate>(title, std::move(buttons));
    grid->setLeadingNavigationBarButtons(leading);
    grid->setTrailingNavigationBarButtons(trailing);
    result = grid;
  } else if (type == "list") {
    auto sections = parseSections(array(config, "sections"), templateId, build);
    std::shared_ptr<CPListTemplate> list;
    if (ios14) {
      auto assistant = field(config, "assistant");
      // The assistant cell needs iOS 15 and an object with an "enabled" key. The key's value is
      // not read.
      if (systemIsAtLeast(15) && assistant && assistant->is_object() && assistant->contains("enabled"))
        list = std::make_shared<CPListTemplate>(
            title, sections,
            carplay::CPAssistantCellConfiguration{carplay::CPAssistantCellPosition::Top,
                                                  carplay::CPAssistantCellVisibility::Always,
                                                  carplay::CPAssistantCellActionType::PlayMedia});
      if (!list) list = std::make_shared<CPListTemplate>(title, sections);
      list->setLeadingNavigationBarButtons(leading);
      list->setTrailingNavigationBarButtons(trailing);
      // The back button is shown unless backButtonHidden reads as true.
      if (!boolean(config, "backButtonHidden")) {
        auto back = std::make_shared<CPBarButton>(carplay::CPBarButtonType::Text,
                                                  [weak, templateId](const std::shared_ptr<CPBarButton>&) {
          auto module = weak.lock();
          if (!module) return;
          module->sendWhileListening("backButtonPressed", Value{{"templateId", templateId}});
          // The event goes out first, then the stack pops without animation.
          module->popTemplate(false);
        });
        // The title gets a leading space and defaults to "Back".
        back->setTitle(" " + text(config, "backButtonTitle").value_or("Back"));
        list->setBackButton(back);
      }
      if (has(config, "emptyViewTitleVariants")) list->setEmptyViewTitleVariants(textArray(config, "emptyViewTitleVariants"));
      if (has(config, "emptyViewSubtitleVariants"))
        list->setEmptyViewSubtitleVariants(textArray(config, "emptyViewSubtitleVariants"));
    } else {
      // Before iOS 14 there is no back button and no empty-view text.
      list = std::make_shared<CPListTemplate>(title, sections);
      list->setLeadingNavigationBarButtons(leading);
      list->setTrailingNavigationBarButtons(trailing);
    }
    list->setDelegate(std::static_pointer_cast<carplay::CPListTemplateDelegate>(self()));
    result = list;
  } else if (type == "map") {
    auto map = std::make_shared<carplay::CPMapTemplate>();
    // The map setup may queue main-queue work in build.onMain, which runs when the template is
    // stored.
    applyConfigForMapTemplate(map, templateId, config, &build.onMain);
    map->setLeadingNavigationBarButtons(leading);
    map->setTrailingNavigationBarButtons(trailing);
    map->setMapDelegate(std::static_pointer_cast<carplay::CPMapTemplateDelegate>(self()));
    result = map;
  } else if (type == "poi" && ios14) {
    result = buildPointOfInterestTemplate(config);
  } else if (type == "voicecontrol") {
    std::vector<std::shared_ptr<carplay::CPVoiceControlState>> states;
    for (auto& json : array(config, "voiceControlStates"))
      if (json.is_object())
        states.push_back(std::make_shared<carplay::CPVoiceControlState>(
            text(json, "identifier"), textArray(json, "titleVariants"), imageValue(json, "image"),
            boolean(json, "repeats")));
    result = std::make_shared<carplay::CPVoiceControlTemplate>(std::move(states));
  } else if (type == "nowplaying" && ios14) {
    // The shared Now Playing template is configured in place and stored under this id as well.
    auto nowPlaying = carplay::CPNowPlayingTemplate::sharedTemplate();
    buildNowPlaying(nowPlaying, config);
    result = nowPlaying;
  } else if (type == "tabbar" && ios14) {
    auto tabBar = std::make_shared<carplay::CPTabBarTemplate>(parseTemplatesFrom(config));
    tabBar->setDelegate(std::static_pointer_cast<carplay::CPTabBarTemplateDelegate>(self()));
    result = tabBar;
  } else if (type == "contact" && ios14) {
    auto contact = std::make_shared<carplay::CPContact>(text(config, "name"), imageValue(config, "image"));
    contact->setSubtitle(text(config, "subtitle"));
    std::vector<std::shared_ptr<carplay::CPButton>> actions;
    for (auto& json : array(config, "actions")) {
      if (!json.is_object()) continue;
      auto kind = text(json, "type");
      auto handler = [weak, templateId, id = idOf(json)](const std::shared_ptr<carplay::CPButton>&) {
        if (auto module = weak.lock())
          module->sendWhileListening("buttonPressed", withId(Value{{"templateId", templateId}}, Value{{"id", id}}));
      };
      std::shared_ptr<carplay::CPButton> button;
      if (kind == "call") button = std::make_shared<carplay::CPContactCallButton>(handler);
      else if (kind == "directions") button = std::make_shared<carplay::CPContactDirectionsButton>(handler);
      else if (kind == "message") button = std::make_shared<carplay::CPContactMessageButton>(text(json, "phoneOrEmail"));
      // An action of any other type is left out.
      if (!button) continue;
      button->setEnabled(!has(json, "disabled"));
      button->setTitle(text(json, "title"));
      actions.push_back(button);
    }
    contact->setActions(std::move(actions));
    result = std::make_shared<carplay::CPContactTemplate>(contact);
  } else if (type == "actionsheet" || type == "alert") {
    carplay::CPAlertActions actions;
    for (auto& json : array(config, "actions")) {
      if (!json.is_object()) continue;
      actions.push_back(std::make_shared<carplay::CPAlertAction>(
          text(json, "title"), alertActionStyle(text(json, "style")),
          [weak, templateId, id = idOf(json)](const std::shared_ptr<carplay::CPAlertAction>&) {
            if (auto module = weak.lock())
              module->sendWhileListening("actionButtonPressed",
                                         withId(Value{{"templateId", templateId}}, Value{{"id", id}}));
          }));
    }
    // An action sheet takes the title and message; an alert takes titleVariants instead.
    if (type == "actionsheet")
      result = std::make_shared<carplay::CPActionSheetTemplate>(title, text(config, "message"), std::move(actions));
    else
      result = std::make_shared<carplay::CPAlertTemplate>(textArray(config, "titleVariants"), std::move(actions));
  } else if (type == "information" && ios14) {
    // The layout is leading when the flag is set and two-column otherwise.
    auto layout = boolean(config, "leading") ? carplay::CPInformationTemplateLayout::Leading
                                             : carplay::CPInformationTemplateLayout::TwoColumn;
    result = std::make_shared<carplay::CPInformationTemplate>(title, layout, parseInformationItems(array(config, "items")),
                                                              parseInformationActions(array(config, "actions"), templateId));
  }

  // Tab settings apply to any template from iOS 14 on.
  if (ios14) applyTabSettings(result, config);
  // This userInfo is what templateIdOf reads for every event tied to the template.
  result->setUserInfo(Value{{"templateId", templateId}});
  return result;
}

std::vector<std::shared_ptr<carplay::CPInformationItem>> RNCarPlay::parseInformationItems(const Value& items) {
  std::vector<std::shared_ptr<carplay::CPInformationItem>> out;
  // Elements that are not objects are skipped. An item with a missing title or detail gets an
  // empty optional.
  for (auto& json : items)
    if (json.is_object())
      out.push_back(std::make_shared<carplay::CPInformationItem>(text(json, "title"), text(json, "detail")));
  return out;
}

std::vector<std::shared_ptr<carplay::CPTextButton>> RNCarPlay::parseInformationActions(const Value& items,
                                                                                      const std::string& templateId) {
  std::weak_ptr<RNCarPlay> weak = self();
  std::vector<std::shared_ptr<carplay::CPTextButton>> out;
  for (auto& json : items) {
    if (!json.is_object()) continue;
    out.push_back(std::make_shared<carplay::CPTextButton>(
        text(json, "title"), carplay::CPTextButtonStyle::Normal,
        [weak, templateId, id = idOf(json)](const std::shared_ptr<carplay::CPTextButton>&) {
          if (auto module = weak.lock())
            module->sendWhileListening("actionButtonPressed", withId(Value{{"templateId", templateId}}, Value{{"id", id}}));
        }));
  }
  return out;
}

void RNCarPlay::buildNowPlaying(const std::shared_ptr<carplay::CPNowPlayingTemplate>& nowPlaying, const Value& config) {
  // Absent flags disable both buttons, and an absent up-next title becomes empty.
  nowPlaying->setAlbumArtistButtonEnabled(boolean(config, "albumArtistButtonEnabled"));
  nowPlaying->setUpNextTitle(text(config, "upNextButtonTitle").value_or(""));
  nowPlaying->setUpNextButtonEnabled(boolean(config, "upNextButtonEnabled"));
  std::weak_ptr<RNCarPlay> weak = self();
  std::vector<std::shared_ptr<carplay::CPNowPlayingButton>> buttons;
  for (auto& json : array(config, "buttons")) {
    if (!json.is_object()) continue;
    // Images come only from kNowPlayingImages, so a button with an unknown or absent imageName is
    // left out.
    auto asset = assetFor(kNowPlayingImages, text(json, "imageName"));
    auto image = carAsset(asset);
    if (!image) continue;
    std::weak_ptr<carplay::CPNowPlayingTemplate> weakTemplate = nowPlaying;
    auto button = std::make_shared<carplay::CPNowPlayingImageButton>(
        image, [weak, weakTemplate, id = text(json, "id")](const std::shared_ptr<carplay::CPNowPlayingButton>&) {
          auto module = weak.lock();
          if (!module) return;
          Value body = withTemplateId(Value::object(), templateIdOf(weakTemplate.lock()));
          if (id) body["id"] = *id;
          module->sendWhileListening("buttonPressed", body);
        });
    button->setSelected(boolean(json, "selected"));
    buttons.push_back(button);
  }
  nowPlaying->updateNowPlayingButtons(std::move(buttons));
}

void RNCarPlay::applyTabSettings(const TemplatePtr& carTemplate, const Value& config) {
  // tabSystemItem is set only when it reads as a whole number.
  if (auto item = field(config, "tabSystemItem"))
    if (auto number = runtime::wholeNumber<long>(*item)) carTemplate->setTabSystemItem(*number);
  // The stand-in system has no symbol images: every name is unknown, as an unknown one is on the car.
  if (text(config, "tabSystemImageName")) carTemplate->setTabImage(nullptr);
  // Later settings win. tabImage replaces an image cleared above, and tabImageName replaces both,
  // even with a name not in kTabImages, which sets null.
  if (has(config, "tabImage")) carTemplate->setTabImage(imageValue(config, "tabImage"));
  if (auto name = text(config, "tabImageName")) {
    auto asset = assetFor(kTabImages, name);
    carTemplate->setTabImage(carAsset(asset));
  }
  if (auto title = text(config, "tabTitle")) carTemplate->setTabTitle(*title);
}

// Expects an object with a "templates" array of objects holding an "id". updateTabBarTemplates
// passes its whole argument as that object, so its children have to be created first.
std::vector<RNCarPlay::TemplatePtr> RNCarPlay::parseTemplatesFrom(const Value& config) {
  std::vector<TemplatePtr> out;
  for (auto& json : array(config, "templates")) {
    auto id = text(json, "id");
    if (!id) continue;
    // A child that is not in the store is left out; the others keep their order.
    if (auto found = RNCPStore::sharedManager().findTemplateById(*id)) out.push_back(found);
  }
  return out;
}

carplay::CPBarButtons RNCarPlay::parseBarButtons(const Value& buttons, const std::string& templateId) {
  std::weak_ptr<RNCarPlay> weak = self();
  carplay::CPBarButtons out;
  for (auto& json : buttons) {
    if (!json.is_object()) continue;
    // Any type other than "image" makes a text button.
    bool isImage = text(json, "type") == "image";
    auto button = std::make_shared<CPBarButton>(
        isImage ? carplay::CPBarButtonType::Image : carplay::CPBarButtonType::Text,
        [weak, templateId, id = idOf(json)](const std::shared_ptr<CPBarButton>&) {
          if (auto module = weak.lock())
            module->sendWhileListening("barButtonPressed", withId(Value{{"templateId", templateId}}, Value{{"id", id}}));
        });
    if (has(json, "disabled")) button->setEnabled(false);
    if (isImage)
      button->setImage(imageValue(json, "image"));
    else
      button->setTitle(text(json, "title"));
    out.push_back(button);
  }
  return out;
}

// MARK: lists

carplay::CPListSections RNCarPlay::parseSections(const Value& sections, const std::optional<std::string>& templateId,
                                                 Build& build) {
  carplay::CPListSections out;
  // Anything but an array gives no sections.
  if (!sections.is_array()) return out;
  int index = 0;
  for (auto& json : sections) {
    // Something that is no section makes none.
    if (!json.is_object()) continue;
    const Value& items = array(json, "items");
    out.push_back(std::make_shared<carplay::CPListSection>(parseListItems(items, index, templateId, build),
                                                           text(json, "header"), text(json, "sectionIndexTitle")));
    // items.size() counts non-objects too, so indices match positions in the bundle's flattened
    // list. Sections of 3 and 2 items give indices 0 to 2 and 3 to 4.
    index += static_cast<int>(items.size());
  }
  return out;
}

std::vector<std::shared_ptr<carplay::CPListTemplateItem>> RNCarPlay::parseListItems(
    const Value& items, int startIndex, const std::optional<std::string>& templateId, Build& build) {
  std::vector<std::shared_ptr<carplay::CPListTemplateItem>> out;
  if (!items.is_array()) return out;
  // Loaded once for all items of the call through the build's cache.
  const Image placeholder = build.placeholder();
  const bool ios14 = systemIsAtLeast(14);
  auto batch = build.batch;
  const double scale = build.scale;
  std::weak_ptr<RNCarPlay> weak = self();
  for (size_t position = 0; position < items.size(); ++position) {
    const Value& json = items[position];
    const int index = startIndex + static_cast<int>(position);
    if (!json.is_object()) continue;
    auto rows = field(json, "rowItems");
    // Image rows need a templateId and iOS 14, so search results never get them. The index event
    // of a row's tile carries its templateId.
    if (templateId && ios14 && rows && rows->is_array()) {
      auto tiles = std::make_shared<RowTiles>();
      tiles->placeholder = placeholder;
      struct Pending {
        size_t slot;
        std::string url;
        bool artist;
      };
      std::vector<Pending> pending;
      for (auto& row : *rows) {
        auto url = text(row, "imgUrl");
        // A tile without imgUrl is left out, not given a placeholder slot.
        if (!url) continue;
        bool artist = boolean(row, "isArtist");
        pending.push_back(Pending{tiles->slots.size(), *url, artist});
        tiles->slots.push_back(artist ? build.roundedPlaceholder() : placeholder);
      }
      // The row starts with the placeholder tiles, padded to the minimum.
      auto row = std::make_shared<CPListImageRowItem>(text(json, "text"), tiles->images());
      auto tid = *templateId;
      row->setListImageRowHandler([weak, tid](const std::shared_ptr<CPListImageRowItem>&, long tile,
                                              std::function<void()> completion) {
        // Sent even when the bundle has not said it listens. The car's completion is answered
        // right after either way.
        if (auto module = weak.lock())
          module->sendUnconditionally("didSelectRowItem", Value{{"index", tile}, {"templateId", tid}});
        if (completion) completion();
      });
      row->setUserInfo(Value{{"index", static_cast<std::int32_t>(index)}});
      std::weak_ptr<CPListImageRowItem> weakRow = row;
      // Fetches are deferred to build.onMain, so they start only after the template is stored or
      // the sections applied. The weak row lets an image that lands for a removed row be dropped.
      for (auto& p : pending)
        build.onMain.push_back([batch, weakRow, tiles, p, scale] {
          RNCPArtwork::fetchThenOnMain(
              batch, artworkRequest(p.url, CPListImageRowItem::maximumImageSize(), scale, p.artist),
              [weakRow, tiles, slot = p.slot](Image image) {
                auto target = weakRow.lock();
                if (!target) return;
                // The slot index was fixed when the row was built, so a late image takes its own
                // tile.
                tiles->slots[slot] = image;
                target->updateImages(tiles->images());
              });
        });
      out.push_back(row);
      continue;
    }

    auto icon = carAsset(assetFor(kListItemIcons, text(json, "imageName")));
    bool onlyText = boolean(json, "onlyText");
    bool artist = boolean(json, "isArtist");
    auto url = text(json, "imgUrl");
    Image image = icon;
    // A catalog icon wins. Without one, an item that is not onlyText gets the placeholder, rounded
    // for artists. An artist icon is rounded too.
    if (!image && !onlyText) image = artist ? build.roundedPlaceholder() : placeholder;
    else if (artist) image = roundedIf(true, image);
    auto item = std::make_shared<CPListItem>(text(json, "text"), text(json, "detailText"), image);
    if (ios14) {
      // Before iOS 14 the playing state and the disclosure indicator are not set.
      if (boolean(json, "isPlaying")) {
        item->setPlayingIndicatorLocation(carplay::CPListItemPlayingIndicatorLocation::Trailing);
        item->setPlaying(true);
      }
      if (boolean(json, "showsDisclosureIndicator"))
        item->setAccessoryType(carplay::CPListItemAccessoryType::DisclosureIndicator);
    }
    item->setUserInfo(Value{{"index", static_cast<std::int32_t>(index)}});
    // An artwork URL is fetched only when no catalog icon was found.
    if (url && !icon) {
      std::weak_ptr<CPListItem> weakItem = item;
      build.onMain.push_back([batch, weakItem, url = *url, artist, scale] {
        RNCPArtwork::fetchThenOnMain(batch, artworkRequest(url, CPListItem::maximumImageSize(), scale, artist),
                                     [weakItem](Image image) {
                                       if (auto target = weakItem.lock()) target->setImage(image);
                                     });
      });
    }
    out.push_back(item);
  }
  return out;
}

// MARK: updates in place

void RNCarPlay::updateListTemplate(const std::string& templateId, const Value& config) {
  // Before iOS 14 nothing changes. Only the keys present in the config are applied.
  if (!systemIsAtLeast(14)) return;
  auto list = std::dynamic_pointer_cast<CPListTemplate>(RNCPStore::sharedManager().findTemplateById(templateId));
  if (!list) return;
  if (has(config, "leadingNavigationBarButtons"))
    list->setLeadingNavigationBarButtons(parseBarButtons(array(config, "leadingNavigationBarButtons"), templateId));
  if (has(config, "trailingNavigationBarButtons"))
    list->setTrailingNavigationBarButtons(parseBarButtons(array(config, "trailingNavigationBarButtons"), templateId));
  if (has(config, "emptyViewTitleVariants")) list->setEmptyViewTitleVariants(textArray(config, "emptyViewTitleVariants"));
  if (has(config, "emptyViewSubtitleVariants"))
    list->setEmptyViewSubtitleVariants(textArray(config, "emptyViewSubtitleVariants"));
}

void RNCarPlay::updateTabBarTemplates(const std::string& templateId, const Value& templates) {
  if (!systemIsAtLeast(14)) return;
  auto found = findTemplateLogging(templateId);
  // Does nothing when the id names a template that is not a tab bar.
  if (auto tabBar = std::dynamic_pointer_cast<carplay::CPTabBarTemplate>(found))
    tabBar->updateTemplates(parseTemplatesFrom(templates));
}

void RNCarPlay::updateInformationTemplateItems(const std::string& templateId, const Value& items) {
  if (!systemIsAtLeast(14)) return;
  if (auto information = std::dynamic_pointer_cast<carplay::CPInformationTemplate>(findTemplateLogging(templateId)))
    information->setItems(parseInformationItems(items));
}

void RNCarPlay::updateInformationTemplateActions(const std::string& templateId, const Value& items) {
  if (!systemIsAtLeast(14)) return;
  if (auto information = std::dynamic_pointer_cast<carplay::CPInformationTemplate>(findTemplateLogging(templateId)))
    information->setActions(parseInformationActions(items, templateId));
}

void RNCarPlay::activateVoiceControlState(const std::string& templateId, const std::string& identifier) {
  // A missing or non-voice template is passed over without a log.
  auto found = RNCPStore::sharedManager().findTemplateById(templateId);
  if (auto voice = std::dynamic_pointer_cast<carplay::CPVoiceControlTemplate>(found))
    voice->activateVoiceControlStateWithIdentifier(identifier);
}

void RNCarPlay::updateListTemplateSections(const std::string& templateId, const Value& sections) {
  // Sections of the wrong kind change nothing.
  if (!sections.is_array()) return;
  // The rows this replaces, and their artwork still to come, are gone.
  cancelBatchesOf(templateId);
  // The build is shared by the background parse and the main-queue apply.
  auto build = std::make_shared<Build>(makeBuild(templateId));
  auto ticket = beginOrdered(templateId);
  auto module = self();
  dispatch::Queue::global()->async([module, templateId, sections, ticket, build] {
    auto parsed = module->parseSections(sections, templateId, *build);
    // The template is the one the earlier calls for this id leave, found in this call's turn.
    module->finishOrdered(templateId, ticket, [module, templateId, parsed, build] {
      auto list = std::dynamic_pointer_cast<CPListTemplate>(module->findTemplateLogging(templateId));
      // A later call for this id cancels this batch through cancelBatchesOf before this ticket
      // settles. A cancelled batch therefore means newer sections follow; these are dropped and
      // their queued fetches never start.
      if (!list || build->batch->isCancelled()) {
        RNCPArtwork::cancel(build->batch);
        return;
      }
      list->updateSections(parsed);
      for (auto& work : build->onMain) work();
    });
  });
}

namespace {
// The item at "sectionIndex" / "itemIndex", or none when either is outside its count.
std::shared_ptr<carplay::CPListTemplateItem> addressedItem(const std::shared_ptr<CPListTemplate>& list,
                                                           const Value& config) {
  // Either index missing, or not read as a whole number, gives no item.
  auto sectionIndex = runtime::wholeNumber<size_t>(field(config, "sectionIndex") ? *field(config, "sectionIndex") : Value());
  auto itemIndex = runtime::wholeNumber<size_t>(field(config, "itemIndex") ? *field(config, "itemIndex") : Value());
  if (!list || !sectionIndex || !itemIndex) return nullptr;
  const auto& sections = list->sections();
  if (*sectionIndex >= sections.size() || !sections[*sectionIndex]) return nullptr;
  const auto& items = sections[*sectionIndex]->items();
  return *itemIndex < items.size() ? items[*itemIndex] : nullptr;
}
}  // namespace

namespace {
// The key of an addressed item's artwork batch.
std::string itemKey(const std::string& templateId, const Value& config) {
  // Uses each value's JSON text. sectionIndex 0 and itemIndex 2 give the templateId, the
  // separator, then "0,2". The key starts with the templateId, so cancelBatchesOf for the list
  // cancels it as well.
  auto part = [&](const char* key) { return field(config, key) ? field(config, key)->dump() : std::string(); };
  return templateId + "\x1f" + part("sectionIndex") + "," + part("itemIndex");
}
}  // namespace

void RNCarPlay::updateListTemplateItem(const std::string& templateId, const Value& config) {
  if (!systemIsAtLeast(14)) return;
  auto ticket = beginOrdered(templateId);
  auto module = self();
  const auto key = itemKey(templateId, config);
  dispatch::Queue::global()->async([module, templateId, config, ticket, key] {
    // The image is converted on the global queue, since it may come from the network.
    bool hasImage = has(config, "image");
    Image converted = hasImage ? imageValue(config, "image") : nullptr;
    module->finishOrdered(templateId, ticket, [module, templateId, config, hasImage, converted, key] {
      auto list = std::dynamic_pointer_cast<CPListTemplate>(module->findTemplateLogging(templateId));
      // An image row is not a plain item: it changes nothing here.
      auto item = std::dynamic_pointer_cast<CPListItem>(addressedItem(list, config));
      if (!item) return;
      if (hasImage) item->setImage(converted);
      if (has(config, "text")) item->setText(text(config, "text"));
      if (has(config, "detailText")) item->setDetailText(text(config, "detailText"));
      bool playing = boolean(config, "isPlaying");
      // An absent isPlaying clears the playing state on each update.
      item->setPlaying(playing);
      if (playing) item->setPlayingIndicatorLocation(carplay::CPListItemPlayingIndicatorLocation::Trailing);
      // A picture from "imgUrl" lands later; "image" replaces it, so then none is fetched.
      auto url = text(config, "imgUrl");
      // With neither imgUrl nor image, an earlier artwork fetch for this item is left running.
      if (!url && !hasImage) return;
      // A new batch under the item's key cancels the item's earlier fetch, so an image given now
      // is not overwritten by an older URL.
      auto build = module->makeBuild(templateId, key);
      if (!url || hasImage) return;
      std::weak_ptr<CPListItem> weakItem = item;
      RNCPArtwork::fetchThenOnMain(build.batch, artworkRequest(*url, CPListItem::maximumImageSize(), build.scale, false),
                                   [weakItem](Image image) {
                                     if (auto target = weakItem.lock()) target->setImage(image);
                                   });
    });
  });
}

void RNCarPlay::updateListTemplateRowItems(const std::string& templateId, const Value& config) {
  if (!systemIsAtLeast(14)) return;
  auto ticket = beginOrdered(templateId);
  const auto key = itemKey(templateId, config);
  // Settled on the main queue in its turn without a background hop.
  settleOrdered(templateId, ticket, [module = self(), templateId, config, key] {
    auto list = std::dynamic_pointer_cast<CPListTemplate>(module->findTemplateLogging(templateId));
    auto rowItems = field(config, "rowItems");
    // A plain item has no tiles: it changes nothing here.
    auto row = std::dynamic_pointer_cast<CPListImageRowItem>(addressedItem(list, config));
    // Does nothing for a missing template, an index that is out of range, or rowItems that are not
    // an array.
    if (!row || !rowItems || !rowItems->is_array()) return;
    auto build = module->makeBuild(templateId, key);
    auto tiles = std::make_shared<RowTiles>();
    tiles->placeholder = build.placeholder();
    std::weak_ptr<CPListImageRowItem> weakRow = row;
    std::vector<std::function<void()>> fetches;
    // Row items without imgUrl are left out; the slots keep the order of the rest.
    for (auto& json : *rowItems) {
      auto url = text(json, "imgUrl");
      if (!url) continue;
      bool artist = boolean(json, "isArtist");
      size_t slot = tiles->slots.size();
      tiles->slots.push_back(artist ? build.roundedPlaceholder() : tiles->placeholder);
      fetches.push_back([batch = build.batch, weakRow, tiles, slot, url = *url, artist, scale = build.scale] {
        RNCPArtwork::fetchThenOnMain(batch, artworkRequest(url, CPListImageRowItem::maximumImageSize(), scale, artist),
                                     [weakRow, tiles, slot](Image image) {
                                       auto target = weakRow.lock();
                                       if (!target) return;
                                       tiles->slots[slot] = image;
                                       target->updateImages(tiles->images());
                                     });
      });
    }
    // The row shows rounded or plain placeholders at once, and each fetch replaces its slot when
    // it lands.
    row->updateImages(tiles->images());
    for (auto& fetch : fetches) fetch();
  });
}

// MARK: exported surface

void RNCarPlay::exportPlain(const char* name, std::function<void(const Value&)> body) {
  // Any callbacks passed by the runtime are ignored.
  exportMethod(name, [body = std::move(body)](const Value& args, const std::vector<runtime::Callback>&) { body(args); });
}

void RNCarPlay::exportMethods() {
  // this is captured raw; the instance lives for the whole process through sharedInstance's
  // static.
  auto plain = [this](const char* name, std::function<void(const Value&)> body) { exportPlain(name, std::move(body)); };
  plain("checkForConnection", [this](const Value&) { checkForConnection(); });
  // A missing or wrongly typed id reads as empty text and a missing flag as false, so such calls
  // find no template.
  plain("createTemplate", [this](const Value& a) { createTemplate(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("setRootTemplate", [this](const Value& a) { setRootTemplate(textArgument(a, 0), boolArgument(a, 1)); });
  plain("pushTemplate", [this](const Value& a) { pushTemplate(textArgument(a, 0), boolArgument(a, 1)); });
  plain("popToTemplate", [this](const Value& a) { popToTemplate(textArgument(a, 0), boolArgument(a, 1)); });
  plain("popToRootTemplate", [this](const Value& a) { popToRootTemplate(boolArgument(a, 0)); });
  plain("popTemplate", [this](const Value& a) { popTemplate(boolArgument(a, 0)); });
  plain("presentTemplate", [this](const Value& a) { presentTemplate(textArgument(a, 0), boolArgument(a, 1)); });
  plain("dismissTemplate", [this](const Value& a) { dismissTemplate(boolArgument(a, 0)); });
  plain("updateListTemplate", [this](const Value& a) { updateListTemplate(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateTabBarTemplates",
        [this](const Value& a) { updateTabBarTemplates(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateListTemplateSections",
        [this](const Value& a) { updateListTemplateSections(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateListTemplateItem",
        [this](const Value& a) { updateListTemplateItem(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateListTemplateRowItems",
        [this](const Value& a) { updateListTemplateRowItems(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateInformationTemplateItems",
        [this](const Value& a) { updateInformationTemplateItems(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("updateInformationTemplateActions",
        [this](const Value& a) { updateInformationTemplateActions(textArgument(a, 0), runtime::argument(a, 1)); });
  plain("enableNowPlaying", [this](const Value& a) { enableNowPlaying(boolArgument(a, 0)); });
  plain("activateVoiceControlState",
        [this](const Value& a) { activateVoiceControlState(textArgument(a, 0), textArgument(a, 1)); });
  plain("reactToUpdatedSearchText", [this](const Value& a) { reactToUpdatedSearchText(runtime::argument(a, 0)); });
  plain("reactToSelectedResult", [this](const Value& a) { reactToSelectedResult(boolArgument(a, 0)); });
  exportPromiseMethod("getMaximumListItemCount", [this](const Value& a, const runtime::Promise& p) {
    getMaximumListItemCount(textArgument(a, 0), p);
  });
  exportPromiseMethod("getMaximumListSectionCount", [this](const Value& a, const runtime::Promise& p) {
    getMaximumListSectionCount(textArgument(a, 0), p);
  });
}

}  // namespace media
