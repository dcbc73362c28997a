/*
 * Declares a point of interest, the delegate interface that hears map changes and selections, and
 * the template that holds up to twelve points with an optional selected index. The constructor
 * trims the list before checking the selected index, so the index always refers to a kept point.
 * selectPoint records the choice and then tells the delegate, which is held weakly and may be
 * missing.
 */
#pragma once
// Points of interest pinned on a map, with their list beside it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"
#include "platform/mapkit/MKMapItem.h"

namespace carplay {

class CPPointOfInterest {
 public:
  // Every text is optional; location and pin image may be null.
  CPPointOfInterest(std::shared_ptr<mapkit::MKMapItem> location, std::optional<std::string> title,
                    std::optional<std::string> subtitle, std::optional<std::string> summary,
                    std::optional<std::string> detailTitle, std::optional<std::string> detailSubtitle,
                    std::optional<std::string> detailSummary, std::shared_ptr<uikit::UIImage> pinImage)
      : location_(std::move(location)), title_(std::move(title)), subtitle_(std::move(subtitle)),
        summary_(std::move(summary)), detailTitle_(std::move(detailTitle)), detailSubtitle_(std::move(detailSubtitle)),
        detailSummary_(std::move(detailSummary)), pinImage_(std::move(pinImage)) {}
  const std::shared_ptr<mapkit::MKMapItem>& location() const { return location_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  const std::optional<std::string>& summary() const { return summary_; }
  const std::optional<std::string>& detailTitle() const { return detailTitle_; }
  const std::optional<std::string>& detailSubtitle() const { return detailSubtitle_; }
  const std::optional<std::string>& detailSummary() const { return detailSummary_; }
  const std::shared_ptr<uikit::UIImage>& pinImage() const { return pinImage_; }
  const Value& userInfo() const { return userInfo_; }
  // A free-form value the application attaches to find its own data again; the template never
  // reads it.
  void setUserInfo(Value info) { userInfo_ = std::move(info); }

 private:
  std::shared_ptr<mapkit::MKMapItem> location_;
  std::optional<std::string> title_, subtitle_, summary_, detailTitle_, detailSubtitle_, detailSummary_;
  std::shared_ptr<uikit::UIImage> pinImage_;
  Value userInfo_;
};

class CPPointOfInterestTemplate;

class CPPointOfInterestTemplateDelegate {
 public:
  virtual ~CPPointOfInterestTemplateDelegate() = default;
  // Both callbacks default to doing nothing, so a delegate implements only what it needs.
  virtual void pointOfInterestTemplateDidChangeMapRegion(const std::shared_ptr<CPPointOfInterestTemplate>&) {}
  virtual void pointOfInterestTemplateDidSelectPointOfInterest(const std::shared_ptr<CPPointOfInterestTemplate>&,
                                                               const std::shared_ptr<CPPointOfInterest>&) {}
};

class CPPointOfInterestTemplate : public CPTemplate {
 public:
  // The car shows at most twelve points; a selected index outside them selects none.
  CPPointOfInterestTemplate(std::optional<std::string> title, std::vector<std::shared_ptr<CPPointOfInterest>> points,
                            long selectedIndex)
      : title_(std::move(title)) {
    // Trimming before setSelectedIndex checks the index against the kept points: with fifteen
    // points and index 13, nothing is selected.
    if (points.size() > kMaximumPointCount) points.resize(kMaximumPointCount);
    points_ = std::move(points);
    setSelectedIndex(selectedIndex);
  }
  std::string className() const override { return "CPPointOfInterestTemplate"; }
  const std::optional<std::string>& title() const { return title_; }
  const std::vector<std::shared_ptr<CPPointOfInterest>>& pointsOfInterest() const { return points_; }
  std::optional<size_t> selectedIndex() const { return selected_; }
  void setSelectedIndex(long index) {
    // The sign check comes before the cast, so -1 selects none instead of wrapping to a huge
    // index; an index equal to the count also selects none.
    selected_ = index >= 0 && static_cast<size_t>(index) < points_.size() ? std::optional<size_t>(index) : std::nullopt;
  }
  // Null when no delegate was set or it has been destroyed.
  std::shared_ptr<CPPointOfInterestTemplateDelegate> pointOfInterestDelegate() const { return delegate_.lock(); }
  void setPointOfInterestDelegate(std::weak_ptr<CPPointOfInterestTemplateDelegate> d) { delegate_ = std::move(d); }

  // The driver picks a point.
  bool selectPoint(size_t index) {
    // An index past the end returns false, leaves the selection as it was and tells nobody.
    if (index >= points_.size()) return false;
    // Set before the callback so a delegate reading selectedIndex sees the new choice; without a
    // delegate the selection still changes and the call returns true.
    selected_ = index;
    if (auto d = pointOfInterestDelegate())
      d->pointOfInterestTemplateDidSelectPointOfInterest(
          std::static_pointer_cast<CPPointOfInterestTemplate>(shared_from_this()), points_[index]);
    return true;
  }
  static constexpr size_t kMaximumPointCount = 12;

 private:
  std::optional<std::string> title_;
  std::vector<std::shared_ptr<CPPointOfInterest>> points_;
  std::optional<size_t> selected_;
  std::weak_ptr<CPPointOfInterestTemplateDelegate> delegate_;
};

}  // namespace carplay
