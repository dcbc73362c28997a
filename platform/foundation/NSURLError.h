/*
 * Declares the error codes of the URL loading system, the user-info key names, and NSURLErrorMake,
 * which turns a code into an NSError of NSURLErrorDomain carrying its description and failing URL.
 */
#pragma once
// Error codes of the URL loading system (domain NSURLErrorDomain).
#include <string>

#include "platform/foundation/NSError.h"

namespace foundation {

// Keys under which NSURLErrorMake stores the failing URL (under both of the first two) and the
// debug description.
inline constexpr const char* NSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
inline constexpr const char* NSDebugDescriptionErrorKey = "NSDebugDescription";

// The enumeration is unscoped and based on long long, so each name converts directly to the long
// long code that NSURLErrorMake and describe take.
enum : long long {
  NSURLErrorUnknown = -1,
  NSURLErrorCancelled = -999,
  NSURLErrorBadURL = -1000,
  NSURLErrorTimedOut = -1001,
  NSURLErrorUnsupportedURL = -1002,
  NSURLErrorCannotFindHost = -1003,
  NSURLErrorCannotConnectToHost = -1004,
  NSURLErrorNetworkConnectionLost = -1005,
  NSURLErrorHTTPTooManyRedirects = -1007,
  NSURLErrorBadServerResponse = -1011,
  NSURLErrorCannotDecodeContentData = -1016,
  NSURLErrorDataLengthExceedsMaximum = -1103,
  NSURLErrorSecureConnectionFailed = -1200,
  NSURLErrorServerCertificateUntrusted = -1202,
  NSURLErrorCannotCreateFile = -3000,
  NSURLErrorCannotWriteToFile = -3003,
};

// An NSURLErrorDomain error with the platform's description and the failing URL.
NSError NSURLErrorMake(long long code, const std::string& failingURL, const std::string& debugDescription = {});

}  // namespace foundation
