#pragma once
// The configuration intent generated from the extension's intent definition. The
// widget has a static configuration, so nothing creates, handles or answers it.
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSUserActivity.h"
#include "platform/intents/INIntent.h"

// An intent without parameters.
class ConfigurationIntent : public intents::INIntent {
 public:
  ConfigurationIntent() = default;
  // Decoded from an archive: the intent's identifier, when it was archived.
  explicit ConfigurationIntent(const foundation::NSCoder& coder);
};

// The codes of the generated intent responses.
enum class ConfigurationIntentResponseCode : int {
  unspecified = 0, ready, continueInApp, inProgress, success, failure, failureRequiringAppLaunch,
};
// The code of that raw value: 0 to 6; any other gives none.
std::optional<ConfigurationIntentResponseCode> configurationIntentResponseCode(long long rawValue);

class ConfigurationIntentResponse : public intents::INIntentResponse {
 public:
  // `code` is unspecified (0) after plain creation and after decoding.
  ConfigurationIntentResponse() = default;
  explicit ConfigurationIntentResponse(const foundation::NSCoder& coder);
  // Stores the code and sets the response's user activity.
  ConfigurationIntentResponse(ConfigurationIntentResponseCode code,
                              std::shared_ptr<foundation::NSUserActivity> userActivity);

  ConfigurationIntentResponseCode code = ConfigurationIntentResponseCode::unspecified;
};

// The intent's handler protocol; nothing adopts it.
class ConfigurationIntentHandling {
 public:
  using Completion = std::function<void(std::shared_ptr<ConfigurationIntentResponse>)>;
  virtual ~ConfigurationIntentHandling() = default;
  virtual void handleConfiguration(const ConfigurationIntent& intent, Completion completion) = 0;
  // Optional step: a handler that does not confirm lets the intent go ahead, as ready.
  virtual void confirmConfiguration(const ConfigurationIntent& intent, Completion completion);
};
