/*
 * Declares the map template together with its buttons, navigation alerts and delegate interface.
 * CPMapButton and CPNavigationAlert hold values that the template stores. CPMapTemplateDelegate
 * gives every callback an empty default body, so a delegate overrides only the ones it needs. The
 * template holds its delegate weakly and keeps previews, per-trip estimates, at most one session
 * and at most one alert. The driver's-side methods act as the car's input and report back to the
 * delegate.
 */
#pragma once
// The map template of a navigation application: its buttons, panning, trip
// previews, navigation sessions and navigation alerts. What the car does later
// (alerts shown and dismissed, panning shown and dismissed) reaches the map
// delegate on the main queue, after the call. The stand-in draws no map data.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPNavigation.h"
#include "platform/carplay/CPTemplate.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/UIColor.h"

namespace carplay {

// enable_shared_from_this lets press hand the handler a shared pointer to this button, so a button
// must be owned by a shared_ptr before press is called.
class CPMapButton : public std::enable_shared_from_this<CPMapButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPMapButton>&)>;
  // A new button is enabled and visible and has no images.
  explicit CPMapButton(Handler handler) : handler_(std::move(handler)) {}
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<uikit::UIImage> image) { image_ = std::move(image); }
  const std::shared_ptr<uikit::UIImage>& focusedImage() const { return focusedImage_; }
  void setFocusedImage(std::shared_ptr<uikit::UIImage> image) { focusedImage_ = std::move(image); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // What the car shows: the focused image while focused, when there is one.
  std::shared_ptr<uikit::UIImage> shownImage(bool focused) const { return focused && focusedImage_ ? focusedImage_ : image_; }
  // Returns false without calling anything when the button is disabled, hidden or has no handler;
  // true means the handler ran.
  bool press() {
    if (!enabled_ || hidden_ || !handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  Handler handler_;
  std::shared_ptr<uikit::UIImage> image_, focusedImage_;
  bool enabled_ = true, hidden_ = false;
};

// Holds a light-content and a dark-content image; either pointer may be null.
struct CPImageSet {
  std::shared_ptr<uikit::UIImage> lightContentImage, darkContentImage;
};

// Passed to both dismissal callbacks. Timeout comes from the duration timer, UserDismissed from
// dismissAlertByDriver, and SystemDismissed from replacement by a new alert or from
// dismissNavigationAlertAnimatedCompletion.
enum class CPNavigationAlertDismissalContext : unsigned long { Timeout = 0, UserDismissed = 1, SystemDismissed = 2 };

// Has no setters, so it cannot change after construction; the template hands the same alert object
// to every delegate callback.
class CPNavigationAlert {
 public:
  // The duration is in seconds; presentNavigationAlertAnimated decides which values start a
  // timeout.
  CPNavigationAlert(std::vector<std::string> titleVariants, std::vector<std::string> subtitleVariants,
                    std::optional<CPImageSet> imageSet, std::shared_ptr<CPAlertAction> primaryAction,
                    std::shared_ptr<CPAlertAction> secondaryAction, double duration)
      : titles_(std::move(titleVariants)), subtitles_(std::move(subtitleVariants)), imageSet_(std::move(imageSet)),
        primary_(std::move(primaryAction)), secondary_(std::move(secondaryAction)), duration_(duration) {}
  const std::vector<std::string>& titleVariants() const { return titles_; }
  const std::vector<std::string>& subtitleVariants() const { return subtitles_; }
  const std::optional<CPImageSet>& imageSet() const { return imageSet_; }
  const std::shared_ptr<CPAlertAction>& primaryAction() const { return primary_; }
  const std::shared_ptr<CPAlertAction>& secondaryAction() const { return secondary_; }
  double duration() const { return duration_; }

 private:
  std::vector<std::string> titles_, subtitles_;
  std::optional<CPImageSet> imageSet_;
  std::shared_ptr<CPAlertAction> primary_, secondary_;
  double duration_;
};

// Each direction has its own bit value.
enum class CPPanDirection : long { None = 0, Left = 1, Right = 2, Up = 4, Down = 8 };

class CPMapTemplate;

class CPMapTemplateDelegate {
 public:
  using Map = std::shared_ptr<CPMapTemplate>;
  virtual ~CPMapTemplateDelegate() = default;
  // The trip and route choice passed here are the objects held in previewedTrips, not copies.
  virtual void mapTemplateSelectedPreviewForTripUsingRouteChoice(const Map&, const std::shared_ptr<CPTrip>&,
                                                                 const std::shared_ptr<CPRouteChoice>&) {}
  virtual void mapTemplateStartedTripUsingRouteChoice(const Map&, const std::shared_ptr<CPTrip>&,
                                                      const std::shared_ptr<CPRouteChoice>&) {}
  virtual void mapTemplateDidCancelNavigation(const Map&) {}
  // The alert and panning callbacks arrive in will-then-did pairs from a single queued block.
  virtual void mapTemplateWillShowNavigationAlert(const Map&, const std::shared_ptr<CPNavigationAlert>&) {}
  virtual void mapTemplateDidShowNavigationAlert(const Map&, const std::shared_ptr<CPNavigationAlert>&) {}
  virtual void mapTemplateWillDismissNavigationAlertDismissalContext(const Map&, const std::shared_ptr<CPNavigationAlert>&,
                                                                     CPNavigationAlertDismissalContext) {}
  virtual void mapTemplateDidDismissNavigationAlertDismissalContext(const Map&, const std::shared_ptr<CPNavigationAlert>&,
                                                                    CPNavigationAlertDismissalContext) {}
  virtual void mapTemplateDidShowPanningInterface(const Map&) {}
  virtual void mapTemplateWillDismissPanningInterface(const Map&) {}
  virtual void mapTemplateDidDismissPanningInterface(const Map&) {}
  virtual void mapTemplateDidBeginPanGesture(const Map&) {}
  virtual void mapTemplatePanWithDirection(const Map&, CPPanDirection) {}
  virtual void mapTemplatePanBeganWithDirection(const Map&, CPPanDirection) {}
  virtual void mapTemplatePanEndedWithDirection(const Map&, CPPanDirection) {}
  virtual void mapTemplateDidEndPanGestureWithVelocity(const Map&, coregraphics::CGPoint) {}
  virtual void mapTemplateDidUpdatePanGestureWithTranslationVelocity(const Map&, coregraphics::CGPoint,
                                                                     coregraphics::CGPoint) {}
};

class CPMapTemplate : public CPTemplate, public CPBarButtonProviding {
 public:
  std::string className() const override { return "CPMapTemplate"; }
  // Returns null when no delegate was set or it has been destroyed; every notification path checks
  // for this first.
  std::shared_ptr<CPMapTemplateDelegate> mapDelegate() const { return delegate_.lock(); }
  void setMapDelegate(std::weak_ptr<CPMapTemplateDelegate> delegate) { delegate_ = std::move(delegate); }

  // Unset until a color is given, and no setter empties it again.
  std::optional<uikit::UIColor> guidanceBackgroundColor() const { return guidanceBackgroundColor_; }
  void setGuidanceBackgroundColor(uikit::UIColor color) { guidanceBackgroundColor_ = color; }
  CPTripEstimateStyle tripEstimateStyle() const { return tripEstimateStyle_; }
  void setTripEstimateStyle(CPTripEstimateStyle style) { tripEstimateStyle_ = style; }
  const std::vector<std::shared_ptr<CPMapButton>>& mapButtons() const { return mapButtons_; }
  // The car shows at most four.
  void setMapButtons(std::vector<std::shared_ptr<CPMapButton>> buttons) {
    // Buttons past the fourth are dropped rather than kept: a list of six keeps its first four.
    if (buttons.size() > kMaximumMapButtonCount) buttons.resize(kMaximumMapButtonCount);
    mapButtons_ = std::move(buttons);
  }
  // By default the bar hides automatically and the buttons stay when it hides.
  bool automaticallyHidesNavigationBar() const { return autoHides_; }
  void setAutomaticallyHidesNavigationBar(bool hides) { autoHides_ = hides; }
  bool hidesButtonsWithNavigationBar() const { return hidesButtons_; }
  void setHidesButtonsWithNavigationBar(bool hides) { hidesButtons_ = hides; }
  static constexpr size_t kMaximumMapButtonCount = 4;

  // Panning: shown or dismissed now; the delegate hears it later.
  void showPanningInterfaceAnimated(bool animated);
  void dismissPanningInterfaceAnimated(bool animated);
  bool isPanningInterfaceVisible() const { return panning_; }

  // Trip previews and route choices.
  void showTripPreviewsTextConfiguration(std::vector<std::shared_ptr<CPTrip>> trips,
                                         std::optional<CPTripPreviewTextConfiguration> configuration);
  void showRouteChoicesPreviewForTripTextConfiguration(std::shared_ptr<CPTrip> trip,
                                                       std::optional<CPTripPreviewTextConfiguration> configuration);
  // Clears the previews, their text and the selection, but leaves tripEstimates untouched.
  void hideTripPreviews();
  const std::vector<std::shared_ptr<CPTrip>>& previewedTrips() const { return previews_; }
  const std::optional<CPTripPreviewTextConfiguration>& previewTextConfiguration() const { return previewText_; }
  // The trip and the route choice the previews show (the first ones until the driver picks).
  size_t selectedPreviewIndex() const { return selectedPreview_; }

  void updateTravelEstimatesForTripWithTimeRemainingColor(const CPTravelEstimates& estimates,
                                                          const std::shared_ptr<CPTrip>& trip, CPTimeRemainingColor color);
  // One entry per trip object, kept in the order in which each trip was first updated.
  struct TripEstimate {
    std::shared_ptr<CPTrip> trip;
    CPTravelEstimates estimates;
    CPTimeRemainingColor color;
  };
  const std::vector<TripEstimate>& tripEstimates() const { return tripEstimates_; }

  // A session for the trip; the previews go away. An earlier session of this template ends.
  std::shared_ptr<CPNavigationSession> startNavigationSessionForTrip(const std::shared_ptr<CPTrip>& trip);
  // Null until the first session starts, and still set after that session is cancelled or
  // finished.
  const std::shared_ptr<CPNavigationSession>& navigationSession() const { return session_; }

  // One alert at a time: presenting over another one replaces it (the old one is
  // dismissed by the system). With a duration the alert times out.
  void presentNavigationAlertAnimated(const std::shared_ptr<CPNavigationAlert>& alert, bool animated);
  void dismissNavigationAlertAnimatedCompletion(bool animated, std::function<void(bool dismissed)> completion);
  // Null when no alert is showing, including right after a dismissal has been requested.
  const std::shared_ptr<CPNavigationAlert>& currentNavigationAlert() const { return alert_; }
  // Set by each present and by each dismiss request, even one that found no alert.
  bool lastAlertAnimated() const { return alertAnimated_; }

  // The driver's side.
  bool selectPreview(size_t tripIndex, size_t routeIndex);
  bool startTrip(size_t tripIndex, size_t routeIndex);
  void cancelNavigation();
  bool dismissAlertByDriver(bool primary);  // presses the alert's action, which dismisses it
  // The direction is forwarded as given.
  void pan(CPPanDirection direction);
  void panGesture(coregraphics::CGPoint translation, coregraphics::CGPoint velocity, bool ended);

 private:
  // static_pointer_cast is valid because this is only ever called on a CPMapTemplate.
  std::shared_ptr<CPMapTemplate> self() { return std::static_pointer_cast<CPMapTemplate>(shared_from_this()); }
  void later(std::function<void(CPMapTemplateDelegate&, const std::shared_ptr<CPMapTemplate>&)> call);
  // The shared ending path for every alert dismissal: it clears alert_, bumps the generation and
  // queues the will/did callbacks together with the given completion.
  void endAlert(CPNavigationAlertDismissalContext context, std::function<void(bool)> completion);

  std::weak_ptr<CPMapTemplateDelegate> delegate_;
  std::optional<uikit::UIColor> guidanceBackgroundColor_;
  CPTripEstimateStyle tripEstimateStyle_ = CPTripEstimateStyle::Light;
  std::vector<std::shared_ptr<CPMapButton>> mapButtons_;
  // panning_ is true only between a show and the next dismiss.
  bool autoHides_ = true, hidesButtons_ = false, panning_ = false;
  std::vector<std::shared_ptr<CPTrip>> previews_;
  std::optional<CPTripPreviewTextConfiguration> previewText_;
  // An index into previews_, reset to 0 whenever the previews are replaced or hidden.
  size_t selectedPreview_ = 0;
  std::vector<TripEstimate> tripEstimates_;
  std::shared_ptr<CPNavigationSession> session_;
  std::shared_ptr<CPNavigationAlert> alert_;
  bool alertAnimated_ = false;
  // Bumped by each present and each endAlert; a queued timeout acts only while its captured value
  // still matches.
  unsigned long long alertGeneration_ = 0;
};

}  // namespace carplay
