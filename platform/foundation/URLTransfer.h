#pragma once
// The libcurl side of a session task: one easy handle on its own worker thread,
// driven in short polls so that cancel, suspend and the idle time-out act at once.
// Internal to the URL session; callers use NSURLSession.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURLRequest.h"

namespace foundation {

class NSURLSession;
class NSURLSessionTask;

// Everything a transfer needs, fixed when the task is resumed.
struct URLTransferPlan {
  std::string url;
  std::string method;
  NSHTTPHeaderFields headers;  // the session's additional headers under the request's own
  // The session's additional headers alone: what a redirect to another origin still
  // sends (without credentials or cookies).
  NSHTTPHeaderFields sessionHeaders;
  NSData body;
  double idleTimeout = 60;     // seconds without progress, connecting included
  double totalTimeout = 0;     // seconds for the whole load
  std::optional<std::int64_t> maximumContentLength;
  std::string hostKey;            // scheme://host:port, for the per-host connection limit
  std::string temporaryDirectory;  // where a download's body goes
  bool download = false;
  // A background session's transfer: it shares open connections with the other
  // background sessions' transfers, as the system's transfer service does.
  bool sharesConnections = false;
};

// Redirects followed for one task; the next one fails with NSURLErrorHTTPTooManyRedirects.
inline constexpr int kURLTransferMaximumRedirects = 10;
// Body bytes of a redirect answer read (and dropped) before its connection is given up.
inline constexpr std::int64_t kURLTransferMaximumRedirectBody = 64 * 1024;

class URLTransfer {
 public:
  // Starts the worker thread. The executor receives every event for the delegate
  // queue and counts the transfer as external work until its last post.
  static void start(std::shared_ptr<NSURLSessionTask> task, URLTransferPlan plan,
                    std::shared_ptr<dispatch::Executor> executor);
  // True while the process exits: every transfer stops at once.
  static bool shuttingDown();
  // Before the process exits: stops every transfer and joins its thread.
  static void stopAll();
};

}  // namespace foundation
