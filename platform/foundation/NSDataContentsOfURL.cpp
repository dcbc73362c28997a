/*
 * Reads a URL's whole contents synchronously. File URLs go to NSFileManager::contentsAtPath, and
 * data URLs are decoded in place. Http and https URLs run one data task on an ephemeral session
 * while the caller waits on a semaphore. Every path applies limits.maximumLength, and each failure
 * returns nullopt with its error set through the ErrorOut parameter.
 */
#include "platform/foundation/NSDataContentsOfURL.h"

#include <memory>

#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLSession.h"

namespace foundation {
namespace {

// Accepts both the standard and the URL-safe alphabet: '+' or '-' is 62, '/' or '_' is 63.
int base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// More lenient than base64DecodedData: white space is skipped, padding is optional and its count
// only bounded, and a final group of two or three digits still yields bytes. Any digit after an
// '=' fails.
std::optional<NSData> decodeBase64(const std::string& text) {
  NSData out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int digit = base64Digit(c);
    if (digit < 0 || padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    // Every four digits make 24 bits, pushed as three bytes from the top down.
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover digit holds only 6 bits, too few for a byte. Two digits (12 bits) give one byte;
  // three (18 bits) give two: "TWE" yields bits >> 10 = 0x4D and the low byte of bits >> 2 = 0x61.
  if (count == 1 || padding > 2) return std::nullopt;
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

// data:[<media type>][;base64],<data>
std::optional<NSData> dataOfDataURL(const NSURL& url, std::int64_t maximumLength, ErrorOut error) {
  const std::string& text = url.absoluteString();
  size_t comma = text.find(',');
  if (comma == std::string::npos) {
    setError(error, NSError::make(NSURLErrorDomain, NSURLErrorBadURL, "a data URL needs a comma before its data"));
    return std::nullopt;
  }
  // The header is the text after "data:" up to the first comma; the payload is everything after
  // that comma.
  std::string header = text.substr(5, comma - 5);
  // Base64 only when the header ends with ";base64" in exactly that case: "image/png;base64"
  // qualifies, "image/png;BASE64" does not.
  bool base64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
  std::string payload = text.substr(comma + 1);
  // Percent-escapes are removed before Base64 decoding, so an escaped "%2B" reads as '+'.
  std::string decoded = NSURL::percentDecode(payload);
  std::optional<NSData> data;
  if (base64) {
    data = decodeBase64(decoded);
    if (!data) {
      setError(error, NSError::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData,
                                    "the data URL is not valid base64"));
      return std::nullopt;
    }
  } else {
    data = NSData(decoded.begin(), decoded.end());
  }
  // The limit is checked on the decoded bytes, after decoding.
  if (static_cast<std::int64_t>(data->size()) > maximumLength) {
    setError(error, NSError::make(NSURLErrorDomain, NSURLErrorDataLengthExceedsMaximum,
                                  "the data URL holds more than " + std::to_string(maximumLength) + " bytes"));
    return std::nullopt;
  }
  return data;
}

}  // namespace

std::optional<NSData> dataWithContentsOfURL(const NSURL& url, const NSDataReadingLimits& limits, ErrorOut error) {
  if (url.isFileURL()) return NSFileManager::contentsAtPath(url.path(), error, limits.maximumLength);
  if (url.scheme() == "data") return dataOfDataURL(url, limits.maximumLength, error);
  if (url.scheme() != "http" && url.scheme() != "https") {
    setError(error, NSError::make(NSURLErrorDomain, NSURLErrorUnsupportedURL, "unsupported URL"));
    return std::nullopt;
  }
  // The caller's timeouts and byte limit are carried into the session configuration, so the
  // transfer itself enforces them.
  auto configuration = NSURLSessionConfiguration::ephemeralSessionConfiguration();
  configuration.timeoutIntervalForRequest = limits.timeoutIntervalForRequest;
  configuration.timeoutIntervalForResource = limits.timeoutIntervalForResource;
  configuration.maximumContentLength = limits.maximumLength;
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  struct Result {
    std::optional<NSData> data;
    std::optional<NSError> error;
  };
  // Held by shared pointers so that the completion handler's copies keep the result and semaphore
  // alive for as long as the session holds the handler.
  auto result = std::make_shared<Result>();
  auto done = std::make_shared<dispatch::Semaphore>();
  // The body is the answer whatever the status, as for any contents-of-URL read:
  // only the transport and the limits fail it.
  auto task = session->dataTaskWithURL(url, [result, done](const std::optional<NSData>& data,
                                                           const NSURLResponsePtr&,
                                                           const std::optional<NSError>& failure) {
    // A failure takes precedence over any data; a success without a body yields empty data rather
    // than nullopt.
    if (failure)
      result->error = failure;
    else
      result->data = data ? *data : NSData{};
    done->signal();
  });
  task->resume();
  // Blocks the calling thread until the completion handler signals.
  done->wait();
  // Lets the session finish its task and then invalidates it.
  session->finishTasksAndInvalidate();
  if (result->error) setError(error, *result->error);
  // Nullopt exactly when the handler reported a failure; that error has just been passed to the
  // caller.
  return result->data;
}

}  // namespace foundation
