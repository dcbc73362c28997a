#pragma once
// Intents: the base of every intent the system hands to the application, and of
// every answer the application gives back.
#include <memory>
#include <string>

#include "platform/foundation/NSUserActivity.h"

namespace intents {

class INIntent {
 public:
  virtual ~INIntent();
  std::string identifier;
};

class INIntentResponse {
 public:
  virtual ~INIntentResponse();
  std::shared_ptr<foundation::NSUserActivity> userActivity;
};

}  // namespace intents
