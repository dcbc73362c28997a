/*
 * Defines the out-of-line virtual destructors of the intent and response bases.
 */
#include "platform/intents/INIntent.h"

namespace intents {

INIntent::~INIntent() = default;
INIntentResponse::~INIntentResponse() = default;

}  // namespace intents
