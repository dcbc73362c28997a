/*
 * Builds URL-loading errors: each code gets a fixed description, and the failing URL and an
 * optional debug text go into the error's user info under the keys from NSURLError.h.
 */
#include "platform/foundation/NSURLError.h"

namespace foundation {
namespace {
// Every code not listed here gives "unknown error", including NSURLErrorUnknown and any code the
// caller invents.
const char* describe(long long code) {
  switch (code) {
    case NSURLErrorCancelled: return "cancelled";
    case NSURLErrorBadURL: return "bad URL";
    case NSURLErrorTimedOut: return "The request timed out.";
    case NSURLErrorUnsupportedURL: return "unsupported URL";
    case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case NSURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case NSURLErrorBadServerResponse: return "bad server response";
    case NSURLErrorCannotDecodeContentData: return "cannot decode raw data";
    case NSURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case NSURLErrorSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case NSURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case NSURLErrorCannotCreateFile: return "cannot create file";
    case NSURLErrorCannotWriteToFile: return "cannot write file";
    default: return "unknown error";
  }
}
}  // namespace

NSError NSURLErrorMake(long long code, const std::string& failingURL, const std::string& debugDescription) {
  NSError error = NSError::make(NSURLErrorDomain, code, describe(code));
  // The same URL string is stored under both failing-URL keys; an empty URL leaves both keys out
  // instead of storing an empty entry.
  if (!failingURL.empty()) {
    error.userInfo[NSURLErrorFailingURLErrorKey] = failingURL;
    error.userInfo[NSURLErrorFailingURLStringErrorKey] = failingURL;
  }
  // An empty debug text adds no key, so the default argument yields an error with no debug
  // description.
  if (!debugDescription.empty()) error.userInfo[NSDebugDescriptionErrorKey] = debugDescription;
  return error;
}

}  // namespace foundation
