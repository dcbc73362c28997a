#pragma once
// The shared image downloader over URL sessions: http and https only, time-outs
// and a byte cap on every download, default headers for all downloads, a request
// modifier per download, a few downloads at once with the waiting ones ordered by
// priority (high, default, low; first come first within one), cookies kept and
// sent per host (after a redirect, each host gets only its own; the session drops a
// download's headers when a redirect leaves its origin), progress in bytes, and a
// memory of URLs that failed (tried again only when a download asks for it). Downloads of one URL with the same request
// share one transfer. Reports arrive on the main queue.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"
#include "platform/foundation/NSURLSession.h"

namespace imageloading {

inline constexpr const char* kImageLoadingErrorDomain = "ImageLoadingErrorDomain";
enum ImageLoadingErrorCode : long long {
  ImageLoadingErrorBadURL = 1,        // not http or https
  ImageLoadingErrorHTTPStatus = 2,    // an answer other than 2xx or 304
  ImageLoadingErrorFailedBefore = 3,  // the URL failed before and the load did not ask to retry
  ImageLoadingErrorNotCached = 4,     // a cache-only load missed
  ImageLoadingErrorNotAnImage = 5,    // the bytes do not decode
  ImageLoadingErrorCancelled = 6,
  ImageLoadingErrorBusy = 7,          // too many downloads are waiting
};

bool isCancellation(const std::optional<foundation::NSError>& error);

enum class ImageDownloadPriority { Low = 0, Default = 1, High = 2 };

inline constexpr int kImageDownloaderMaxConcurrent = 6;
inline constexpr double kImageDownloadTimeout = 15;  // seconds without progress, connecting included
inline constexpr std::int64_t kImageDownloadMaxBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kImageDownloaderMaxWaiting = 1024;
inline constexpr std::size_t kImageDownloaderMaxCookiesPerHost = 64;
inline constexpr std::size_t kImageDownloaderMaxCookieHosts = 256;
inline constexpr std::size_t kImageDownloaderMaxFailedURLs = 4096;

using RequestModifier = std::function<foundation::NSURLRequest(const foundation::NSURLRequest&)>;

struct ImageDownloadOptions {
  ImageDownloadPriority priority = ImageDownloadPriority::Default;
  bool retryFailed = false;
  bool handleCookies = false;
  // Set on the request as they are (a conditional request when they carry validators).
  std::map<std::string, std::string> extraHeaders;
  // Applied last, to a copy of the request.
  RequestModifier requestModifier;
  // What the modifier does, in words that compare: downloads of one URL share a
  // transfer only when their headers and these words match.
  std::string requestModifierIdentity;
};

struct ImageDownloadResult {
  std::optional<foundation::NSData> data;  // the body of a 2xx answer
  long statusCode = 0;
  foundation::NSHTTPHeaderFields headers;
  std::optional<foundation::NSError> error;
};

class ImageDownloadToken;

class ImageDownloader {
 public:
  using Progress = std::function<void(std::int64_t received, std::int64_t expected)>;
  using Completion = std::function<void(const ImageDownloadResult&)>;

  static ImageDownloader& shared();

  // The completion is called once on the main queue, also when cancelled
  // (ImageLoadingErrorCancelled) or refused.
  std::shared_ptr<ImageDownloadToken> downloadURL(const foundation::NSURL& url, const ImageDownloadOptions& options,
                                                  Progress progress, Completion completion);
  // A header sent with every later download (a download's own headers win); none removes it.
  void setDefaultHeader(const std::string& name, const std::optional<std::string>& value);
  std::map<std::string, std::string> defaultHeaders() const;
  bool hasFailedBefore(const std::string& url) const;
  void setMaxConcurrentDownloads(int count);
  // Most body bytes one download may take (kImageDownloadMaxBytes until set).
  void setMaxBytes(std::int64_t bytes);
  std::int64_t maxBytes() const;
  int runningCount() const;
  std::size_t waitingCount() const;
  // Defaults, cookies and failed URLs forgotten; downloads are cancelled without reports.
  void resetForNewProcess();

 private:
  friend class ImageDownloadToken;
  struct Job;
  struct Subscriber;
  class SessionDelegate;

  void startWaitingLocked(std::vector<std::shared_ptr<Job>>& starting);
  void finish(const std::shared_ptr<Job>& job, ImageDownloadResult result);
  void unsubscribe(const std::shared_ptr<Job>& job, std::uint64_t subscriber);
  std::shared_ptr<Job> jobForTask(unsigned long taskIdentifier);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> defaultHeaders_;
  std::map<std::string, std::map<std::string, std::string>> cookiesByHost_;
  std::set<std::string> failedURLs_;
  std::deque<std::shared_ptr<Job>> waiting_;
  std::map<unsigned long, std::shared_ptr<Job>> running_;  // by task identifier
  std::shared_ptr<SessionDelegate> delegate_;
  std::shared_ptr<foundation::NSURLSession> session_;
  std::uint64_t nextSequence_ = 0;
  int maxConcurrent_ = kImageDownloaderMaxConcurrent;
  std::int64_t maxBytes_ = kImageDownloadMaxBytes;
};

class ImageDownloadToken {
 public:
  // This download's completion is called with ImageLoadingErrorCancelled if it was
  // not called yet; the transfer stops once no download shares it.
  void cancel();

 private:
  friend class ImageDownloader;
  std::weak_ptr<ImageDownloader::Job> job_;
  std::uint64_t subscriber_ = 0;
};

}  // namespace imageloading
