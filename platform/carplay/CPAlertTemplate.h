/*
 * Plain value holders for modal choices: alerts with several title variants and action sheets with
 * optional title and message. Both keep an ordered list of shared actions, which are stored as
 * given, with no limit on count. An action forwards a press to its handler together with a shared
 * pointer to itself.
 */
#pragma once
// Modal templates: the alert and the action sheet, and the actions they offer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

// Explicit long values keep each style's number fixed.
enum class CPAlertActionStyle : long { Default = 0, Cancel = 1, Destructive = 2 };

// Must be owned by a shared_ptr when pressed, because press hands shared_from_this to the handler.
class CPAlertAction : public std::enable_shared_from_this<CPAlertAction> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPAlertAction>&)>;
  CPAlertAction(std::optional<std::string> title, CPAlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  const std::optional<std::string>& title() const { return title_; }
  CPAlertActionStyle style() const { return style_; }
  // Returns false without calling anything when no handler was given, and true after the handler
  // runs.
  bool press() {
    if (!handler_) return false;
    handler_(shared_from_this());
    return true;
  }

 private:
  std::optional<std::string> title_;
  CPAlertActionStyle style_;
  Handler handler_;
};

using CPAlertActions = std::vector<std::shared_ptr<CPAlertAction>>;

// Title variants are kept in the order given, with no trimming or limit.
class CPAlertTemplate : public CPTemplate {
 public:
  CPAlertTemplate(std::vector<std::string> titleVariants, CPAlertActions actions)
      : titleVariants_(std::move(titleVariants)), actions_(std::move(actions)) {}
  std::string className() const override { return "CPAlertTemplate"; }
  const std::vector<std::string>& titleVariants() const { return titleVariants_; }
  const CPAlertActions& actions() const { return actions_; }

 private:
  std::vector<std::string> titleVariants_;
  CPAlertActions actions_;
};

// Title and message may both be empty; actions are kept as given.
class CPActionSheetTemplate : public CPTemplate {
 public:
  CPActionSheetTemplate(std::optional<std::string> title, std::optional<std::string> message, CPAlertActions actions)
      : title_(std::move(title)), message_(std::move(message)), actions_(std::move(actions)) {}
  std::string className() const override { return "CPActionSheetTemplate"; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  const CPAlertActions& actions() const { return actions_; }

 private:
  std::optional<std::string> title_, message_;
  CPAlertActions actions_;
};

}  // namespace carplay
