/*
 * Writes module log lines through NSLog and renders an error as its domain, code and quoted
 * description.
 */
#include "update/ZerlinLog.h"

#include "platform/foundation/NSLog.h"

void ZerlinLog(const std::string& message) { foundation::NSLog("\n[Zerlin] " + message); }

std::string ZerlinErrorDescription(const foundation::NSError& error) {
  return fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.localizedDescription());
}
