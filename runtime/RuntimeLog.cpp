/*
 * Writes an error to the system log prefixed "[Runtime] ERROR: ".
 */
#include "runtime/RuntimeLog.h"

#include "platform/foundation/NSLog.h"

namespace runtime {

void logError(const std::string& message) { foundation::NSLog("[Runtime] ERROR: " + message); }

}  // namespace runtime
