/*
 * Image buttons with title variants, and a grid template that holds them. Buttons start enabled;
 * press calls the handler with a shared pointer to the button, and returns false when disabled or
 * without a handler. The grid keeps only the first kMaximumGridButtonCount buttons it is given,
 * and has no setter, so that cap holds for its lifetime.
 */
#pragma once
// A grid of titled image buttons (the car shows at most eight).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

// Must be owned by a shared_ptr when pressed, since press passes shared_from_this to the handler.
class CPGridButton : public std::enable_shared_from_this<CPGridButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPGridButton>&)>;
  CPGridButton(std::vector<std::string> titleVariants, std::shared_ptr<uikit::UIImage> image, Handler handler)
      : titleVariants_(std::move(titleVariants)), image_(std::move(image)), handler_(std::move(handler)) {}
  const std::vector<std::string>& titleVariants() const { return titleVariants_; }
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool press() {
    if (!enabled_ || !handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  std::vector<std::string> titleVariants_;
  std::shared_ptr<uikit::UIImage> image_;
  Handler handler_;
  bool enabled_ = true;
};

class CPGridTemplate : public CPTemplate, public CPBarButtonProviding {
 public:
  CPGridTemplate(std::optional<std::string> title, std::vector<std::shared_ptr<CPGridButton>> buttons)
      : title_(std::move(title)) {
    // Keeps the first eight in their given order; for example, ten buttons drop the last two.
    if (buttons.size() > kMaximumGridButtonCount) buttons.resize(kMaximumGridButtonCount);
    buttons_ = std::move(buttons);
  }
  std::string className() const override { return "CPGridTemplate"; }
  const std::optional<std::string>& title() const { return title_; }
  const std::vector<std::shared_ptr<CPGridButton>>& gridButtons() const { return buttons_; }
  static constexpr size_t kMaximumGridButtonCount = 8;

 private:
  std::optional<std::string> title_;
  std::vector<std::shared_ptr<CPGridButton>> buttons_;
};

}  // namespace carplay
