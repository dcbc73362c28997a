/*
 * Declares voice-control states and the template that switches between them by identifier. The
 * template starts with its first state active when that state has an identifier, and activation
 * accepts only identifiers some state carries, so the active identifier is either unset or belongs
 * to one of the states.
 */
#pragma once
// The voice-control template: states the application switches between while it listens.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

class CPVoiceControlState {
 public:
  // repeats is only stored and reported; nothing here acts on it.
  CPVoiceControlState(std::optional<std::string> identifier, std::vector<std::string> titleVariants,
                      std::shared_ptr<uikit::UIImage> image, bool repeats)
      : identifier_(std::move(identifier)), titleVariants_(std::move(titleVariants)), image_(std::move(image)),
        repeats_(repeats) {}
  const std::optional<std::string>& identifier() const { return identifier_; }
  const std::vector<std::string>& titleVariants() const { return titleVariants_; }
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }
  bool repeats() const { return repeats_; }

 private:
  std::optional<std::string> identifier_;
  std::vector<std::string> titleVariants_;
  std::shared_ptr<uikit::UIImage> image_;
  bool repeats_;
};

class CPVoiceControlTemplate : public CPTemplate {
 public:
  explicit CPVoiceControlTemplate(std::vector<std::shared_ptr<CPVoiceControlState>> states)
      : states_(std::move(states)) {
    // A first state without an identifier leaves nothing active until an identifier is activated.
    if (!states_.empty() && states_.front()->identifier()) active_ = states_.front()->identifier();
  }
  std::string className() const override { return "CPVoiceControlTemplate"; }
  const std::vector<std::shared_ptr<CPVoiceControlState>>& voiceControlStates() const { return states_; }
  // An identifier that no state has leaves the active state as it was.
  void activateVoiceControlStateWithIdentifier(const std::string& identifier) {
    for (auto& state : states_)
      if (state->identifier() == identifier) active_ = identifier;
  }
  const std::optional<std::string>& activeStateIdentifier() const { return active_; }

 private:
  std::vector<std::shared_ptr<CPVoiceControlState>> states_;
  std::optional<std::string> active_;
};

}  // namespace carplay
