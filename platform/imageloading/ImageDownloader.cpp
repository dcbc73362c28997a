/*
 * Runs image downloads over one session, created lazily, whose delegate works on a serial queue.
 * downloadURL turns each call into a Subscriber. It attaches it to an unfinished Job with the same
 * share key, or queues a new Job in waiting_. startWaitingLocked moves the best waiting jobs into
 * running_, keyed by task identifier, up to maxConcurrent_. The delegate finds jobs by that
 * identifier, collects response, body and cookies, and hands the outcome to finish, which posts
 * every completion to the main queue. mutex_ guards the shared state; tasks are resumed and
 * callbacks posted only after it is released.
 */
#include "platform/imageloading/ImageDownloader.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSURLSessionDelegate.h"
#include "platform/foundation/NSURLSessionTask.h"

namespace imageloading {

// One downloadURL caller. id is the sequence number its token uses to unsubscribe.
struct ImageDownloader::Subscriber {
  std::uint64_t id = 0;
  Progress progress;
  Completion completion;
};

// One transfer, shared by every subscriber with a matching share key. sequence is the id of the
// subscriber that created it and orders jobs of equal priority.
struct ImageDownloader::Job {
  foundation::NSURL url;
  ImageDownloadOptions options;
  std::string shareKey;
  std::vector<Subscriber> subscribers;  // under the downloader's mutex
  std::uint64_t sequence = 0;
  std::shared_ptr<foundation::NSURLSessionDataTask> task;
  // Touched only on the session's delegate queue.
  foundation::NSURLResponsePtr response;
  foundation::NSData body;
  // Set by finish, by unsubscribe of a job that never started, or by resetForNewProcess. A
  // finished job takes no new subscribers, and finish ignores it after the first time.
  bool finished = false;  // under the downloader's mutex
};

namespace {

foundation::NSError loadingError(long long code, const std::string& description) {
  return foundation::NSError::make(kImageLoadingErrorDomain, code, description);
}

// Cuts leading spaces and tabs and trailing spaces, tabs, CR and LF, so " a=b\r\n" becomes "a=b".
// Blank input gives an empty string.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Set-Cookie fields arrive joined with ", " (an Expires date holds one too): each
// piece whose text before the first ";" is "name=value" sets a cookie; the rest
// are attribute fragments.
void keepCookies(const std::string& header, std::map<std::string, std::string>& jar) {
  std::size_t start = 0;
  // start jumps past each ", " separator, and after the last piece it exceeds size, which ends the
  // loop. Example: "a=1; Path=/, b=2" keeps a=1 and b=2, and a piece with no "=" before its first
  // ";" is skipped.
  while (start <= header.size()) {
    auto end = header.find(", ", start);
    if (end == std::string::npos) end = header.size();
    std::string piece = header.substr(start, end - start);
    start = end + 2;
    piece = piece.substr(0, piece.find(';'));
    const auto eq = piece.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trim(piece.substr(0, eq));
    // A name must be non-empty and contain no blanks or commas, so attribute tails never become
    // cookies.
    if (name.empty() || name.find_first_of(" \t,") != std::string::npos) continue;
    // A full jar only updates names it already has. A repeated name overwrites the earlier value.
    if (jar.size() >= kImageDownloaderMaxCookiesPerHost && !jar.count(name)) continue;
    jar[name] = trim(piece.substr(eq + 1));
  }
}

// Host plus any explicit port, so one host on two ports keeps two jars. The scheme plays no part
// in the key.
std::string hostKey(const foundation::NSURL& url) {
  return url.host() + (url.port() ? ":" + std::to_string(*url.port()) : "");
}

using CookieJars = std::map<std::string, std::map<std::string, std::string>>;

void keepCookiesFor(CookieJars& jars, const std::string& host, const std::string& header) {
  // A new host gets a jar only while fewer than kImageDownloaderMaxCookieHosts hosts are kept.
  // Known hosts are always passed on to keepCookies.
  if (jars.count(host) || jars.size() < kImageDownloaderMaxCookieHosts) keepCookies(header, jars[host]);
}

// The Cookie field for a host: its own cookies only, or none.
std::optional<std::string> cookieFieldFor(const CookieJars& jars, const std::string& host) {
  auto jar = jars.find(host);
  if (jar == jars.end() || jar->second.empty()) return std::nullopt;
  std::string cookie;
  // Pairs are joined by "; " in the map's name order, so {b:2, a:1} gives "a=1; b=2".
  for (auto& [name, value] : jar->second) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  return cookie;
}

// Downloads share a transfer only when this whole string matches: the absolute URL, the cookie
// flag, every extra header in map order, and the modifier identity, separated by newlines.
std::string shareKeyFor(const foundation::NSURL& url, const ImageDownloadOptions& options, std::uint64_t id) {
  std::string key = url.absoluteString();
  key += '\n';
  key += options.handleCookies ? "c" : "-";
  for (auto& [name, value] : options.extraHeaders) key += "\n" + name + ":" + value;
  key += "\n#" + options.requestModifierIdentity;
  if (options.requestModifier && options.requestModifierIdentity.empty())
    key += "\n@" + std::to_string(id);  // a modifier that says nothing of itself is never shared
  return key;
}

}  // namespace

// Only this module's own cancelled code counts; session errors from other domains do not.
bool isCancellation(const std::optional<foundation::NSError>& error) {
  return error && error->domain == kImageLoadingErrorDomain && error->code == ImageLoadingErrorCancelled;
}

class ImageDownloader::SessionDelegate : public foundation::NSURLSessionDelegate {
 public:
  explicit SessionDelegate(ImageDownloader* owner) : owner_(owner) {}

  // Keeps the response for the status and the expected length, and saves its cookies when the job
  // asks. The body is always allowed, because the size cap is enforced as data arrives.
  void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session&, const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
      const foundation::NSURLResponsePtr& response,
      std::function<void(foundation::NSURLSessionResponseDisposition)> completionHandler) override {
    if (auto job = owner_->jobForTask(task->taskIdentifier())) {
      job->response = response;
      if (job->options.handleCookies) keepCookiesOf(response);
    }
    completionHandler(foundation::NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
  }

  // The session has already left the source's fields and cookies behind when the
  // redirect goes to another origin; here each host gets back only its own cookies.
  void URLSessionTaskWillPerformHTTPRedirectionNewRequestCompletionHandler(
      const Session&, const std::shared_ptr<foundation::NSURLSessionTask>& task,
      const foundation::NSURLResponsePtr& redirect, const foundation::NSURLRequest& request,
      std::function<void(std::optional<foundation::NSURLRequest>)> completionHandler) override {
    auto job = owner_->jobForTask(task->taskIdentifier());
    // A job without cookie handling, or a new request without a URL, follows the redirect
    // unchanged.
    if (!job || !job->options.handleCookies || !request.URL()) {
      completionHandler(request);
      return;
    }
    // The redirect response's Set-Cookie is saved first, so a redirect back to the same host
    // already carries what it set.
    keepCookiesOf(redirect);
    foundation::NSMutableURLRequest next(request);
    // Any Cookie field carried over is removed, so the next host receives only its own jar or no
    // Cookie field.
    next.removeValueForHTTPHeaderField("Cookie");
    std::optional<std::string> cookie;
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      cookie = cookieFieldFor(owner_->cookiesByHost_, hostKey(*request.URL()));
    }
    if (cookie) next.setValueForHTTPHeaderField(*cookie, "Cookie");
    completionHandler(foundation::NSURLRequest(next));
  }

  void URLSessionDataTaskDidReceiveData(const Session&, const std::shared_ptr<foundation::NSURLSessionDataTask>& task,
                                        const foundation::NSData& data) override {
    auto job = owner_->jobForTask(task->taskIdentifier());
    if (!job) return;
    // The first chunk that would take the body past maxBytes is not kept. Its task is marked in
    // overCap_ and cancelled, and completion then reports NotAnImage instead of the cancellation
    // error.
    if (job->body.size() + data.size() > std::size_t(owner_->maxBytes())) {
      overCap_.insert(task->taskIdentifier());
      task->cancel();
      return;
    }
    job->body.insert(job->body.end(), data.begin(), data.end());
    const std::int64_t received = std::int64_t(job->body.size());
    const std::int64_t expected =
        job->response ? job->response->expectedContentLength() : foundation::NSURLResponseUnknownLength;
    // Progress callbacks are copied under mutex_ and posted to the main queue after it is
    // released, so no callback runs under the lock.
    std::vector<Progress> progress;
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      for (auto& subscriber : job->subscribers)
        if (subscriber.progress) progress.push_back(subscriber.progress);
    }
    for (auto& report : progress)
      dispatch::Queue::main()->async([report, received, expected] { report(received, expected); });
  }

  void URLSessionTaskDidCompleteWithError(const Session&, const std::shared_ptr<foundation::NSURLSessionTask>& task,
                                          const std::optional<foundation::NSError>& error) override {
    // The overCap_ mark is erased before the job lookup, so it never outlives its task even when
    // the job is already gone.
    const bool overCap = overCap_.erase(task->taskIdentifier()) > 0;
    auto job = owner_->jobForTask(task->taskIdentifier());
    if (!job) return;
    ImageDownloadResult result;
    auto http = foundation::asHTTPURLResponse(job->response);
    // Checks run in order: over cap, session error, no HTTP response, then status. 2xx carries the
    // body, 304 gives neither data nor error, and any other status gives an HTTPStatus error.
    if (overCap) {
      result.error = loadingError(ImageLoadingErrorNotAnImage, "the image is larger than the download cap");
    } else if (error) {
      result.error = *error;
    } else if (!http) {
      result.error = loadingError(ImageLoadingErrorHTTPStatus, "no HTTP answer");
    } else {
      result.statusCode = http->statusCode();
      result.headers = http->allHeaderFields();
      if (result.statusCode >= 200 && result.statusCode < 300)
        result.data = std::move(job->body);
      else if (result.statusCode != 304)
        result.error =
            loadingError(ImageLoadingErrorHTTPStatus, "the server answered " + std::to_string(result.statusCode));
    }
    owner_->finish(job, std::move(result));
  }

 private:
  // Cookies belong to the host that answered, which after a redirect is not the one asked.
  void keepCookiesOf(const foundation::NSURLResponsePtr& response) {
    auto http = foundation::asHTTPURLResponse(response);
    if (!http) return;
    auto cookies = http->valueForHTTPHeaderField("Set-Cookie");
    if (!cookies) return;
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    keepCookiesFor(owner_->cookiesByHost_, hostKey(http->URL()), *cookies);
  }

  ImageDownloader* owner_;
  std::set<unsigned long> overCap_;  // on the delegate queue only
};

// One downloader per process. Its session and delegate are made when the first job starts.
ImageDownloader& ImageDownloader::shared() {
  static ImageDownloader downloader;
  return downloader;
}

// Does nothing once the job is gone or was never set, as with a refused download. The weak_ptr
// keeps the token from holding a job alive.
void ImageDownloadToken::cancel() {
  if (auto job = job_.lock()) ImageDownloader::shared().unsubscribe(job, subscriber_);
}

// Returns null for tasks no longer in running_, such as after finish or resetForNewProcess, so
// late delegate reports are ignored.
std::shared_ptr<ImageDownloader::Job> ImageDownloader::jobForTask(unsigned long taskIdentifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = running_.find(taskIdentifier);
  return it == running_.end() ? nullptr : it->second;
}

std::shared_ptr<ImageDownloadToken> ImageDownloader::downloadURL(const foundation::NSURL& url,
                                                                 const ImageDownloadOptions& options, Progress progress,
                                                                 Completion completion) {
  auto token = std::make_shared<ImageDownloadToken>();
  // Posts the error to the main queue and returns a token with no job. It captures completion by
  // reference, which is why the busy case first moves the completion back out of the subscriber.
  auto fail = [&](foundation::NSError error) {
    ImageDownloadResult result;
    result.error = std::move(error);
    dispatch::Queue::main()->async([completion, result] {
      if (completion) completion(result);
    });
    return token;
  };
  if (url.scheme() != "http" && url.scheme() != "https")
    return fail(loadingError(ImageLoadingErrorBadURL, "only http and https images are downloaded"));
  std::vector<std::shared_ptr<Job>> starting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A URL recorded as failed is refused at once unless retryFailed is set.
    if (!options.retryFailed && failedURLs_.count(url.absoluteString()))
      return fail(loadingError(ImageLoadingErrorFailedBefore, "the URL failed before"));
    // Every call takes a fresh id, even when it joins a job. The id names this subscriber and, for
    // a new job, its queue order.
    const std::uint64_t id = ++nextSequence_;
    Subscriber subscriber{id, std::move(progress), std::move(completion)};
    const std::string key = shareKeyFor(url, options, id);
    // Joins a waiting job, or a running one not yet finished, with the same key. A finished job
    // has already handed out its completions and is never joined.
    auto shared = [&]() -> std::shared_ptr<Job> {
      for (auto& job : waiting_)
        if (job->shareKey == key) return job;
      for (auto& [_, job] : running_)
        if (job->shareKey == key && !job->finished) return job;
      return nullptr;
    }();
    if (shared) {
      shared->subscribers.push_back(std::move(subscriber));
      // Joining raises the job's priority to the highest asked, which matters only while it waits.
      shared->options.priority = std::max(shared->options.priority, options.priority);
      token->job_ = shared;
      token->subscriber_ = id;
      return token;
    }
    // The limit counts waiting jobs only, and joining an existing job is never refused.
    if (waiting_.size() >= kImageDownloaderMaxWaiting) {
      completion = std::move(subscriber.completion);
      return fail(loadingError(ImageLoadingErrorBusy, "too many images are waiting"));
    }
    auto job = std::make_shared<Job>();
    job->url = url;
    job->options = options;
    job->shareKey = key;
    job->sequence = id;
    job->subscribers.push_back(std::move(subscriber));
    token->job_ = job;
    token->subscriber_ = id;
    waiting_.push_back(job);
    // New tasks are collected here and resumed after the lock is released.
    startWaitingLocked(starting);
  }
  for (auto& job : starting) job->task->resume();
  return token;
}

// Called with mutex_ held. max_element picks the highest priority and, among equals, the lowest
// sequence. Waiting Default#5, High#9 and High#7 start as High#7, then High#9, then Default#5.
void ImageDownloader::startWaitingLocked(std::vector<std::shared_ptr<Job>>& starting) {
  while (!waiting_.empty() && int(running_.size()) < maxConcurrent_) {
    auto best = std::max_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
      if (a->options.priority != b->options.priority) return a->options.priority < b->options.priority;
      return a->sequence > b->sequence;  // earlier first within one priority
    });
    auto job = *best;
    waiting_.erase(best);
    // The session is made on first use and again after resetForNewProcess. Its delegate queue is
    // serial, so delegate callbacks never overlap, which lets Job::response, Job::body and
    // overCap_ go without the lock.
    if (!session_) {
      delegate_ = std::make_shared<SessionDelegate>(this);
      auto configuration = foundation::NSURLSessionConfiguration::defaultSessionConfiguration();
      configuration.timeoutIntervalForRequest = kImageDownloadTimeout;
      session_ = foundation::NSURLSession::sessionWithConfiguration(configuration, delegate_,
                                                                    dispatch::Queue::serial("imageloading.downloader"));
    }
    auto request = foundation::NSMutableURLRequest::requestWithURL(job->url);
    request.setTimeoutInterval(kImageDownloadTimeout);
    request.setMaximumContentLength(maxBytes_);
    // Default headers go first, then the host's cookies, then the job's extra headers, so an extra
    // header replaces a default or the Cookie field of the same name.
    for (auto& [name, value] : defaultHeaders_) request.setValueForHTTPHeaderField(value, name);
    if (job->options.handleCookies)
      if (auto cookie = cookieFieldFor(cookiesByHost_, hostKey(job->url)))
        request.setValueForHTTPHeaderField(*cookie, "Cookie");
    for (auto& [name, value] : job->options.extraHeaders) request.setValueForHTTPHeaderField(value, name);
    foundation::NSURLRequest finalRequest = request;
    if (job->options.requestModifier) {
      foundation::NSMutableURLRequest modified = job->options.requestModifier(request);
      // The modifier sets fields; where the request goes and how much it may take stay.
      modified.setURL(job->url);
      modified.setMaximumContentLength(maxBytes_);
      modified.setTimeoutInterval(kImageDownloadTimeout);
      finalRequest = modified;
    }
    // Registered before it starts, so that the delegate finds it.
    job->task = session_->dataTaskWithRequest(finalRequest);
    running_[job->task->taskIdentifier()] = job;
    starting.push_back(job);
  }
}

// Takes effect at most once per job, because the finished flag is checked and set under mutex_.
void ImageDownloader::finish(const std::shared_ptr<Job>& job, ImageDownloadResult result) {
  std::vector<std::shared_ptr<Job>> starting;
  std::vector<Subscriber> subscribers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job->finished) return;
    job->finished = true;
    if (job->task) running_.erase(job->task->taskIdentifier());
    subscribers = std::move(job->subscribers);
    job->subscribers.clear();
    // The failure record changes only if someone still waited. A real error records the URL while
    // fewer than kImageDownloaderMaxFailedURLs are kept. Success, a 304 included, forgets it. A
    // cancellation leaves it unchanged.
    if (!subscribers.empty()) {
      if (result.error && !isCancellation(result.error)) {
        if (failedURLs_.size() < kImageDownloaderMaxFailedURLs) failedURLs_.insert(job->url.absoluteString());
      } else if (!result.error) {
        failedURLs_.erase(job->url.absoluteString());
      }
    }
    // The freed slot is filled before any completion is posted.
    startWaitingLocked(starting);
  }
  for (auto& next : starting) next->task->resume();
  for (auto& subscriber : subscribers)
    dispatch::Queue::main()->async([completion = std::move(subscriber.completion), result] {
      if (completion) completion(result);
    });
}

// Removes one subscriber and posts its cancelled completion here. If it was the last, a job still
// waiting is taken out of the queue and marked finished. A running job keeps its running_ slot
// until its task reports back after being cancelled outside the lock.
void ImageDownloader::unsubscribe(const std::shared_ptr<Job>& job, std::uint64_t id) {
  Completion completion;
  std::shared_ptr<foundation::NSURLSessionDataTask> stopTask;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A finished job has already claimed its completions, so cancelling then posts nothing.
    if (job->finished) return;
    auto it = std::find_if(job->subscribers.begin(), job->subscribers.end(),
                           [id](const Subscriber& s) { return s.id == id; });
    if (it == job->subscribers.end()) return;
    completion = std::move(it->completion);
    job->subscribers.erase(it);
    if (job->subscribers.empty()) {
      auto waiting = std::find(waiting_.begin(), waiting_.end(), job);
      if (waiting != waiting_.end()) {
        waiting_.erase(waiting);
        job->finished = true;
      } else {
        stopTask = job->task;  // the delegate finishes it, with nobody left to tell
      }
    }
  }
  if (stopTask) stopTask->cancel();
  ImageDownloadResult cancelled;
  cancelled.error = loadingError(ImageLoadingErrorCancelled, "cancelled");
  dispatch::Queue::main()->async([completion = std::move(completion), cancelled] {
    if (completion) completion(cancelled);
  });
}

void ImageDownloader::setDefaultHeader(const std::string& name, const std::optional<std::string>& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value)
    defaultHeaders_[name] = *value;
  else
    defaultHeaders_.erase(name);
}

std::map<std::string, std::string> ImageDownloader::defaultHeaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return defaultHeaders_;
}

bool ImageDownloader::hasFailedBefore(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedURLs_.count(url) > 0;
}

// Clamped to at least 1. Lowering it only holds back new starts, and running tasks continue.
void ImageDownloader::setMaxConcurrentDownloads(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxConcurrent_ = std::max(1, count);
}

// Clamped to at least 1 byte. It is read for each new request and for every received chunk, so a
// change also affects downloads already running.
void ImageDownloader::setMaxBytes(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxBytes_ = std::max<std::int64_t>(1, bytes);
}

std::int64_t ImageDownloader::maxBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxBytes_;
}

int ImageDownloader::runningCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(running_.size());
}

std::size_t ImageDownloader::waitingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

// Every job is marked finished and dropped from both queues, so late delegate reports find no job
// and no completion is posted. The session is cancelled after the lock is released.
void ImageDownloader::resetForNewProcess() {
  std::shared_ptr<foundation::NSURLSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultHeaders_.clear();
    cookiesByHost_.clear();
    failedURLs_.clear();
    for (auto& job : waiting_) job->finished = true;
    for (auto& [_, job] : running_) job->finished = true;
    waiting_.clear();
    running_.clear();
    maxConcurrent_ = kImageDownloaderMaxConcurrent;
    maxBytes_ = kImageDownloadMaxBytes;
    session = std::move(session_);
  }
  // The old delegate stays alive as long as its session may still report; a new
  // session (and delegate) is made on the next download.
  if (session) session->invalidateAndCancel();
}

}  // namespace imageloading
