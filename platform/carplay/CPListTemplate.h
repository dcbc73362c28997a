/*
 * Models the rows, sections and list template shown on a car screen. CPListTemplateItem holds the
 * text and user info that every row shares. CPListItem adds detail text, an image, a playing
 * indicator and an accessory. CPListImageRowItem holds artwork tiles and a handler. Each section
 * keeps the item list it was built with, and a CPListTemplate holds the sections, an optional
 * assistant cell configuration and a weakly held delegate. The row and section limits are static
 * atomics shared by every list template, so setting them once changes them for all templates.
 */
#pragma once
// Lists on the car screen: sections of plain items and image rows, the list
// template with its delegate, and the class-wide limits that the car sets.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

enum class CPListItemPlayingIndicatorLocation : long { Leading = 0, Trailing = 1 };
enum class CPListItemAccessoryType : long { None = 0, DisclosureIndicator = 1, Cloud = 2 };

// What every row of a list has.
class CPListTemplateItem : public std::enable_shared_from_this<CPListTemplateItem> {
 public:
  // The virtual destructor lets a row be destroyed through a CPListTemplateItem pointer, which is
  // how CPListSection stores its rows.
  virtual ~CPListTemplateItem() = default;
  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  const Value& userInfo() const { return userInfo_; }
  void setUserInfo(Value info) { userInfo_ = std::move(info); }

 private:
  // Starts unset; subclasses fill it through setText because the member is private to this class.
  std::optional<std::string> text_;
  // Stored and returned as given; nothing in this file reads it.
  Value userInfo_;
};

class CPListItem : public CPListTemplateItem {
 public:
  CPListItem(std::optional<std::string> text, std::optional<std::string> detailText,
             std::shared_ptr<uikit::UIImage> image)
      : detailText_(std::move(detailText)), image_(std::move(image)) {
    // text_ is private to the base class, so the subclass cannot initialise it in its member list
    // and sets it in the constructor body instead.
    setText(std::move(text));
  }
  const std::optional<std::string>& detailText() const { return detailText_; }
  void setDetailText(std::optional<std::string> text) { detailText_ = std::move(text); }
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<uikit::UIImage> image) { image_ = std::move(image); }
  // The playing flag and the indicator location are independent, so choosing a location does not
  // turn the indicator on.
  bool isPlaying() const { return playing_; }
  void setPlaying(bool playing) { playing_ = playing; }
  CPListItemPlayingIndicatorLocation playingIndicatorLocation() const { return indicator_; }
  void setPlayingIndicatorLocation(CPListItemPlayingIndicatorLocation location) { indicator_ = location; }
  CPListItemAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(CPListItemAccessoryType type) { accessory_ = type; }
  // The side, in points, at which the car draws a row's picture.
  static constexpr coregraphics::CGSize maximumImageSize() { return {40, 40}; }

 private:
  std::optional<std::string> detailText_;
  std::shared_ptr<uikit::UIImage> image_;
  // A new item is not playing, puts its indicator on the leading side and has no accessory.
  bool playing_ = false;
  CPListItemPlayingIndicatorLocation indicator_ = CPListItemPlayingIndicatorLocation::Leading;
  CPListItemAccessoryType accessory_ = CPListItemAccessoryType::None;
};

// A title over a strip of artwork tiles; the car shows as many as fit and keeps all.
class CPListImageRowItem : public CPListTemplateItem {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPListImageRowItem>&, long index, std::function<void()>)>;
  // The images are taken as given; neither this constructor nor updateImages trims them to
  // kMaximumNumberOfGridImages, so gridImages can return more than that.
  CPListImageRowItem(std::optional<std::string> text, std::vector<std::shared_ptr<uikit::UIImage>> images)
      : images_(std::move(images)) {
    setText(std::move(text));
  }
  const std::vector<std::shared_ptr<uikit::UIImage>>& gridImages() const { return images_; }
  void updateImages(std::vector<std::shared_ptr<uikit::UIImage>> images) { images_ = std::move(images); }
  // The handler receives the row, an index and a completion function; it is only stored here, and
  // nothing in this file calls it.
  void setListImageRowHandler(Handler handler) { handler_ = std::move(handler); }
  const Handler& listImageRowHandler() const { return handler_; }
  // The tiles the car draws in one row.
  static constexpr size_t kMaximumNumberOfGridImages = 8;
  // The side, in points, at which the car draws a tile.
  static constexpr coregraphics::CGSize maximumImageSize() { return {64, 64}; }

 private:
  std::vector<std::shared_ptr<uikit::UIImage>> images_;
  Handler handler_;
};

// Has no setters, so to change a section's rows, build new sections and pass them to
// CPListTemplate::updateSections. One section may mix CPListItem and CPListImageRowItem rows.
class CPListSection {
 public:
  CPListSection(std::vector<std::shared_ptr<CPListTemplateItem>> items, std::optional<std::string> header,
                std::optional<std::string> sectionIndexTitle)
      : items_(std::move(items)), header_(std::move(header)), sectionIndexTitle_(std::move(sectionIndexTitle)) {}
  const std::vector<std::shared_ptr<CPListTemplateItem>>& items() const { return items_; }
  const std::optional<std::string>& header() const { return header_; }
  const std::optional<std::string>& sectionIndexTitle() const { return sectionIndexTitle_; }

 private:
  std::vector<std::shared_ptr<CPListTemplateItem>> items_;
  std::optional<std::string> header_;
  std::optional<std::string> sectionIndexTitle_;
};

using CPListSections = std::vector<std::shared_ptr<CPListSection>>;

// Forward declaration, because the delegate's method names CPListTemplate before the class is
// defined.
class CPListTemplate;

class CPListTemplateDelegate {
 public:
  virtual ~CPListTemplateDelegate() = default;
  // Only CPListItem selections come through here; image rows report through their own handler.
  virtual void listTemplateDidSelectListItemCompletionHandler(const std::shared_ptr<CPListTemplate>& listTemplate,
                                                              const std::shared_ptr<CPListItem>& item,
                                                              std::function<void()> completionHandler) = 0;
};

enum class CPAssistantCellPosition : long { Top = 0, Bottom = 1 };
enum class CPAssistantCellVisibility : long { Off = 0, WhileLimitedUIActive = 1, Always = 2 };
enum class CPAssistantCellActionType : long { PlayMedia = 0, StartCall = 1 };

// A default configuration places the cell at the top with visibility Off and the play-media
// action.
struct CPAssistantCellConfiguration {
  CPAssistantCellPosition position = CPAssistantCellPosition::Top;
  CPAssistantCellVisibility visibility = CPAssistantCellVisibility::Off;
  CPAssistantCellActionType assistantAction = CPAssistantCellActionType::PlayMedia;
};

class CPListTemplate : public CPTemplate, public CPBarButtonProviding {
 public:
  CPListTemplate(std::optional<std::string> title, CPListSections sections)
      : title_(std::move(title)), sections_(std::move(sections)) {}
  // Unlike the first constructor, which leaves assistantCellConfiguration empty, this one stores
  // the configuration even when its visibility is Off. Callers can therefore tell a configuration
  // that was never given from one that is given and off.
  CPListTemplate(std::optional<std::string> title, CPListSections sections,
                 std::optional<CPAssistantCellConfiguration> assistant)
      : title_(std::move(title)), sections_(std::move(sections)), assistant_(assistant) {}
  std::string className() const override { return "CPListTemplate"; }

  const std::optional<std::string>& title() const { return title_; }
  const CPListSections& sections() const { return sections_; }
  void updateSections(CPListSections sections) { sections_ = std::move(sections); }
  // Rows across all sections.
  size_t itemCount() const;
  const std::optional<CPAssistantCellConfiguration>& assistantCellConfiguration() const { return assistant_; }

  // delegate_ is weak, so the template does not keep its delegate alive; this returns null once
  // the delegate has been destroyed or if none was set.
  std::shared_ptr<CPListTemplateDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CPListTemplateDelegate> delegate) { delegate_ = std::move(delegate); }

  // The empty-view title and subtitle variants are stored and returned as given.
  const std::vector<std::string>& emptyViewTitleVariants() const { return emptyTitles_; }
  void setEmptyViewTitleVariants(std::vector<std::string> v) { emptyTitles_ = std::move(v); }
  const std::vector<std::string>& emptyViewSubtitleVariants() const { return emptySubtitles_; }
  void setEmptyViewSubtitleVariants(std::vector<std::string> v) { emptySubtitles_ = std::move(v); }

  // Class-wide limits of the connected car; tests set and reset them.
  static size_t maximumItemCount() { return maximumItemCount_.load(); }
  static size_t maximumSectionCount() { return maximumSectionCount_.load(); }
  // The two limits are written by two separate atomic stores, so a reader running at the same
  // moment can see the new item limit together with the old section limit.
  static void setMaximumCounts(size_t items, size_t sections) {
    maximumItemCount_ = items;
    maximumSectionCount_ = sections;
  }
  // Puts both limits back to 500 items and 50 sections.
  static void resetMaximumCounts() { setMaximumCounts(kDefaultMaximumItemCount, kDefaultMaximumSectionCount); }
  static constexpr size_t kDefaultMaximumItemCount = 500;
  static constexpr size_t kDefaultMaximumSectionCount = 50;

 private:
  std::optional<std::string> title_;
  CPListSections sections_;
  std::optional<CPAssistantCellConfiguration> assistant_;
  std::weak_ptr<CPListTemplateDelegate> delegate_;
  std::vector<std::string> emptyTitles_, emptySubtitles_;
  // static inline lets this header define the shared atomics without a separate source file; both
  // start at the defaults.
  static inline std::atomic<size_t> maximumItemCount_{kDefaultMaximumItemCount};
  static inline std::atomic<size_t> maximumSectionCount_{kDefaultMaximumSectionCount};
};

// Adds up the item counts of all sections and skips null section pointers. For example, sections
// of 3 and 2 items plus a null entry give 5. The total is not compared with maximumItemCount here.
inline size_t CPListTemplate::itemCount() const {
  size_t count = 0;
  for (auto& section : sections_)
    if (section) count += section->items().size();
  return count;
}

}  // namespace carplay
