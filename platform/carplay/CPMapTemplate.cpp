/*
 * Implements the map template's behaviour. State changes take effect at once, while panning and
 * alert notifications are queued on the main queue through later(), and the driver-side actions
 * call the delegate directly. Every present and every ending of a navigation alert bumps a
 * generation number, so a timeout queued for an earlier alert finds a newer number and does
 * nothing. These methods reach the template through self(), which goes through shared_from_this,
 * so the template is expected to be owned by a shared_ptr when they run.
 */
#include "platform/carplay/CPMapTemplate.h"

#include <chrono>

#include "platform/dispatch/Queue.h"

namespace carplay {

// Captures only a weak pointer, so a queued block does not keep the template alive. The delegate
// is looked up when the block runs, so if the template or its delegate is gone by then, the call
// is dropped.
void CPMapTemplate::later(std::function<void(CPMapTemplateDelegate&, const std::shared_ptr<CPMapTemplate>&)> call) {
  std::weak_ptr<CPMapTemplate> weak = self();
  dispatch::Queue::main()->async([weak, call = std::move(call)] {
    auto map = weak.lock();
    if (!map) return;
    if (auto delegate = map->mapDelegate()) call(*delegate, map);
  });
}

void CPMapTemplate::showPanningInterfaceAnimated(bool) {
  // Calling again while panning is already shown does nothing and queues no second notification.
  if (panning_) return;
  panning_ = true;
  // The flag changes before the delegate hears, so isPanningInterfaceVisible already reads true
  // when the callback arrives.
  later([](CPMapTemplateDelegate& d, const CPMapTemplateDelegate::Map& m) { d.mapTemplateDidShowPanningInterface(m); });
}

void CPMapTemplate::dismissPanningInterfaceAnimated(bool) {
  if (!panning_) return;
  panning_ = false;
  // The will and did dismissal callbacks go out back to back in one queued block.
  later([](CPMapTemplateDelegate& d, const CPMapTemplateDelegate::Map& m) {
    d.mapTemplateWillDismissPanningInterface(m);
    d.mapTemplateDidDismissPanningInterface(m);
  });
}

void CPMapTemplate::showTripPreviewsTextConfiguration(std::vector<std::shared_ptr<CPTrip>> trips,
                                                      std::optional<CPTripPreviewTextConfiguration> configuration) {
  previews_ = std::move(trips);
  previewText_ = std::move(configuration);
  // Each new set of previews starts with the first trip selected.
  selectedPreview_ = 0;
}

void CPMapTemplate::showRouteChoicesPreviewForTripTextConfiguration(
    std::shared_ptr<CPTrip> trip, std::optional<CPTripPreviewTextConfiguration> configuration) {
  // A null trip is ignored and leaves any current previews in place; otherwise this trip becomes
  // the only preview.
  if (!trip) return;
  showTripPreviewsTextConfiguration({std::move(trip)}, std::move(configuration));
}

void CPMapTemplate::hideTripPreviews() {
  previews_.clear();
  previewText_.reset();
  selectedPreview_ = 0;
}

void CPMapTemplate::updateTravelEstimatesForTripWithTimeRemainingColor(const CPTravelEstimates& estimates,
                                                                       const std::shared_ptr<CPTrip>& trip,
                                                                       CPTimeRemainingColor color) {
  if (!trip) return;
  // Trips match by pointer identity, so each trip object has one entry. Updating trip A twice
  // rewrites A's entry in place, while a first update for trip B appends a new entry after it.
  for (auto& entry : tripEstimates_)
    if (entry.trip == trip) {
      entry.estimates = estimates;
      entry.color = color;
      return;
    }
  tripEstimates_.push_back({trip, estimates, color});
}

std::shared_ptr<CPNavigationSession> CPMapTemplate::startNavigationSessionForTrip(const std::shared_ptr<CPTrip>& trip) {
  // finishTrip only changes an active or paused session, so an earlier session that was already
  // cancelled keeps that state.
  if (session_) session_->finishTrip();
  session_ = std::make_shared<CPNavigationSession>(trip);
  // Starting navigation clears the previews, their text configuration and the selection.
  hideTripPreviews();
  return session_;
}

void CPMapTemplate::presentNavigationAlertAnimated(const std::shared_ptr<CPNavigationAlert>& alert, bool animated) {
  if (!alert) return;
  // The replaced alert's dismissal callbacks are queued before the new alert's show callbacks.
  if (alert_) endAlert(CPNavigationAlertDismissalContext::SystemDismissed, nullptr);
  alert_ = alert;
  alertAnimated_ = animated;
  // endAlert has already bumped the generation, and this bump gives the new alert its own number.
  // Example: alert one gets 1 and a 5-second timer. A second alert presented at 2 seconds moves
  // the count to 2 and then 3. When the first timer fires, it sees 3 rather than 1 and leaves the
  // second alert alone.
  auto generation = ++alertGeneration_;
  later([alert](CPMapTemplateDelegate& d, const CPMapTemplateDelegate::Map& m) {
    d.mapTemplateWillShowNavigationAlert(m, alert);
    d.mapTemplateDidShowNavigationAlert(m, alert);
  });
  // Any double: not positive (or not a number) means until dismissed, and so does a
  // time the clock cannot hold (beyond about 292 years in nanoseconds).
  constexpr double kLongestTimeout = 9e9;  // seconds
  if (alert->duration() > 0 && alert->duration() < kLongestTimeout) {
    std::weak_ptr<CPMapTemplate> weak = self();
    // The seconds are converted to the queue's duration type. The block holds a weak pointer and
    // ends the alert only if the template still exists and the same alert is still showing.
    dispatch::Queue::main()->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(alert->duration())),
                                        [weak, generation] {
      auto map = weak.lock();
      if (map && map->alert_ && map->alertGeneration_ == generation)
        map->endAlert(CPNavigationAlertDismissalContext::Timeout, nullptr);
    });
  }
}

void CPMapTemplate::endAlert(CPNavigationAlertDismissalContext context, std::function<void(bool)> completion) {
  // The alert is cleared at once and the generation is bumped, so any pending timeout for it does
  // nothing and currentNavigationAlert reads null before the delegate hears.
  auto alert = std::exchange(alert_, nullptr);
  ++alertGeneration_;
  later([alert, context, completion = std::move(completion)](CPMapTemplateDelegate& d, const CPMapTemplateDelegate::Map& m) {
    d.mapTemplateWillDismissNavigationAlertDismissalContext(m, alert, context);
    d.mapTemplateDidDismissNavigationAlertDismissalContext(m, alert, context);
    // If a delegate exists when the block runs, the completion reports true after both callbacks.
    if (completion) completion(true);
  });
  // Without a delegate the completion must still come.
  if (!mapDelegate() && completion) dispatch::Queue::main()->async([completion] { completion(true); });
}

void CPMapTemplate::dismissNavigationAlertAnimatedCompletion(bool animated, std::function<void(bool)> completion) {
  // The animated flag is recorded even when there is no alert to dismiss.
  alertAnimated_ = animated;
  if (!alert_) {
    // With no alert showing, the completion reports false, still asynchronously, so it never runs
    // before this method returns.
    if (completion) dispatch::Queue::main()->async([completion] { completion(false); });
    return;
  }
  endAlert(CPNavigationAlertDismissalContext::SystemDismissed, std::move(completion));
}

bool CPMapTemplate::selectPreview(size_t tripIndex, size_t routeIndex) {
  // An out-of-range trip or route index returns false and changes nothing.
  if (tripIndex >= previews_.size()) return false;
  auto trip = previews_[tripIndex];
  if (routeIndex >= trip->routeChoices().size()) return false;
  // Only the trip index is kept; the route index reaches the delegate alone.
  selectedPreview_ = tripIndex;
  auto choice = trip->routeChoices()[routeIndex];
  // Driver-side calls reach the delegate synchronously, not through later().
  if (auto d = mapDelegate()) d->mapTemplateSelectedPreviewForTripUsingRouteChoice(self(), trip, choice);
  return true;
}

bool CPMapTemplate::startTrip(size_t tripIndex, size_t routeIndex) {
  if (tripIndex >= previews_.size()) return false;
  auto trip = previews_[tripIndex];
  if (routeIndex >= trip->routeChoices().size()) return false;
  auto choice = trip->routeChoices()[routeIndex];
  // Only the delegate is told; no session is started and the selected preview stays as it was.
  if (auto d = mapDelegate()) d->mapTemplateStartedTripUsingRouteChoice(self(), trip, choice);
  return true;
}

void CPMapTemplate::cancelNavigation() {
  // The session is cancelled but kept, so navigationSession still returns it, and the delegate is
  // told even when there is no session.
  if (session_) session_->cancelTrip();
  if (auto d = mapDelegate()) d->mapTemplateDidCancelNavigation(self());
}

bool CPMapTemplate::dismissAlertByDriver(bool primary) {
  if (!alert_) return false;
  auto action = primary ? alert_->primaryAction() : alert_->secondaryAction();
  // If the alert has no action on the chosen side, this returns false and the alert stays up.
  if (!action) return false;
  // The alert is ended before the action is pressed, so the action's handler already sees no
  // current alert.
  endAlert(CPNavigationAlertDismissalContext::UserDismissed, nullptr);
  action->press();
  return true;
}

void CPMapTemplate::pan(CPPanDirection direction) {
  auto d = mapDelegate();
  if (!d) return;
  // Each call delivers began, pan and ended, in that order, for a single step.
  d->mapTemplatePanBeganWithDirection(self(), direction);
  d->mapTemplatePanWithDirection(self(), direction);
  d->mapTemplatePanEndedWithDirection(self(), direction);
}

void CPMapTemplate::panGesture(coregraphics::CGPoint translation, coregraphics::CGPoint velocity, bool ended) {
  auto d = mapDelegate();
  if (!d) return;
  // Every call reports a begin and an update; the end callback comes only when ended is true.
  d->mapTemplateDidBeginPanGesture(self());
  d->mapTemplateDidUpdatePanGestureWithTranslationVelocity(self(), translation, velocity);
  if (ended) d->mapTemplateDidEndPanGestureWithVelocity(self(), velocity);
}

}  // namespace carplay
