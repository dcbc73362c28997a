/*
 * Contact cards built from shared buttons. Each button forwards a press to its handler unless it
 * is disabled or has no handler. The subclasses differ only in the class name they report, except
 * the message button, which carries a phone or email and has no handler. A CPContact holds its
 * buttons in a free-size list, and the template shares the contact, so changes to it are seen
 * through the template.
 */
#pragma once
// A contact card: name, image, subtitle and its call, message and directions buttons.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

// Base for contact buttons; instances must be owned by a shared_ptr when pressed, since press
// passes shared_from_this.
class CPButton : public std::enable_shared_from_this<CPButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPButton>&)>;
  explicit CPButton(Handler handler) : handler_(std::move(handler)) {}
  virtual ~CPButton() = default;
  virtual std::string className() const { return "CPButton"; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // A disabled button or one without a handler returns false and calls nothing; otherwise the
  // handler runs and the result is true.
  bool press() {
    if (!enabled_ || !handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  Handler handler_;
  std::optional<std::string> title_;
  // Buttons start enabled.
  bool enabled_ = true;
};

class CPContactCallButton : public CPButton {
 public:
  using CPButton::CPButton;
  std::string className() const override { return "CPContactCallButton"; }
};
class CPContactDirectionsButton : public CPButton {
 public:
  using CPButton::CPButton;
  std::string className() const override { return "CPContactDirectionsButton"; }
};
// The car itself opens the conversation; no handler of the application runs.
class CPContactMessageButton : public CPButton {
 public:
  // Built with a null handler, so press always returns false whatever its enabled state.
  explicit CPContactMessageButton(std::optional<std::string> phoneOrEmail)
      : CPButton(nullptr), phoneOrEmail_(std::move(phoneOrEmail)) {}
  std::string className() const override { return "CPContactMessageButton"; }
  const std::optional<std::string>& phoneOrEmail() const { return phoneOrEmail_; }

 private:
  std::optional<std::string> phoneOrEmail_;
};

class CPContact {
 public:
  CPContact(std::optional<std::string> name, std::shared_ptr<uikit::UIImage> image)
      : name_(std::move(name)), image_(std::move(image)) {}
  const std::optional<std::string>& name() const { return name_; }
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  void setSubtitle(std::optional<std::string> subtitle) { subtitle_ = std::move(subtitle); }
  const std::vector<std::shared_ptr<CPButton>>& actions() const { return actions_; }
  // Any CPButton subclass may be mixed here, in any number; the list replaces the previous one.
  void setActions(std::vector<std::shared_ptr<CPButton>> actions) { actions_ = std::move(actions); }

 private:
  std::optional<std::string> name_;
  std::shared_ptr<uikit::UIImage> image_;
  std::optional<std::string> subtitle_;
  std::vector<std::shared_ptr<CPButton>> actions_;
};

class CPContactTemplate : public CPTemplate {
 public:
  // The contact is shared, not copied, so later setSubtitle or setActions calls on it show through
  // contact().
  explicit CPContactTemplate(std::shared_ptr<CPContact> contact) : contact_(std::move(contact)) {}
  std::string className() const override { return "CPContactTemplate"; }
  const std::shared_ptr<CPContact>& contact() const { return contact_; }

 private:
  std::shared_ptr<CPContact> contact_;
};

}  // namespace carplay
