/*
 * Plain data for the generated intent: decoding keeps only the identifier, raw codes map to the
 * enum only within 0 to 6, and the default confirm step answers ready.
 */
#include "QuorviWidgetExtension/ConfigurationIntent.h"

ConfigurationIntent::ConfigurationIntent(const foundation::NSCoder& coder) {
  if (auto archived = coder.decodeStringForKey("identifier")) identifier = *archived;
}

std::optional<ConfigurationIntentResponseCode> configurationIntentResponseCode(long long raw) {
  // -1 or 7 give none; 4 gives success.
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<ConfigurationIntentResponseCode>(raw);
}

// The generated response archives no code of its own: decoding gives 0.
ConfigurationIntentResponse::ConfigurationIntentResponse(const foundation::NSCoder&) {}

ConfigurationIntentResponse::ConfigurationIntentResponse(ConfigurationIntentResponseCode code,
                                                         std::shared_ptr<foundation::NSUserActivity> userActivity)
    : code(code) {
  // userActivity is inherited from the base response, so it is set in the body rather than in the
  // initializer list.
  this->userActivity = std::move(userActivity);
}

void ConfigurationIntentHandling::confirmConfiguration(const ConfigurationIntent&, Completion completion) {
  if (completion)
    completion(std::make_shared<ConfigurationIntentResponse>(ConfigurationIntentResponseCode::ready, nullptr));
}
