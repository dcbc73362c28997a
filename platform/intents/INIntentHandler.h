#pragma once
// Any object that the application offers as the handler of an intent. The system
// asks it for the handling protocol of the intent's kind (a dynamic cast).
namespace intents {

class INIntentHandler {
 public:
  virtual ~INIntentHandler() = default;
};

}  // namespace intents
