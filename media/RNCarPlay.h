#pragma once
// "RNCarPlay": the bundle drives the car screen. Templates, trips and sessions
// are built from the bundle's JSON and kept in RNCPStore under the bundle's ids;
// the stack operations move templates on and off the car; what the driver does
// comes back as events naming the template concerned.
//
// One instance per process: the runtime's creation of the module and the class
// operations of the car scene meet the same object, and each new set-up of the
// runtime attaches it again. Everything runs on the main queue; list content is
// built on the global queue where the call asks for it or the update needs it,
// and artwork is never fetched on the main queue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/RNCPArtwork.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPInterfaceController.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "runtime/EventEmitter.h"

namespace media {

class RNCarPlay : public runtime::EventEmitter,
                  public carplay::CPInterfaceControllerDelegate,
                  public carplay::CPSearchTemplateDelegate,
                  public carplay::CPListTemplateDelegate,
                  public carplay::CPTabBarTemplateDelegate,
                  public carplay::CPNowPlayingTemplateObserver,
                  public carplay::CPMapTemplateDelegate,
                  public carplay::CPPointOfInterestTemplateDelegate {
 public:
  using Value = foundation::Value;
  using TemplatePtr = std::shared_ptr<carplay::CPTemplate>;
  using RNCPArtworkBatch = RNCPArtwork::BatchPtr;

  // The one instance, made by the first call.
  static std::shared_ptr<RNCarPlay> sharedInstance();

  // Class operations of the car scene (main thread).
  static void connectWithInterfaceControllerWindow(const std::shared_ptr<carplay::CPInterfaceController>& interfaceController,
                                                   const std::shared_ptr<carplay::CPWindow>& window);
  static void disconnect();
  static Value getConnectedWindowInformation(const std::shared_ptr<carplay::CPWindow>& window);

  std::vector<std::string> supportedEvents() override;
  void startObserving() override { hasListeners_ = true; }
  void stopObserving() override { hasListeners_ = false; }
  void invalidate() override;

  bool hasListeners() const { return hasListeners_; }
  bool isNowPlayingActive() const { return isNowPlayingActive_; }
  // True while the instance belongs to a running runtime.
  bool isAttachedToRunningRuntime() const;

  // Exported methods (main queue).
  void checkForConnection();
  void createTemplate(const std::string& templateId, const Value& config);
  void setRootTemplate(const std::string& templateId, bool animated);
  void pushTemplate(const std::string& templateId, bool animated);
  void popToTemplate(const std::string& templateId, bool animated);
  void popToRootTemplate(bool animated);
  void popTemplate(bool animated);
  void presentTemplate(const std::string& templateId, bool animated);
  void dismissTemplate(bool animated);
  void updateListTemplate(const std::string& templateId, const Value& config);
  void updateTabBarTemplates(const std::string& templateId, const Value& templates);
  void updateListTemplateSections(const std::string& templateId, const Value& sections);
  void updateListTemplateItem(const std::string& templateId, const Value& config);
  void updateListTemplateRowItems(const std::string& templateId, const Value& config);
  void updateInformationTemplateItems(const std::string& templateId, const Value& items);
  void updateInformationTemplateActions(const std::string& templateId, const Value& items);
  void getMaximumListItemCount(const std::string& templateId, const runtime::Promise& promise);
  void getMaximumListSectionCount(const std::string& templateId, const runtime::Promise& promise);
  void enableNowPlaying(bool enable);
  void activateVoiceControlState(const std::string& templateId, const std::string& identifier);
  void reactToUpdatedSearchText(const Value& items);
  void reactToSelectedResult(bool status);
  void createTrip(const std::string& tripId, const Value& config);
  void updateTravelEstimatesForTrip(const std::string& templateId, const std::string& tripId,
                                    const Value& travelEstimates, unsigned long timeRemainingColor);
  void startNavigationSession(const std::string& templateId, const std::string& tripId, const runtime::Promise& promise);
  void updateManeuversNavigationSession(const std::string& sessionId, const Value& maneuvers);
  void updateTravelEstimatesNavigationSession(const std::string& sessionId, std::optional<unsigned long> maneuverIndex,
                                              const Value& travelEstimates);
  void pauseNavigationSession(const std::string& sessionId, unsigned long reason, const std::string& description);
  void cancelNavigationSession(const std::string& sessionId);
  void finishNavigationSession(const std::string& sessionId);
  void updateMapTemplateConfig(const std::string& templateId, const Value& config);
  void updateMapTemplateMapButtons(const std::string& templateId, const Value& mapButtons);
  void showPanningInterface(const std::string& templateId, bool animated);
  void dismissPanningInterface(const std::string& templateId, bool animated);
  void showTripPreviews(const std::string& templateId, const Value& tripIds, const Value& tripConfiguration);
  void hideTripPreviews(const std::string& templateId);
  void showRouteChoicesPreviewForTrip(const std::string& templateId, const std::string& tripId,
                                      const Value& tripConfiguration);
  void presentNavigationAlert(const std::string& templateId, const Value& json, bool animated);
  void dismissNavigationAlert(const std::string& templateId, bool animated);

  // Conversions of the bundle's map values.
  static std::shared_ptr<mapkit::MKMapItem> MKMapItem(const Value& json);
  static std::shared_ptr<carplay::CPPointOfInterest> CPPointOfInterest(const Value& json);
  static std::shared_ptr<carplay::CPRouteChoice> CPRouteChoice(const Value& json);
  static carplay::CPTripEstimateStyle CPTripEstimateStyle(const Value* json);
  static std::shared_ptr<carplay::CPMapButton> CPMapButtonWithHandler(const Value& json, carplay::CPMapButton::Handler handler);
  static carplay::CPTravelEstimates parseTravelEstimates(const Value& json);
  static std::optional<carplay::CPTripPreviewTextConfiguration> parseTripPreviewTextConfiguration(const Value& json);
  static std::string panDirectionText(long direction);
  std::shared_ptr<carplay::CPManeuver> parseManeuver(const Value& json);
  std::shared_ptr<carplay::CPNavigationAlert> parseNavigationAlert(const Value& json, const std::string& templateId);
  // The window work of "render" goes to `onMain` when given, else happens in the call (main queue).
  void applyConfigForMapTemplate(const std::shared_ptr<carplay::CPMapTemplate>& map, const std::string& templateId,
                                 const Value& config, std::vector<std::function<void()>>* onMain = nullptr);

  // Image operations of the maneuvers.
  static std::shared_ptr<uikit::UIImage> imageWithTintAndTintColor(const std::shared_ptr<uikit::UIImage>& image,
                                                                   const uikit::UIColor& color);
  static std::shared_ptr<uikit::UIImage> imageWithSizeConvertToSize(const std::shared_ptr<uikit::UIImage>& image,
                                                                    coregraphics::CGSize size);
  static std::shared_ptr<uikit::UIImage> dynamicImageWithNormalImageDarkImage(const std::shared_ptr<uikit::UIImage>& normalImage,
                                                                              const std::shared_ptr<uikit::UIImage>& darkImage);

  // What a build leaves for the main queue once its template or rows stand: the
  // artwork requests of its rows (answered on the main queue as they land) and the
  // window work of a map. Builds run on the main queue or on the global queue.
  struct Build {
    RNCPArtworkBatch batch;
    double scale = 2;  // the car's
    std::vector<std::function<void()>> onMain;
    // "Placeholder", loaded once per build, and its rounded form for artists.
    std::shared_ptr<uikit::UIImage> placeholder();
    std::shared_ptr<uikit::UIImage> roundedPlaceholder();

   private:
    std::optional<std::shared_ptr<uikit::UIImage>> placeholder_, rounded_;
  };

  // The factory and the parsers; the rows show what a failed fetch shows until their
  // artwork lands.
  TemplatePtr createTemplateMethod(const std::string& templateId, const Value& config, Build& build);
  carplay::CPListSections parseSections(const Value& sections, const std::optional<std::string>& templateId,
                                        Build& build);
  std::vector<std::shared_ptr<carplay::CPListTemplateItem>> parseListItems(const Value& items, int startIndex,
                                                                           const std::optional<std::string>& templateId,
                                                                           Build& build);
  carplay::CPBarButtons parseBarButtons(const Value& buttons, const std::string& templateId);

  // Template events: the body gets the template's "templateId"; sent only while the bundle listens.
  void sendTemplateEventWithName(const TemplatePtr& carTemplate, const std::string& name, Value json = Value::object());

  // Delegates and observers.
  void templateWillAppearAnimated(const TemplatePtr& t, bool animated) override;
  void templateDidAppearAnimated(const TemplatePtr& t, bool animated) override;
  void templateWillDisappearAnimated(const TemplatePtr& t, bool animated) override;
  void templateDidDisappearAnimated(const TemplatePtr& t, bool animated) override;
  void listTemplateDidSelectListItemCompletionHandler(const std::shared_ptr<carplay::CPListTemplate>& listTemplate,
                                                      const std::shared_ptr<carplay::CPListItem>& item,
                                                      std::function<void()> completionHandler) override;
  void tabBarTemplateDidSelectTemplate(const std::shared_ptr<carplay::CPTabBarTemplate>& tabBarTemplate,
                                       const TemplatePtr& selectedTemplate) override;
  void searchTemplateUpdatedSearchTextCompletionHandler(const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate,
                                                        const std::string& searchText,
                                                        std::function<void(Results)> completionHandler) override;
  void searchTemplateSelectedResultCompletionHandler(const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate,
                                                     const std::shared_ptr<carplay::CPListItem>& item,
                                                     std::function<void()> completionHandler) override;
  void searchTemplateSearchButtonPressed(const std::shared_ptr<carplay::CPSearchTemplate>& searchTemplate) override;
  void nowPlayingTemplateUpNextButtonTapped(const std::shared_ptr<carplay::CPNowPlayingTemplate>& t) override;
  void nowPlayingTemplateAlbumArtistButtonTapped(const std::shared_ptr<carplay::CPNowPlayingTemplate>& t) override;

  void mapTemplateSelectedPreviewForTripUsingRouteChoice(const Map& map, const std::shared_ptr<carplay::CPTrip>& trip,
                                                         const std::shared_ptr<carplay::CPRouteChoice>& choice) override;
  void mapTemplateStartedTripUsingRouteChoice(const Map& map, const std::shared_ptr<carplay::CPTrip>& trip,
                                              const std::shared_ptr<carplay::CPRouteChoice>& choice) override;
  void mapTemplateDidCancelNavigation(const Map& map) override;
  void mapTemplateWillShowNavigationAlert(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&) override;
  void mapTemplateDidShowNavigationAlert(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&) override;
  void mapTemplateWillDismissNavigationAlertDismissalContext(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&,
                                                             carplay::CPNavigationAlertDismissalContext context) override;
  void mapTemplateDidDismissNavigationAlertDismissalContext(const Map& map, const std::shared_ptr<carplay::CPNavigationAlert>&,
                                                            carplay::CPNavigationAlertDismissalContext context) override;
  void mapTemplateDidShowPanningInterface(const Map& map) override;
  void mapTemplateWillDismissPanningInterface(const Map& map) override;
  void mapTemplateDidDismissPanningInterface(const Map& map) override;
  void mapTemplateDidBeginPanGesture(const Map& map) override;
  void mapTemplatePanWithDirection(const Map& map, carplay::CPPanDirection direction) override;
  void mapTemplatePanBeganWithDirection(const Map& map, carplay::CPPanDirection direction) override;
  void mapTemplatePanEndedWithDirection(const Map& map, carplay::CPPanDirection direction) override;
  void mapTemplateDidEndPanGestureWithVelocity(const Map& map, coregraphics::CGPoint velocity) override;
  void mapTemplateDidUpdatePanGestureWithTranslationVelocity(const Map& map, coregraphics::CGPoint translation,
                                                             coregraphics::CGPoint velocity) override;
  void pointOfInterestTemplateDidSelectPointOfInterest(const std::shared_ptr<carplay::CPPointOfInterestTemplate>& poiTemplate,
                                                       const std::shared_ptr<carplay::CPPointOfInterest>& poi) override;

  bool hasPendingSearchResult() const { return static_cast<bool>(searchResultBlock_); }
  bool hasPendingSelectedResult() const { return static_cast<bool>(selectedResultBlock_); }

 private:
  RNCarPlay();
  std::shared_ptr<RNCarPlay> self();
  void exportMethods();
  void exportMapMethods();
  // An exported method without result or callbacks.
  void exportPlain(const char* name, std::function<void(const Value&)> body);
  // The car completions still pending, answered empty.
  void answerPendingCompletions();
  // A new build whose artwork goes under the list `list`; it replaces (cancels) the
  // earlier batch kept under `key` (the list's own id unless an item of it).
  Build makeBuild(const std::string& list, const std::string& key);
  Build makeBuild(const std::string& list) { return makeBuild(list, list); }
  // Cancels every batch kept for the list, its items' included.
  void cancelBatchesOf(const std::string& list);
  std::map<std::string, RNCPArtworkBatch> batches_;
  std::vector<std::shared_ptr<carplay::CPMapButton>> parseMapButtons(const Value& buttons, const std::string& templateId);
  std::shared_ptr<carplay::CPPointOfInterestTemplate> buildPointOfInterestTemplate(const Value& config);
  std::shared_ptr<carplay::CPMapTemplate> findMapLogging(const std::string& templateId) const;
  std::shared_ptr<carplay::CPMapTemplate> findMap(const std::string& templateId) const;
  // Shows the bundle's component registered under the template id in the car window.
  void render(const std::string& templateId);
  // Sends whether or not the bundle listens (the emitter still drops what nobody hears).
  void sendUnconditionally(const std::string& name, const Value& body);
  void sendWhileListening(const std::string& name, const Value& body);
  TemplatePtr findTemplateLogging(const std::string& templateId) const;
  void logTransitionError(const char* call, bool success, const std::optional<foundation::NSError>& error);
  carplay::CPInterfaceController::Completion completionLogging(const char* call);
  void applyTabSettings(const TemplatePtr& carTemplate, const Value& config);
  std::vector<TemplatePtr> parseTemplatesFrom(const Value& config);
  std::vector<std::shared_ptr<carplay::CPInformationItem>> parseInformationItems(const Value& items);
  std::vector<std::shared_ptr<carplay::CPTextButton>> parseInformationActions(const Value& items,
                                                                              const std::string& templateId);
  void buildNowPlaying(const std::shared_ptr<carplay::CPNowPlayingTemplate>& nowPlaying, const Value& config);

  // Work computed off the main queue is applied on it in the order of the calls, per id,
  // so the latest call wins.
  struct Ordered {
    unsigned long long next = 0, applied = 0;
    std::map<unsigned long long, std::function<void()>> ready;
  };
  unsigned long long beginOrdered(const std::string& key);
  // From any queue: `apply` runs on the main queue in its turn.
  void finishOrdered(const std::string& key, unsigned long long ticket, std::function<void()> apply);
  // On the main queue: in its turn, which may be now.
  void settleOrdered(const std::string& key, unsigned long long ticket, std::function<void()> apply);
  std::map<std::string, Ordered> ordered_;

  bool hasListeners_ = false;
  bool isNowPlayingActive_ = false;
  std::function<void(Results)> searchResultBlock_;
  std::function<void()> selectedResultBlock_;
};

}  // namespace media
