#pragma once
// The base of every car-screen template, and the navigation-bar button that list,
// grid and map templates carry. Templates belong to the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIImage.h"

namespace carplay {

using foundation::Value;

// The system tab items a template can stand for in a tab bar.
enum class UITabBarSystemItem : long {
  More = 0, Favorites = 1, Featured = 2, TopRated = 3, Recents = 4, Contacts = 5,
  History = 6, Bookmarks = 7, Search = 8, Downloads = 9, MostRecent = 10, MostViewed = 11,
};

class CPTemplate : public std::enable_shared_from_this<CPTemplate> {
 public:
  virtual ~CPTemplate() = default;
  // The kind, as the platform names its class.
  virtual std::string className() const { return "CPTemplate"; }

  const Value& userInfo() const { return userInfo_; }
  void setUserInfo(Value info) { userInfo_ = std::move(info); }

  // How the template shows as a tab of a tab bar.
  const std::optional<std::string>& tabTitle() const { return tabTitle_; }
  void setTabTitle(std::optional<std::string> title) { tabTitle_ = std::move(title); }
  const std::shared_ptr<uikit::UIImage>& tabImage() const { return tabImage_; }
  void setTabImage(std::shared_ptr<uikit::UIImage> image) { tabImage_ = std::move(image); }
  std::optional<long> tabSystemItem() const { return tabSystemItem_; }
  void setTabSystemItem(long item) { tabSystemItem_ = item; }

 private:
  Value userInfo_;
  std::optional<std::string> tabTitle_;
  std::shared_ptr<uikit::UIImage> tabImage_;
  std::optional<long> tabSystemItem_;
};

enum class CPBarButtonType : long { Text = 0, Image = 1 };

class CPBarButton : public std::enable_shared_from_this<CPBarButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPBarButton>&)>;
  CPBarButton(CPBarButtonType type, Handler handler) : type_(type), handler_(std::move(handler)) {}

  CPBarButtonType buttonType() const { return type_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<uikit::UIImage> image) { image_ = std::move(image); }

  // The driver taps the button: a disabled one does nothing. False when nothing ran.
  bool press() {
    if (!enabled_ || !handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  CPBarButtonType type_;
  Handler handler_;
  bool enabled_ = true;
  std::optional<std::string> title_;
  std::shared_ptr<uikit::UIImage> image_;
};

using CPBarButtons = std::vector<std::shared_ptr<CPBarButton>>;

// The bar buttons of templates that have a navigation bar.
class CPBarButtonProviding {
 public:
  virtual ~CPBarButtonProviding() = default;
  const CPBarButtons& leadingNavigationBarButtons() const { return leading_; }
  void setLeadingNavigationBarButtons(CPBarButtons buttons) { leading_ = std::move(buttons); }
  const CPBarButtons& trailingNavigationBarButtons() const { return trailing_; }
  void setTrailingNavigationBarButtons(CPBarButtons buttons) { trailing_ = std::move(buttons); }
  const std::shared_ptr<CPBarButton>& backButton() const { return back_; }
  void setBackButton(std::shared_ptr<CPBarButton> button) { back_ = std::move(button); }

 private:
  CPBarButtons leading_, trailing_;
  std::shared_ptr<CPBarButton> back_;
};

}  // namespace carplay
