/*
 * Holds the data a map template shows during navigation. CPTrip ties an origin and a destination
 * to route choices, which the map template picks by index. CPManeuver and CPTravelEstimates
 * describe the steps ahead and the distance and time remaining. CPNavigationSession starts Active
 * and can move to Paused, Cancelled or Finished. Cancelled and Finished are final, because no
 * method here returns a session to Active. Per-maneuver estimates are keyed by the maneuver's
 * address.
 */
#pragma once
// Trips, their route choices and travel estimates, maneuvers, and the navigation
// session that a map template runs for one trip.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSMeasurement.h"
#include "platform/foundation/Value.h"
#include "platform/mapkit/MKMapItem.h"
#include "platform/uikit/UIImage.h"

namespace carplay {

using foundation::Value;

struct CPTravelEstimates {
  foundation::MeasurementLength distanceRemaining;
  double timeRemaining = 0;  // seconds
  // The defaulted equality compares the distance and the time member by member.
  bool operator==(const CPTravelEstimates&) const = default;
};

class CPRouteChoice {
 public:
  // The three lists are stored as given and have no setters; only userInfo can change later.
  CPRouteChoice(std::vector<std::string> summaryVariants, std::vector<std::string> additionalInformationVariants,
                std::vector<std::string> selectionSummaryVariants)
      : summary_(std::move(summaryVariants)), additional_(std::move(additionalInformationVariants)),
        selection_(std::move(selectionSummaryVariants)) {}
  const std::vector<std::string>& summaryVariants() const { return summary_; }
  const std::vector<std::string>& additionalInformationVariants() const { return additional_; }
  const std::vector<std::string>& selectionSummaryVariants() const { return selection_; }
  const Value& userInfo() const { return userInfo_; }
  void setUserInfo(Value info) { userInfo_ = std::move(info); }

 private:
  std::vector<std::string> summary_, additional_, selection_;
  Value userInfo_;
};

class CPTrip {
 public:
  // The route choices are fixed at construction, and the map template's selectPreview and
  // startTrip index into them.
  CPTrip(std::shared_ptr<mapkit::MKMapItem> origin, std::shared_ptr<mapkit::MKMapItem> destination,
         std::vector<std::shared_ptr<CPRouteChoice>> routeChoices)
      : origin_(std::move(origin)), destination_(std::move(destination)), routeChoices_(std::move(routeChoices)) {}
  const std::shared_ptr<mapkit::MKMapItem>& origin() const { return origin_; }
  const std::shared_ptr<mapkit::MKMapItem>& destination() const { return destination_; }
  const std::vector<std::shared_ptr<CPRouteChoice>>& routeChoices() const { return routeChoices_; }
  const Value& userInfo() const { return userInfo_; }
  void setUserInfo(Value info) { userInfo_ = std::move(info); }

 private:
  std::shared_ptr<mapkit::MKMapItem> origin_, destination_;
  std::vector<std::shared_ptr<CPRouteChoice>> routeChoices_;
  Value userInfo_;
};

struct CPTripPreviewTextConfiguration {
  // Any title left unset stays std::nullopt.
  std::optional<std::string> startButtonTitle, additionalRoutesButtonTitle, overviewButtonTitle;
};

class CPManeuver {
 public:
  const std::shared_ptr<uikit::UIImage>& symbolImage() const { return symbolImage_; }
  void setSymbolImage(std::shared_ptr<uikit::UIImage> image) { symbolImage_ = std::move(image); }
  const std::shared_ptr<uikit::UIImage>& junctionImage() const { return junctionImage_; }
  void setJunctionImage(std::shared_ptr<uikit::UIImage> image) { junctionImage_ = std::move(image); }
  const std::vector<std::string>& instructionVariants() const { return instructions_; }
  void setInstructionVariants(std::vector<std::string> v) { instructions_ = std::move(v); }
  // Empty until setInitialTravelEstimates is called.
  const std::optional<CPTravelEstimates>& initialTravelEstimates() const { return initial_; }
  void setInitialTravelEstimates(CPTravelEstimates e) { initial_ = e; }

 private:
  std::shared_ptr<uikit::UIImage> symbolImage_, junctionImage_;
  std::vector<std::string> instructions_;
  std::optional<CPTravelEstimates> initial_;
};

enum class CPTripPauseReason : unsigned long { Arrived = 1, Loading = 2, Locating = 3, Rerouting = 4, ProceedToRoute = 5 };
enum class CPTimeRemainingColor : unsigned long { Default = 0, Green = 1, Orange = 2, Red = 3 };
enum class CPTripEstimateStyle : unsigned long { Light = 0, Dark = 1 };

class CPNavigationSession {
 public:
  enum class State { Active, Paused, Cancelled, Finished };
  // A session starts Active, with no maneuvers, no estimates and no pause reason.
  explicit CPNavigationSession(std::shared_ptr<CPTrip> trip) : trip_(std::move(trip)) {}
  const std::shared_ptr<CPTrip>& trip() const { return trip_; }
  const std::vector<std::shared_ptr<CPManeuver>>& upcomingManeuvers() const { return maneuvers_; }
  // Replacing the list does not remove stored estimates, so travelEstimatesForManeuver can still
  // find estimates for maneuvers that are no longer upcoming.
  void setUpcomingManeuvers(std::vector<std::shared_ptr<CPManeuver>> maneuvers) { maneuvers_ = std::move(maneuvers); }
  // Estimates shown for a maneuver that is one of the upcoming ones (others are ignored).
  void updateTravelEstimatesForManeuver(const CPTravelEstimates& estimates, const std::shared_ptr<CPManeuver>& maneuver) {
    // Membership is checked by pointer. Estimates for a maneuver object not in maneuvers_ are
    // dropped, and a later update for the same maneuver overwrites the earlier one.
    for (size_t i = 0; i < maneuvers_.size(); ++i)
      if (maneuvers_[i] == maneuver) estimates_[maneuver.get()] = estimates;
  }
  std::optional<CPTravelEstimates> travelEstimatesForManeuver(const std::shared_ptr<CPManeuver>& maneuver) const {
    // Looks up by address alone and returns empty when nothing was stored for that maneuver.
    auto it = estimates_.find(maneuver.get());
    return it == estimates_.end() ? std::nullopt : std::optional<CPTravelEstimates>(it->second);
  }
  void pauseTripForReasonDescription(CPTripPauseReason reason, std::optional<std::string> description) {
    // Pausing a cancelled or finished session is ignored, and pausing one that is already paused
    // replaces the reason and the description.
    if (state_ != State::Active && state_ != State::Paused) return;
    state_ = State::Paused;
    pauseReason_ = reason;
    pauseDescription_ = std::move(description);
  }
  void cancelTrip() {
    // A session that has already ended keeps its first ending: finishTrip after cancelTrip leaves
    // it Cancelled.
    if (state_ == State::Active || state_ == State::Paused) state_ = State::Cancelled;
  }
  void finishTrip() {
    if (state_ == State::Active || state_ == State::Paused) state_ = State::Finished;
  }
  State state() const { return state_; }
  // The pause reason and description stay set after the session resumes nothing, is cancelled or
  // is finished, since no method clears them.
  std::optional<CPTripPauseReason> pauseReason() const { return pauseReason_; }
  const std::optional<std::string>& pauseDescription() const { return pauseDescription_; }

 private:
  std::shared_ptr<CPTrip> trip_;
  std::vector<std::shared_ptr<CPManeuver>> maneuvers_;
  // Keys are raw addresses, so this map does not keep maneuvers alive.
  std::map<const CPManeuver*, CPTravelEstimates> estimates_;
  State state_ = State::Active;
  std::optional<CPTripPauseReason> pauseReason_;
  std::optional<std::string> pauseDescription_;
};

}  // namespace carplay
