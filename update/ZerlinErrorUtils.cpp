/*
 * Builds Zerlin-domain errors with a localized message and tells them apart from errors of other
 * domains.
 */
#include "update/ZerlinErrorUtils.h"

#include "platform/foundation/NSBundle.h"

foundation::NSError ZerlinErrorUtils::errorWithMessage(const std::string& message) {
  std::string localized = foundation::NSBundle::mainBundle().localizedStringForKey(message, "", "");
  return foundation::NSError::make(ZerlinErrorDomain, -1, localized);
}

bool ZerlinErrorUtils::isZerlinError(const std::optional<foundation::NSError>& error) {
  return error.has_value() && error->domain == ZerlinErrorDomain;
}
