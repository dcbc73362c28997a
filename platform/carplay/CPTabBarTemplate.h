/*
 * Declares a tab bar whose tabs are other templates, at most five, and the delegate told when the
 * driver picks a tab. Replacing the tabs keeps the current selection when the same template object
 * is still among them, otherwise it falls back to the first tab. Selecting a tab here only moves
 * the index; notifying the delegate is left to the caller.
 */
#pragma once
// A bar of tabs, each one a template of its own.
#include <memory>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

class CPTabBarTemplate;

class CPTabBarTemplateDelegate {
 public:
  virtual ~CPTabBarTemplateDelegate() = default;
  virtual void tabBarTemplateDidSelectTemplate(const std::shared_ptr<CPTabBarTemplate>& tabBarTemplate,
                                               const std::shared_ptr<CPTemplate>& selectedTemplate) = 0;
};

class CPTabBarTemplate : public CPTemplate {
 public:
  // Going through updateTemplates applies the five-tab limit from construction onward and leaves
  // the first tab selected.
  explicit CPTabBarTemplate(std::vector<std::shared_ptr<CPTemplate>> templates) { updateTemplates(std::move(templates)); }
  std::string className() const override { return "CPTabBarTemplate"; }

  const std::vector<std::shared_ptr<CPTemplate>>& templates() const { return templates_; }
  // Keeps the first maximumTabCount templates; the selection stays when its tab remains.
  void updateTemplates(std::vector<std::shared_ptr<CPTemplate>> templates) {
    if (templates.size() > kMaximumTabCount) templates.resize(kMaximumTabCount);
    // Read before templates_ is replaced so the previous selection can be looked for, by pointer,
    // in the new list.
    auto selected = selectedTemplate();
    templates_ = std::move(templates);
    selectedIndex_ = 0;
    // No break: if the same template appears twice, its last position wins. Tabs A,B,C with B
    // selected updated to C,B gives index 1; updated to D gives index 0.
    for (size_t i = 0; i < templates_.size(); ++i)
      if (templates_[i] == selected) selectedIndex_ = i;
  }
  std::shared_ptr<CPTemplate> selectedTemplate() const {
    // An empty bar returns null while selectedIndex still reports 0.
    return selectedIndex_ < templates_.size() ? templates_[selectedIndex_] : nullptr;
  }
  size_t selectedIndex() const { return selectedIndex_; }
  void selectTemplateAtIndex(size_t index) {
    // An index past the end is ignored and the selection stays.
    if (index < templates_.size()) selectedIndex_ = index;
  }
  std::shared_ptr<CPTabBarTemplateDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CPTabBarTemplateDelegate> delegate) { delegate_ = std::move(delegate); }

  static constexpr size_t kMaximumTabCount = 5;

 private:
  std::vector<std::shared_ptr<CPTemplate>> templates_;
  size_t selectedIndex_ = 0;
  std::weak_ptr<CPTabBarTemplateDelegate> delegate_;
};

}  // namespace carplay
