/*
 * Information screens: title and detail items, text buttons with a style, and a template that
 * holds both under a layout choice. The constructor routes items and actions through the same
 * setters used later, so the caps apply both at construction and on every replacement. Text
 * buttons pass a shared pointer to themselves to their handler, and have no enabled state.
 */
#pragma once
// Titled lines of information with text buttons under them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

// Explicit long values keep each enum's numbers fixed.
enum class CPInformationTemplateLayout : long { Leading = 0, TwoColumn = 1 };
enum class CPTextButtonStyle : long { Normal = 0, Cancel = 1, Confirm = 2 };

class CPInformationItem {
 public:
  CPInformationItem(std::optional<std::string> title, std::optional<std::string> detail)
      : title_(std::move(title)), detail_(std::move(detail)) {}
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& detail() const { return detail_; }

 private:
  std::optional<std::string> title_, detail_;
};

// Must be owned by a shared_ptr when pressed; press returns false only when no handler was given.
class CPTextButton : public std::enable_shared_from_this<CPTextButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPTextButton>&)>;
  CPTextButton(std::optional<std::string> title, CPTextButtonStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  const std::optional<std::string>& title() const { return title_; }
  CPTextButtonStyle textStyle() const { return style_; }
  bool press() {
    if (!handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  std::optional<std::string> title_;
  CPTextButtonStyle style_;
  Handler handler_;
};

class CPInformationTemplate : public CPTemplate {
 public:
  CPInformationTemplate(std::optional<std::string> title, CPInformationTemplateLayout layout,
                        std::vector<std::shared_ptr<CPInformationItem>> items,
                        std::vector<std::shared_ptr<CPTextButton>> actions)
      : title_(std::move(title)), layout_(layout) {
    // Going through the setters applies the count limits to the initial lists too.
    setItems(std::move(items));
    setActions(std::move(actions));
  }
  std::string className() const override { return "CPInformationTemplate"; }
  const std::optional<std::string>& title() const { return title_; }
  CPInformationTemplateLayout layout() const { return layout_; }
  const std::vector<std::shared_ptr<CPInformationItem>>& items() const { return items_; }
  // The car shows at most ten items and three actions.
  void setItems(std::vector<std::shared_ptr<CPInformationItem>> items) {
    // Keeps the first ten in order; for example, 12 items drop the last two.
    if (items.size() > kMaximumItemCount) items.resize(kMaximumItemCount);
    items_ = std::move(items);
  }
  const std::vector<std::shared_ptr<CPTextButton>>& actions() const { return actions_; }
  void setActions(std::vector<std::shared_ptr<CPTextButton>> actions) {
    if (actions.size() > kMaximumActionCount) actions.resize(kMaximumActionCount);
    actions_ = std::move(actions);
  }
  // Both caps are applied by truncation at the end, never by rejection.
  static constexpr size_t kMaximumItemCount = 10;
  static constexpr size_t kMaximumActionCount = 3;

 private:
  std::optional<std::string> title_;
  CPInformationTemplateLayout layout_;
  std::vector<std::shared_ptr<CPInformationItem>> items_;
  std::vector<std::shared_ptr<CPTextButton>> actions_;
};

}  // namespace carplay
