/*
 * Declares the search template and the delegate the car asks for results as the driver types,
 * picks a result or presses the search button. The template itself stores only the typed text, the
 * last results it was given and a weak delegate. Whoever acts for the car sets the text, calls the
 * delegate and stores what its completion hands back.
 */
#pragma once
// The search template: the car asks its delegate for results as the driver types.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/carplay/CPListTemplate.h"

namespace carplay {

class CPSearchTemplate;

class CPSearchTemplateDelegate {
 public:
  using Results = std::vector<std::shared_ptr<CPListItem>>;
  virtual ~CPSearchTemplateDelegate() = default;
  // Pure virtual, so every delegate must answer; it does so by calling completionHandler with the
  // items to show.
  virtual void searchTemplateUpdatedSearchTextCompletionHandler(const std::shared_ptr<CPSearchTemplate>& searchTemplate,
                                                                const std::string& searchText,
                                                                std::function<void(Results)> completionHandler) = 0;
  // The delegate calls completionHandler once it has handled the chosen item.
  virtual void searchTemplateSelectedResultCompletionHandler(const std::shared_ptr<CPSearchTemplate>& searchTemplate,
                                                             const std::shared_ptr<CPListItem>& item,
                                                             std::function<void()> completionHandler) = 0;
  // Optional; does nothing unless overridden.
  virtual void searchTemplateSearchButtonPressed(const std::shared_ptr<CPSearchTemplate>&) {}
};

class CPSearchTemplate : public CPTemplate {
 public:
  std::string className() const override { return "CPSearchTemplate"; }
  std::shared_ptr<CPSearchTemplateDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CPSearchTemplateDelegate> delegate) { delegate_ = std::move(delegate); }

  // What the car shows: the text typed and the last results it was given.
  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text) { searchText_ = std::move(text); }
  const CPSearchTemplateDelegate::Results& results() const { return results_; }
  void setResults(CPSearchTemplateDelegate::Results results) { results_ = std::move(results); }

 private:
  // Weak, so the template does not keep its delegate alive; delegate() returns null once it is
  // gone.
  std::weak_ptr<CPSearchTemplateDelegate> delegate_;
  std::string searchText_;
  CPSearchTemplateDelegate::Results results_;
};

}  // namespace carplay
