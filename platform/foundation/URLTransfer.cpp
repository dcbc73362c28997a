#include "platform/foundation/URLTransfer.h"

#include <curl/curl.h>
#include <immintrin.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLResponse.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/NSURLSessionTask.h"

namespace foundation {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<bool> gShuttingDown{false};

// The stdio buffer of a download's temporary file.
constexpr size_t kFileBufferSize = 256 * 1024;

// An easy handle and the multi handle that drives it; the multi handle holds the
// open connections.
struct CurlHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  void close() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    multi = nullptr;
    easy = nullptr;
  }
};

// Transfers run on worker threads of their own. A worker that ends its transfer
// waits a little for the next one before it retires: a new thread on a busy machine
// can take milliseconds to be scheduled, and transfers often follow one another
// (the downloader's chunks). Retired workers are joined when the next transfer
// starts, the rest at exit, after telling them to stop.
//
// Background transfers share connections, as the system's transfer service does
// across sessions: a finished one leaves its handles, connection open, for the next
// to the same origin, for a short while. Idle workers close them when due (the
// server holds a thread for each open connection).
class WorkerThreads {
 public:
  // How long a worker without a transfer stays, and how many may wait at once.
  static constexpr auto kKeepAlive = std::chrono::seconds(2);
  static constexpr size_t kMaxIdle = 4;
  // How long a finished background transfer's connection stays open for the next
  // one (the downloader asks for its next chunk within milliseconds), and how many stay.
  static constexpr auto kConnectionKeep = std::chrono::seconds(1);
  // How long a worker that ended a transfer waits awake for the next one.
  static constexpr auto kSpinForNext = std::chrono::microseconds(1000);
  static constexpr size_t kMaxKept = 4;

  static WorkerThreads& instance() {
    static WorkerThreads threads;
    return threads;
  }

  WorkerThreads() {
    // A forked child (the crash tests) has none of its parent's threads: it must
    // neither join them nor wait for a lock one of them held.
    ::pthread_atfork(nullptr, nullptr, [] { instance().forgetAfterFork(); });
  }

  void spawn(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    pending_.push_back(std::move(work));
    pendingCount_.store(pending_.size(), std::memory_order_release);
    // Each waiting worker takes one transfer; a transfer beyond them gets a thread of its own.
    if (pending_.size() <= idle_) {
      // A spinning worker takes it without a wake-up.
      if (pending_.size() > spinning_) wake_.notify_one();
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Worker{std::thread([this, done] { serve(*done); }), done});
  }

  ~WorkerThreads() { stopAll(); }

  void stopAll() {
    gShuttingDown.store(true);
    std::list<Worker> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& worker : threads) worker.thread.join();
    std::unique_lock<std::mutex> lock(mutex_);
    closeDueLocked(lock, true);
  }

  // The handles of a finished background transfer to this origin, with its
  // connection still open; none when nothing is kept for it.
  std::optional<CurlHandles> takeHandles(const std::string& origin) {
    std::unique_lock<std::mutex> lock(mutex_);
    closeDueLocked(lock, false);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->origin != origin) continue;
      CurlHandles handles = it->handles;
      kept_.erase(it);
      return handles;
    }
    return std::nullopt;
  }

  // Keeps a finished transfer's handles, for a short while, for the next transfer
  // to the same origin; beyond the bound the oldest go.
  void keepHandles(std::string origin, CurlHandles handles) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
      lock.unlock();
      handles.close();
      return;
    }
    kept_.push_front(Kept{std::move(origin), handles, SteadyClock::now() + kConnectionKeep});
    ++keptChanges_;
    closeDueLocked(lock, false);
    wake_.notify_all();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Kept {
    std::string origin;
    CurlHandles handles;
    SteadyClock::time_point until;
  };

  void serve(std::atomic<bool>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!pending_.empty()) {
        auto work = std::move(pending_.front());
        pending_.pop_front();
        pendingCount_.store(pending_.size(), std::memory_order_relaxed);
        lock.unlock();
        work();
        work = nullptr;  // what the transfer held goes before the thread waits
        lock.lock();
        if (pending_.empty()) spinForWorkLocked(lock);
        continue;
      }
      if (stopping_ || idle_ >= kMaxIdle) break;
      ++idle_;
      const auto retireAt = SteadyClock::now() + kKeepAlive;
      for (;;) {
        // Also awake for the oldest kept connection, which this thread closes when due.
        const auto seen = keptChanges_;
        const auto wakeAt = std::min(retireAt, kept_.empty() ? retireAt : kept_.back().until);
        wake_.wait_until(lock, wakeAt, [&] { return !pending_.empty() || stopping_ || keptChanges_ != seen; });
        if (!pending_.empty() || stopping_) break;
        closeDueLocked(lock, false);
        if (SteadyClock::now() >= retireAt) break;
      }
      --idle_;
      if (pending_.empty()) break;
    }
    // The last thread to go closes what is kept: nobody else would.
    closeDueLocked(lock, idle_ == 0 && pending_.empty());
    done.store(true);
  }

  // Right after a transfer, the next one often follows within a fraction of a
  // millisecond (the downloader's next chunk, asked for from the delegate queue);
  // a sleeping thread on a busy machine can take milliseconds to wake. One worker
  // at a time waits for it awake, for a short while. True when work came.
  bool spinForWorkLocked(std::unique_lock<std::mutex>& lock) {
    if (spinning_ > 0 || stopping_ || idle_ >= kMaxIdle) return !pending_.empty();
    ++spinning_;
    ++idle_;
    lock.unlock();
    const auto deadline = SteadyClock::now() + kSpinForNext;
    for (unsigned i = 1;; ++i) {
      if (pendingCount_.load(std::memory_order_acquire) != 0) break;
      if (i % 64 == 0 && (SteadyClock::now() >= deadline || gShuttingDown.load(std::memory_order_relaxed))) break;
      _mm_pause();
    }
    // Under the lock again: a transfer posted meanwhile either counted on this
    // spinner and is seen below, or found it gone and woke a sleeper.
    lock.lock();
    --spinning_;
    --idle_;
    return !pending_.empty();
  }

  // Closes the kept handles that are due (all of them with `all`), outside the lock.
  void closeDueLocked(std::unique_lock<std::mutex>& lock, bool all) {
    std::vector<CurlHandles> closing;
    const auto now = SteadyClock::now();
    while (!kept_.empty() && (all || kept_.size() > kMaxKept || kept_.back().until <= now)) {
      closing.push_back(kept_.back().handles);
      kept_.pop_back();
    }
    if (closing.empty()) return;
    lock.unlock();
    for (auto& handles : closing) handles.close();
    lock.lock();
  }

  void forgetAfterFork() {
    new (&mutex_) std::mutex();
    new (&wake_) std::condition_variable();
    idle_ = 0;
    spinning_ = 0;
    // Their connections are the parent's sockets: never used, nor closed, here.
    static auto* parentHandles = new std::list<Kept>();
    parentHandles->splice(parentHandles->end(), kept_);
    // What the parent's workers were to run stays theirs: kept, never run.
    static auto* parentWork = new std::deque<std::function<void()>>();
    for (auto& work : pending_) parentWork->push_back(std::move(work));
    pending_.clear();
    pendingCount_.store(0);
    // Their handles name threads of the parent: kept, never joined nor destroyed.
    static auto* parentThreads = new std::list<Worker>();
    parentThreads->splice(parentThreads->end(), threads_);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Worker> threads_;
  std::deque<std::function<void()>> pending_;
  size_t idle_ = 0;  // workers waiting for a transfer, spinning ones included
  size_t spinning_ = 0;
  std::atomic<size_t> pendingCount_{0};  // pending_.size(), for the spinner to read without the lock
  bool stopping_ = false;
  // Newest first. Each pair is used by one transfer at a time.
  std::list<Kept> kept_;
  std::uint64_t keptChanges_ = 0;
};

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::optional<std::int64_t> parseLength(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (unsigned char c : text)
    if (!std::isdigit(c)) return std::nullopt;
  return std::stoll(text);
}

long milliseconds(double seconds) {
  double ms = seconds * 1000.0;
  if (ms < 1) return 1;
  if (ms > static_cast<double>(LONG_MAX / 2)) return LONG_MAX / 2;
  return static_cast<long>(ms);
}

long long errorCodeFor(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
    case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION: return NSURLErrorServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return NSURLErrorSecureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM: return NSURLErrorNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorBadServerResponse;
    case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
    case CURLE_WRITE_ERROR: return NSURLErrorCannotWriteToFile;
    default: return NSURLErrorUnknown;
  }
}

// The origin a redirect may not leave with the request's own fields: scheme, host, port.
bool sameOrigin(const std::string& a, const std::string& b) {
  auto left = NSURL::URLWithString(a);
  auto right = NSURL::URLWithString(b);
  if (!left || !right) return false;
  auto port = [](const NSURL& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); };
  return left->scheme() == right->scheme() && equalsIgnoringCase(left->host(), right->host()) &&
         port(*left) == port(*right);
}

// A Location reference made absolute against the URL that answered it; none when it
// is no URL at all.
std::optional<std::string> resolveReference(const std::string& base, const std::string& reference) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> resolved;
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, reference.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) resolved = std::string(text);
    curl_free(text);
  }
  curl_url_cleanup(handle);
  return resolved;
}

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Fields that describe a body: gone with the body when a redirect turns the method into GET.
void dropBodyFields(NSHTTPHeaderFields& fields) {
  for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"})
    fields.erase(name);
}

// What is never sent to another origin, wherever it was set.
void dropCredentials(NSHTTPHeaderFields& fields) {
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) fields.erase(name);
}

// A field that could smuggle another header or line into the request is not sent.
bool isSendableField(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// One transfer, run entirely on its worker thread.
class URLTransferRun {
 public:
  URLTransferRun(std::shared_ptr<NSURLSessionTask> task, URLTransferPlan plan, dispatch::Executor& executor)
      : task_(std::move(task)), plan_(std::move(plan)), executor_(executor) {}

  NSURLSessionTask::Outcome run();

 private:
  enum class Abort { None, Cancelled, TimedOut, TooLarge, CannotWrite, TooManyRedirects, UnsupportedRedirect };
  enum class RedirectStep { Final, Follow, Fail };

  // One request of the task: the first, then one per redirect followed.
  struct Hop {
    std::string url;
    std::string method;
    NSHTTPHeaderFields fields;         // the request's own; a redirect delegate sees these
    NSHTTPHeaderFields sessionFields;  // sent under them
    NSData body;
  };

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<URLTransferRun*>(self)->header(data, size * count);
  }
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<URLTransferRun*>(self)->body(data, size * count);
  }
  size_t header(const char* data, size_t size);
  size_t body(const char* data, size_t size);
  bool makeResponse();
  std::shared_ptr<NSHTTPURLResponse> responseFromBlock(std::int64_t* expected) const;
  RedirectStep considerRedirect();
  bool configure(curl_slist** headerList, std::string& failure);
  // Runs the current hop to its end; false when the multi interface failed.
  bool runHop(CURLM* multi, bool& done, CURLcode& result, std::string& failure);
  NSURLSessionTask::Outcome finish(bool done, CURLcode result);

  std::shared_ptr<NSURLSessionTask> task_;
  URLTransferPlan plan_;
  Hop hop_;
  std::optional<Hop> next_;  // set when this hop's answer is a redirect being followed
  int redirects_ = 0;
  std::int64_t redirectBodyBytes_ = 0;
  bool redirectBodyCut_ = false;
  SteadyClock::time_point deadline_;
  dispatch::Executor& executor_;
  CURL* easy_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {0};
  Abort abort_ = Abort::None;
  SteadyClock::time_point lastActivity_ = SteadyClock::now();
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> block_;
  bool responseMade_ = false;
  std::int64_t received_ = 0;
  bool pausedInBody_ = false;  // libcurl holds the piece it offered and offers it again on resume
  std::FILE* file_ = nullptr;
  std::string filePath_;
  NSData memory_;
};

bool URLTransfer::shuttingDown() { return gShuttingDown.load(); }

void URLTransfer::stopAll() { WorkerThreads::instance().stopAll(); }

void URLTransfer::start(std::shared_ptr<NSURLSessionTask> task, URLTransferPlan plan,
                        std::shared_ptr<dispatch::Executor> executor) {
  initializeCurlOnce();
  auto work = std::make_shared<dispatch::ExternalWork>(executor);
  WorkerThreads::instance().spawn([task = std::move(task), plan = std::move(plan), work]() mutable {
    dispatch::Executor& executor = *work->executor();
    std::shared_ptr<NSURLSession> session = task->session_;
    NSURLSessionTask::Outcome outcome;
    auto stop = [&] { return task->stopRequested(); };
    if (!session->acquireHostSlot(plan.hostKey, stop)) {
      outcome.error = NSURLErrorMake(NSURLErrorCancelled, plan.url);
    } else {
      URLTransferRun run(task, plan, executor);
      outcome = run.run();
      session->releaseHostSlot(plan.hostKey);
    }
    task->transferDidFinish(executor, std::move(outcome));
    // The last post is made: only now may a waiting executor conclude that nothing more comes.
    work.reset();
  });
}

size_t URLTransferRun::header(const char* data, size_t size) {
  lastActivity_ = SteadyClock::now();
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response in the chain (interim, redirect or final) starts over.
    block_.clear();
    responseMade_ = false;
    size_t space = line.find(' ');
    status_ = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    return size;
  }
  if (line.empty()) {
    if (responseMade_ || next_ || status_ < 200) return size;
    switch (considerRedirect()) {
      case RedirectStep::Follow: return size;  // its body is skipped, then the next hop starts
      case RedirectStep::Fail: return 0;
      case RedirectStep::Final: break;
    }
    return makeResponse() ? size : 0;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || responseMade_ || next_) return size;
  block_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size;
}

std::shared_ptr<NSHTTPURLResponse> URLTransferRun::responseFromBlock(std::int64_t* expectedOut) const {
  NSHTTPHeaderFields fields;
  for (auto& [name, value] : block_) {
    auto it = fields.find(name);
    if (it == fields.end()) {
      fields.emplace(name, value);
    } else {
      it->second += ", " + value;
    }
  }
  std::int64_t expected = NSURLSessionTransferSizeUnknown;
  if (auto it = fields.find("Content-Length"); it != fields.end())
    if (auto length = parseLength(it->second)) expected = *length;
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  std::optional<NSURL> url = effective ? NSURL::URLWithString(effective) : std::nullopt;
  if (!url) url = NSURL::URLWithString(hop_.url);
  if (expectedOut) *expectedOut = expected;
  return std::make_shared<NSHTTPURLResponse>(url ? *url : NSURL(), status_, std::move(fields), expected);
}

// At the end of a redirect answer's header block: works out the next request as the
// URL loading system does (303, and 301 or 302 after POST, become GET without a body;
// a request leaving its origin loses its own fields, credentials and cookies), lets
// a delegate change or refuse it, and counts it against the bound.
URLTransferRun::RedirectStep URLTransferRun::considerRedirect() {
  if (!isRedirectStatus(status_)) return RedirectStep::Final;
  auto location = std::find_if(block_.begin(), block_.end(),
                               [](const auto& field) { return equalsIgnoringCase(field.first, "Location"); });
  if (location == block_.end() || location->second.empty()) return RedirectStep::Final;
  std::optional<std::string> target = resolveReference(hop_.url, location->second);
  std::optional<NSURL> targetURL = target ? NSURL::URLWithString(*target) : std::nullopt;
  if (!targetURL) return RedirectStep::Final;  // no URL to go to: the answer itself is the response
  auto loadable = [](const NSURL& url) { return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty(); };
  if (!loadable(*targetURL)) {
    abort_ = Abort::UnsupportedRedirect;
    return RedirectStep::Fail;
  }
  if (redirects_ >= kURLTransferMaximumRedirects) {
    abort_ = Abort::TooManyRedirects;
    return RedirectStep::Fail;
  }

  Hop proposed = hop_;
  proposed.url = *target;
  const bool becomesGet = (status_ == 303 && hop_.method != "GET" && hop_.method != "HEAD") ||
                          ((status_ == 301 || status_ == 302) && hop_.method == "POST");
  if (becomesGet) {
    proposed.method = "GET";
    proposed.body.clear();
    dropBodyFields(proposed.fields);
    dropBodyFields(proposed.sessionFields);
  }
  if (!sameOrigin(hop_.url, proposed.url)) {
    proposed.fields.clear();
    dropCredentials(proposed.sessionFields);
  }

  NSMutableURLRequest request(*targetURL, NSURLRequestCachePolicy::NSURLRequestUseProtocolCachePolicy,
                              plan_.idleTimeout);
  request.setHTTPMethod(proposed.method);
  request.setAllHTTPHeaderFields(proposed.fields);
  request.setHTTPBody(proposed.body);
  NSURLSessionTask::RedirectAnswer answer = task_->transferWillRedirect(executor_, responseFromBlock(nullptr), request);
  // The delegate may have taken its time: that was not the server's idleness.
  lastActivity_ = SteadyClock::now();
  if (answer.stop) {
    abort_ = Abort::Cancelled;
    return RedirectStep::Fail;
  }
  if (!answer.request) return RedirectStep::Final;  // refused: this answer is the response

  const NSURLRequest& chosen = *answer.request;
  if (!chosen.URL() || !loadable(*chosen.URL())) {
    abort_ = Abort::UnsupportedRedirect;
    return RedirectStep::Fail;
  }
  Hop next;
  next.url = chosen.URL()->absoluteString();
  next.method = chosen.HTTPMethod().empty() ? "GET" : chosen.HTTPMethod();
  next.fields = chosen.allHTTPHeaderFields();
  next.body = chosen.HTTPBody();
  next.sessionFields = std::move(proposed.sessionFields);
  if (!sameOrigin(hop_.url, next.url)) dropCredentials(next.sessionFields);
  next_ = std::move(next);
  ++redirects_;
  return RedirectStep::Follow;
}

bool URLTransferRun::makeResponse() {
  std::int64_t expected = NSURLSessionTransferSizeUnknown;
  auto response = responseFromBlock(&expected);
  responseMade_ = true;
  // Announced before it is refused: the task's owner can tell how long it would have been.
  task_->expected_.store(expected);
  if (plan_.maximumContentLength && expected > *plan_.maximumContentLength) {
    abort_ = Abort::TooLarge;
    return false;
  }
  if (!task_->transferDidReceiveResponse(executor_, response)) {
    abort_ = Abort::Cancelled;
    return false;
  }
  // The delegate may have taken its time: that was not the server's idleness.
  lastActivity_ = SteadyClock::now();
  return true;
}

size_t URLTransferRun::body(const char* data, size_t size) {
  lastActivity_ = SteadyClock::now();
  if (task_->stopRequested()) {
    abort_ = Abort::Cancelled;
    return 0;
  }
  if (next_) {
    // A redirect's own body is dropped; a long one costs its connection instead.
    redirectBodyBytes_ += static_cast<std::int64_t>(size);
    if (redirectBodyBytes_ > kURLTransferMaximumRedirectBody) {
      redirectBodyCut_ = true;
      return 0;
    }
    return size;
  }
  if (!responseMade_ && !makeResponse()) return 0;
  // A suspend takes effect at the next piece, not after all that one perform reads.
  if (task_->suspendRequested()) {
    pausedInBody_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (plan_.maximumContentLength && received_ + static_cast<std::int64_t>(size) > *plan_.maximumContentLength) {
    abort_ = Abort::TooLarge;
    return 0;
  }
  received_ += static_cast<std::int64_t>(size);
  if (plan_.download) {
    if (std::fwrite(data, 1, size, file_) != size) {
      abort_ = Abort::CannotWrite;
      return 0;
    }
    task_->received_.fetch_add(static_cast<std::int64_t>(size));
    task_->transferDidWriteData(executor_, static_cast<std::int64_t>(size));
  } else {
    task_->received_.fetch_add(static_cast<std::int64_t>(size));
    if (task_->wantsDataInMemory()) {
      memory_.insert(memory_.end(), data, data + size);
    } else {
      task_->transferDidReceiveData(executor_, data, size);
      // Waiting for the delegate queue to catch up is not the server's idleness.
      lastActivity_ = SteadyClock::now();
    }
  }
  return size;
}

bool URLTransferRun::configure(curl_slist** headerList, std::string& failure) {
  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(easy_, option, value) != CURLE_OK && failure.empty())
      failure = "libcurl refused option " + std::to_string(option);
  };
  set(CURLOPT_URL, hop_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each hop's fields are chosen for its origin.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(plan_.idleTimeout));
  const double left = std::chrono::duration<double>(deadline_ - SteadyClock::now()).count();
  set(CURLOPT_TIMEOUT_MS, milliseconds(left));
  set(CURLOPT_ERRORBUFFER, errorBuffer_);
  set(CURLOPT_HEADERFUNCTION, &URLTransferRun::onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &URLTransferRun::onBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_BUFFERSIZE, 64L * 1024L);
  if (plan_.maximumContentLength) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*plan_.maximumContentLength));

  const std::string& method = hop_.method;
  const bool hasBody = !hop_.body.empty() && method != "GET" && method != "HEAD";
  if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      set(CURLOPT_POST, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (hasBody || method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop_.body.size()));
      set(CURLOPT_COPYPOSTFIELDS, hop_.body.empty() ? "" : reinterpret_cast<const char*>(hop_.body.data()));
    }
  }

  NSHTTPHeaderFields sent = hop_.sessionFields;
  for (auto& [name, value] : hop_.fields) sent[name] = value;
  curl_slist* list = nullptr;
  for (auto& [name, value] : sent) {
    if (!isSendableField(name, value)) {
      // The name only: header values are never logged.
      NSLog("NSURLSession: header field \"" + std::string(name.size() <= 64 ? name : name.substr(0, 64)) +
            "\" not sent: it holds a line break or a control character");
      continue;
    }
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No "100 Continue" round trip before a body.
  if (hasBody) list = curl_slist_append(list, "Expect:");
  *headerList = list;
  if (list) set(CURLOPT_HTTPHEADER, list);
  return failure.empty();
}

NSURLSessionTask::Outcome URLTransferRun::run() {
  NSURLSessionTask::Outcome outcome;
  if (plan_.download) {
    std::error_code ec;
    std::filesystem::create_directories(plan_.temporaryDirectory, ec);
    std::string pattern = plan_.temporaryDirectory + "/CFNetworkDownload_XXXXXX.tmp";
    int fd = ::mkstemps(pattern.data(), 4);
    if (fd >= 0) file_ = ::fdopen(fd, "wb");
    // libcurl hands the body over in pieces of at most 16 KB; gathered here, they
    // reach the file in a few large writes instead of two small ones per piece.
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, kFileBufferSize);
    if (!file_) {
      if (fd >= 0) ::close(fd);
      outcome.error = NSURLErrorMake(NSURLErrorCannotCreateFile, plan_.url);
      return outcome;
    }
    filePath_ = pattern;
  }
  hop_.url = plan_.url;
  hop_.method = plan_.method;
  hop_.fields = plan_.headers;
  hop_.sessionFields = plan_.sessionHeaders;
  hop_.body = plan_.body;
  // One bound for the whole load, every redirect included.
  deadline_ = SteadyClock::now() +
              std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(plan_.totalTimeout));
  CurlHandles handles;
  if (plan_.sharesConnections) {
    if (auto kept = WorkerThreads::instance().takeHandles(plan_.hostKey)) handles = *kept;
  }
  if (!handles.easy) {
    handles.easy = curl_easy_init();
    handles.multi = curl_multi_init();
    // A kept connection to each of two origins at most (a redirect's target too).
    if (handles.multi && plan_.sharesConnections) curl_multi_setopt(handles.multi, CURLMOPT_MAXCONNECTS, 2L);
  }
  easy_ = handles.easy;
  CURLM* multi = handles.multi;
  std::string failure;
  bool done = false;
  CURLcode result = CURLE_OK;
  if (!easy_ || !multi) {
    failure = "libcurl could not start the transfer";
    result = CURLE_FAILED_INIT;
    done = true;
  } else {
    task_->setWake([multi] { curl_multi_wakeup(multi); });
    for (;;) {
      done = false;
      result = CURLE_OK;
      if (!runHop(multi, done, result, failure)) break;
      if (!next_ || abort_ != Abort::None || !done) break;
      const bool bodySkipped = result == CURLE_OK || (result == CURLE_WRITE_ERROR && redirectBodyCut_);
      if (!bodySkipped) break;
      if (SteadyClock::now() >= deadline_) {
        abort_ = Abort::TimedOut;
        break;
      }
      // The next hop starts afresh on the same handle; its connections stay for reuse.
      hop_ = std::move(*next_);
      next_.reset();
      status_ = 0;
      block_.clear();
      responseMade_ = false;
      redirectBodyBytes_ = 0;
      redirectBodyCut_ = false;
      errorBuffer_[0] = '\0';
      curl_easy_reset(easy_);
    }
    task_->setWake(nullptr);
  }
  outcome = finish(done, result);
  if (!failure.empty() && !outcome.error) outcome.error = NSURLErrorMake(NSURLErrorUnknown, plan_.url, failure);
  // Only a transfer that ended cleanly leaves its connection in a state to reuse.
  const bool reusable = plan_.sharesConnections && multi && easy_ && done && result == CURLE_OK &&
                        abort_ == Abort::None && failure.empty() && !URLTransfer::shuttingDown();
  easy_ = nullptr;
  if (reusable) {
    curl_easy_reset(handles.easy);
    WorkerThreads::instance().keepHandles(plan_.hostKey, handles);
  } else {
    handles.close();
  }
  return outcome;
}

bool URLTransferRun::runHop(CURLM* multi, bool& done, CURLcode& result, std::string& failure) {
  curl_slist* headerList = nullptr;
  if (!configure(&headerList, failure) || curl_multi_add_handle(multi, easy_) != CURLM_OK) {
    curl_slist_free_all(headerList);
    if (failure.empty()) failure = "libcurl could not start the transfer";
    result = CURLE_FAILED_INIT;
    done = true;
    return false;
  }
  bool ok = true;
  const auto idle = std::chrono::milliseconds(milliseconds(plan_.idleTimeout));
  bool paused = false;
  lastActivity_ = SteadyClock::now();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      failure = "libcurl multi interface failed";
      ok = false;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || abort_ != Abort::None) break;
    if (task_->stopRequested()) {
      abort_ = Abort::Cancelled;
      break;
    }
    if (pausedInBody_) {
      pausedInBody_ = false;
      paused = true;
    }
    bool wantPause = task_->suspendRequested();
    if (wantPause != paused) {
      paused = wantPause;
      curl_easy_pause(easy_, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
      lastActivity_ = SteadyClock::now();
      continue;
    }
    auto waited = SteadyClock::now() - lastActivity_;
    if (!paused && waited >= idle) {
      abort_ = Abort::TimedOut;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - waited);
    int pollMs = paused ? 1000 : static_cast<int>(std::clamp<long long>(left.count(), 1, 50));
    curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy_);
  curl_slist_free_all(headerList);
  return ok;
}

NSURLSessionTask::Outcome URLTransferRun::finish(bool done, CURLcode result) {
  NSURLSessionTask::Outcome outcome;
  // A response without a body (HEAD, 204, an empty 200) is made here.
  if (abort_ == Abort::None && done && result == CURLE_OK && !responseMade_) makeResponse();
  // Refused for its announced length before any body came: the length is still told.
  if (abort_ == Abort::None && done && result == CURLE_FILESIZE_EXCEEDED && !responseMade_) {
    std::int64_t expected = NSURLSessionTransferSizeUnknown;
    (void)responseFromBlock(&expected);
    task_->expected_.store(expected);
  }
  switch (abort_) {
    case Abort::Cancelled: outcome.error = NSURLErrorMake(NSURLErrorCancelled, plan_.url); break;
    case Abort::TimedOut: outcome.error = NSURLErrorMake(NSURLErrorTimedOut, plan_.url); break;
    case Abort::TooLarge: outcome.error = NSURLErrorMake(NSURLErrorDataLengthExceedsMaximum, plan_.url); break;
    case Abort::CannotWrite: outcome.error = NSURLErrorMake(NSURLErrorCannotWriteToFile, plan_.url); break;
    case Abort::TooManyRedirects:
      outcome.error = NSURLErrorMake(NSURLErrorHTTPTooManyRedirects, plan_.url);
      break;
    case Abort::UnsupportedRedirect: outcome.error = NSURLErrorMake(NSURLErrorUnsupportedURL, plan_.url); break;
    case Abort::None:
      if (done && result != CURLE_OK) {
        outcome.error = NSURLErrorMake(errorCodeFor(result), plan_.url,
                                       errorBuffer_[0] ? std::string(errorBuffer_) : curl_easy_strerror(result));
      } else if (!done) {
        outcome.error = NSURLErrorMake(NSURLErrorUnknown, plan_.url);
      }
      break;
  }
  if (file_) {
    bool flushed = std::fflush(file_) == 0;
    std::fclose(file_);
    file_ = nullptr;
    if (!flushed && !outcome.error) outcome.error = NSURLErrorMake(NSURLErrorCannotWriteToFile, plan_.url);
    if (outcome.error) {
      std::error_code ec;
      std::filesystem::remove(filePath_, ec);
    } else {
      outcome.location = filePath_;
    }
  }
  if (!outcome.error) outcome.data = std::move(memory_);
  return outcome;
}

}  // namespace foundation
