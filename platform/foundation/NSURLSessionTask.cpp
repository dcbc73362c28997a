/*
 * Runs one load of a URL session across two sides: resume() checks the request, builds a transfer
 * plan and hands it to URLTransfer, whose worker thread then calls the transfer* methods, and
 * those post deliver* calls to the session's delegate queue. Both sides share the state under
 * mutex_, and changed_ wakes a worker that is blocked on the delegate's answer to a response or a
 * redirect, or on the undelivered-data bound. Data and progress are coalesced, so one posted
 * delivery carries everything gathered before it runs. deliverCompletion is the last delivery: it
 * sets the Completed state, and later deliveries then return without telling anyone.
 */
#include "platform/foundation/NSURLSessionTask.h"

#include <chrono>
#include <filesystem>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/URLTransfer.h"

namespace foundation {
namespace {

// Tells whether the method name is an HTTP token: it must not be empty, and every byte must be
// visible ASCII outside the separator set. "GET" passes, while "GET /" fails on the space (32) and
// on the slash.
bool isToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 32 || c >= 127 || c == '(' || c == ')' || c == ',' || c == '/' || c == ':' || c == ';' || c == '<' ||
        c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}' ||
        c == '"')
      return false;
  return true;
}

// The tighter of two limits; a value of 0 or below sets no limit.
double tighter(double a, double b) {
  // With a = 30 and b = 60 this gives 30, with a = 0 and b = 60 it gives 60, and when both are 0
  // or below it gives b unchanged.
  if (a <= 0) return b;
  if (b <= 0) return a;
  return std::min(a, b);
}

}  // namespace

// hasCompletionHandler_ reads the members the handlers were just moved into. That works because
// both handlers are declared, and so initialised, before it.
NSURLSessionTask::NSURLSessionTask(Kind kind, std::shared_ptr<NSURLSession> session, NSURLRequest request,
                                   unsigned long identifier, NSURLSessionDataTaskCompletion dataCompletion,
                                   NSURLSessionDownloadTaskCompletion downloadCompletion)
    : kind_(kind),
      request_(std::move(request)),
      identifier_(identifier),
      dataCompletion_(std::move(dataCompletion)),
      downloadCompletion_(std::move(downloadCompletion)),
      hasCompletionHandler_(dataCompletion_ != nullptr || downloadCompletion_ != nullptr),
      session_(std::move(session)) {}

NSURLSessionTask::~NSURLSessionTask() = default;

// These getters and setters lock because the worker and the delegate queue write the same fields
// from other threads.
NSURLResponsePtr NSURLSessionTask::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

std::optional<NSError> NSURLSessionTask::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

NSURLSessionTaskState NSURLSessionTask::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::string NSURLSessionTask::taskDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

void NSURLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard<std::mutex> lock(mutex_);
  description_ = std::move(description);
}

// Every delivery goes through this, onto the session's delegate queue with no delay.
void NSURLSessionTask::post(dispatch::Executor& executor, std::function<void()> work) {
  executor.post(session_->delegateQueue(), std::move(work), dispatch::Duration::zero());
}

void NSURLSessionTask::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a suspended task resumes. A running, canceling or completed task ignores this call.
    if (state_ != NSURLSessionTaskState::NSURLSessionTaskStateSuspended) return;
    state_ = NSURLSessionTaskState::NSURLSessionTaskStateRunning;
    // A started task is only paused, so its worker is woken to see the Running state again. No
    // second transfer is started.
    if (started_) {
      if (wake_) wake_();
      return;
    }
    // started_ is set under the lock, so that resume() and cancel() never both begin the task.
    started_ = true;
  }
  changed_.notify_all();
  // Counted as started before any failure below, because deliverCompletion always ends with
  // taskDidComplete.
  session_->taskDidStart();

  // On an invalidated session the task ends as cancelled without any network work.
  if (session_->isInvalidated()) {
    completeWithoutTransfer(NSURLErrorMake(NSURLErrorCancelled, request_.URL() ? request_.URL()->absoluteString() : ""));
    return;
  }
  const std::optional<NSURL>& url = request_.URL();
  // Only http and https URLs are loaded. A missing URL reports an empty string in its error.
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    completeWithoutTransfer(NSURLErrorMake(NSURLErrorUnsupportedURL, url ? url->absoluteString() : ""));
    return;
  }
  // An empty host, or a method such as "GET /", gives NSURLErrorBadURL.
  if (url->host().empty() || !isToken(request_.HTTPMethod())) {
    completeWithoutTransfer(NSURLErrorMake(NSURLErrorBadURL, url->absoluteString()));
    return;
  }

  const NSURLSessionConfiguration& configuration = session_->configuration();
  URLTransferPlan plan;
  plan.url = url->absoluteString();
  plan.method = request_.HTTPMethod();
  // Session headers go in first and the request's own fields then replace any of the same name.
  // The session's set is also kept apart in sessionHeaders.
  plan.headers = configuration.HTTPAdditionalHeaders;
  plan.sessionHeaders = configuration.HTTPAdditionalHeaders;
  for (auto& [name, value] : request_.allHTTPHeaderFields()) plan.headers[name] = value;
  plan.body = request_.HTTPBody();
  // A request interval of 30 with a session value of 60 gives 30. A request interval of 0 gives
  // 60. If both are 0 or below, the request default is used.
  plan.idleTimeout = tighter(request_.timeoutInterval(), configuration.timeoutIntervalForRequest);
  if (plan.idleTimeout <= 0) plan.idleTimeout = NSURLRequest::kDefaultTimeoutInterval;
  plan.totalTimeout = configuration.timeoutIntervalForResource > 0 ? configuration.timeoutIntervalForResource
                                                                   : 7 * 24 * 3600.0;
  // The smaller cap wins: a session cap of 1000 with a request cap of 500 gives 500. A negative
  // result becomes 0.
  std::optional<std::int64_t> cap = configuration.maximumContentLength;
  if (auto own = request_.maximumContentLength()) cap = cap ? std::min(*cap, *own) : *own;
  if (cap && *cap < 0) cap = 0;
  plan.maximumContentLength = cap;
  int port = url->port().value_or(url->scheme() == "https" ? 443 : 80);
  plan.hostKey = url->scheme() + "://" + url->host() + ":" + std::to_string(port);
  plan.download = kind_ == Kind::Download;
  // Connections are shared only for background sessions, that is, those with an identifier.
  plan.sharesConnections = configuration.identifier().has_value();
  // Fixed now: the device home may change (a later test) while the transfer runs.
  if (plan.download) plan.temporaryDirectory = DeviceHome::temporary();

  dispatch::executor();  // a clear stop when no executor is installed
  // The transfer holds the task through shared_from_this, so the task must already be owned by a
  // shared_ptr.
  URLTransfer::start(shared_from_this(), std::move(plan), dispatch::executorPtr());
}

void NSURLSessionTask::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a running task can be suspended. The wake lets the worker notice the change and pause.
  if (state_ != NSURLSessionTaskState::NSURLSessionTaskStateRunning) return;
  state_ = NSURLSessionTaskState::NSURLSessionTaskStateSuspended;
  if (wake_) wake_();
}

void NSURLSessionTask::cancel() {
  bool completeNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second cancel, or a cancel after completion, does nothing.
    if (state_ == NSURLSessionTaskState::NSURLSessionTaskStateCompleted || cancelRequested_) return;
    cancelRequested_ = true;
    state_ = NSURLSessionTaskState::NSURLSessionTaskStateCanceling;
    if (wake_) wake_();
    // A task that never started has no worker to finish it, so the completion is produced here.
    // The Canceling state also makes any later resume() a no-op.
    if (!started_) {
      started_ = true;
      completeNow = true;
    }
  }
  changed_.notify_all();
  // Wakes the session's waiters, so that a task of this session held waiting there sees the
  // cancel.
  session_->wakeSlotWaiters();
  if (completeNow) {
    // Paired with the taskDidComplete at the end of deliverCompletion, as in resume().
    session_->taskDidStart();
    completeWithoutTransfer(NSURLErrorMake(NSURLErrorCancelled, request_.URL() ? request_.URL()->absoluteString() : ""));
  }
}

// Even failures found inside resume() or cancel() are reported later on the delegate queue, never
// from within the caller's call.
void NSURLSessionTask::completeWithoutTransfer(NSError error) {
  auto self = shared_from_this();
  Outcome outcome;
  outcome.error = std::move(error);
  session_->delegateQueue()->async([self, outcome = std::move(outcome)]() mutable {
    self->deliverCompletion(std::move(outcome));
  });
}

// Worker side.

bool NSURLSessionTask::wantsDataInMemory() const { return kind_ == Kind::Data && hasCompletionHandler_; }

// True on a cancel, or when URLTransfer reports it is shutting down.
bool NSURLSessionTask::stopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelRequested_ || URLTransfer::shuttingDown();
}

bool NSURLSessionTask::suspendRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == NSURLSessionTaskState::NSURLSessionTaskStateSuspended;
}

void NSURLSessionTask::setWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_ = std::move(wake);
}

// The response is stored first, so response() returns it even if the task stops right after.
bool NSURLSessionTask::transferDidReceiveResponse(dispatch::Executor& executor, NSURLResponsePtr response) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = response;
  }
  // Only data tasks without a completion handler ask the delegate. Others continue unless a stop
  // was requested.
  const bool asksDelegate = kind_ == Kind::Data && !hasCompletionHandler_;
  if (!asksDelegate) return !stopRequested();
  auto self = shared_from_this();
  post(executor, [self, response] { self->deliverResponse(response); });
  std::unique_lock<std::mutex> lock(mutex_);
  // In slices, so that a process exit is seen even while the delegate keeps the answer.
  while (!disposition_ && !cancelRequested_ && !URLTransfer::shuttingDown())
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  // The worker goes on only with Allow and no cancel or shutdown. Cancel, or no answer, stops it.
  return disposition_ == NSURLSessionResponseDisposition::NSURLSessionResponseAllow && !cancelRequested_ &&
         !URLTransfer::shuttingDown();
}

NSURLSessionTask::RedirectAnswer NSURLSessionTask::transferWillRedirect(dispatch::Executor& executor,
                                                                       NSURLResponsePtr response,
                                                                       NSURLRequest proposed) {
  RedirectAnswer answer;
  // Tasks with a completion handler, or sessions without a delegate, follow the proposed request
  // unless a stop was requested.
  if (hasCompletionHandler_ || !session_->delegate()) {
    answer.stop = stopRequested();
    if (!answer.stop) answer.request = std::move(proposed);
    return answer;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears any earlier answer, so that the wait below sees only the answer to this redirect.
    redirectAnswer_.reset();
  }
  auto self = shared_from_this();
  post(executor, [self, response = std::move(response), proposed = std::move(proposed)] {
    self->deliverRedirect(response, proposed);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  // In slices, so that a process exit is seen even while the delegate keeps the answer.
  while (!redirectAnswer_ && !cancelRequested_ && !URLTransfer::shuttingDown())
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  if (!redirectAnswer_ || cancelRequested_ || URLTransfer::shuttingDown()) {
    answer.stop = true;
    return answer;
  }
  // An empty request here means the redirect response itself becomes the response.
  answer.request = std::move(*redirectAnswer_);
  redirectAnswer_.reset();
  return answer;
}

void NSURLSessionTask::transferDidReceiveData(dispatch::Executor& executor, const char* bytes, size_t size) {
  bool postNow = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // In slices, so that a process exit is seen while the delegate queue is behind.
    while (pendingData_.size() >= kMaximumUndeliveredDataBytes && !cancelRequested_ && !URLTransfer::shuttingDown())
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    // After a cancel the bytes are dropped. During shutdown they are still kept.
    if (cancelRequested_) return;
    pendingData_.insert(pendingData_.end(), bytes, bytes + size);
    // Only one delivery is posted at a time. Chunks arriving before it runs join its buffer.
    if (!dataPosted_) postNow = dataPosted_ = true;
  }
  if (postNow) {
    auto self = shared_from_this();
    post(executor, [self] { self->deliverData(); });
  }
}

void NSURLSessionTask::transferDidWriteData(dispatch::Executor& executor, std::int64_t bytesWritten) {
  if (hasCompletionHandler_) return;  // the handler gets the file, the delegate nothing
  bool postNow = false;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingWritten_ += bytesWritten;
    // The first write always posts. After that a post waits for 256 KiB gathered or 50 ms since
    // the last post, and never while one is already posted.
    const bool due = !lastProgressPost_ || pendingWritten_ >= kProgressStep || now - *lastProgressPost_ >= kProgressInterval;
    if (!progressPosted_ && due) postNow = progressPosted_ = true;
  }
  if (postNow) {
    // Written outside the lock, because only the worker thread reads or writes it.
    lastProgressPost_ = now;
    auto self = shared_from_this();
    post(executor, [self] { self->deliverProgress(); });
  }
}

void NSURLSessionTask::transferDidFinish(dispatch::Executor& executor, Outcome outcome) {
  auto self = shared_from_this();
  bool flushProgress = false;
  {
    // What was written since the last progress is told before the completion.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCompletionHandler_ && pendingWritten_ > 0 && !progressPosted_) flushProgress = progressPosted_ = true;
  }
  // Both posts go to the same queue, so the leftover progress is heard before the completion.
  if (flushProgress) post(executor, [self] { self->deliverProgress(); });
  post(executor, [self, outcome = std::move(outcome)]() mutable { self->deliverCompletion(std::move(outcome)); });
}

// Delegate queue side.

void NSURLSessionTask::deliverResponse(const NSURLResponsePtr& response) {
  // A stopped task gives no answer, because the worker's wait also ends on the cancel or on
  // shutdown.
  if (stopRequested()) return;
  auto delegate = session_->delegate();
  std::weak_ptr<NSURLSessionTask> weakSelf = shared_from_this();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Only the first call counts. The weak pointer means a handler the delegate holds on to does not
  // keep the task alive.
  auto handler = [weakSelf, answered](NSURLSessionResponseDisposition disposition) {
    if (answered->exchange(true)) return;
    auto task = weakSelf.lock();
    if (!task) return;
    {
      std::lock_guard<std::mutex> lock(task->mutex_);
      task->disposition_ = disposition;
    }
    task->changed_.notify_all();
    // Cancel goes through cancel(), so the task completes with NSURLErrorCancelled.
    if (disposition == NSURLSessionResponseDisposition::NSURLSessionResponseCancel) task->cancel();
  };
  if (!delegate) {
    handler(NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
    return;
  }
  auto self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this());
  delegate->URLSessionDataTaskDidReceiveResponseCompletionHandler(session_, self, response, handler);
}

void NSURLSessionTask::deliverRedirect(const NSURLResponsePtr& response, const NSURLRequest& proposed) {
  std::weak_ptr<NSURLSessionTask> weakSelf = shared_from_this();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto handler = [weakSelf, answered](std::optional<NSURLRequest> request) {
    if (answered->exchange(true)) return;
    auto task = weakSelf.lock();
    if (!task) return;
    {
      std::lock_guard<std::mutex> lock(task->mutex_);
      task->redirectAnswer_ = std::move(request);
    }
    task->changed_.notify_all();
  };
  auto delegate = session_->delegate();
  // Without a delegate, or after a stop, the proposed request is taken as the answer so that the
  // worker's wait ends.
  if (stopRequested() || !delegate) {
    handler(proposed);
    return;
  }
  delegate->URLSessionTaskWillPerformHTTPRedirectionNewRequestCompletionHandler(session_, shared_from_this(), response,
                                                                                 proposed, handler);
}

void NSURLSessionTask::deliverData() {
  NSData data;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap takes every pending byte at once. dataPosted_ is cleared so the next chunk posts a
    // new delivery.
    data.swap(pendingData_);
    dataPosted_ = false;
    if (cancelRequested_ || state_ == NSURLSessionTaskState::NSURLSessionTaskStateCompleted) return;
  }
  // Wakes a worker that is waiting on the 1 MiB bound, now that the buffer is empty.
  changed_.notify_all();  // a transfer held back by the bound goes on
  auto delegate = session_->delegate();
  if (!delegate || data.empty()) return;
  auto self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this());
  delegate->URLSessionDataTaskDidReceiveData(session_, self, data);
}

void NSURLSessionTask::deliverProgress() {
  std::int64_t written = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written = pendingWritten_;
    pendingWritten_ = 0;
    progressPosted_ = false;
    if (cancelRequested_ || state_ == NSURLSessionTaskState::NSURLSessionTaskStateCompleted) return;
  }
  // Keeps the running total for the delegate. Deliveries of 300 KiB and then 100 KiB report 100
  // KiB written and 400 KiB in total.
  deliveredWritten_ += written;
  auto delegate = session_->delegate();
  if (!delegate || written == 0) return;
  auto self = std::static_pointer_cast<NSURLSessionDownloadTask>(shared_from_this());
  delegate->URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
      session_, self, written, deliveredWritten_, expected_.load());
}

void NSURLSessionTask::deliverCompletion(Outcome outcome) {
  NSURLResponsePtr response;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first completion is delivered. Any later one, such as the transfer's result after
    // an early cancel, is dropped.
    if (state_ == NSURLSessionTaskState::NSURLSessionTaskStateCompleted) return;
    // A requested cancel overrides any other outcome, success included, with NSURLErrorCancelled.
    if (cancelRequested_ && (!outcome.error || outcome.error->code != NSURLErrorCancelled))
      outcome.error = NSURLErrorMake(NSURLErrorCancelled, request_.URL() ? request_.URL()->absoluteString() : "");
    state_ = NSURLSessionTaskState::NSURLSessionTaskStateCompleted;
    error_ = outcome.error;
    response = response_;
    pendingData_.clear();
  }
  const std::optional<NSError>& error = outcome.error;
  auto delegate = session_->delegate();
  auto self = shared_from_this();
  if (kind_ == Kind::Data) {
    if (dataCompletion_) {
      // The handler is moved out before the call, so it is dropped once the call is done. It gets
      // data only when there is no error.
      auto handler = std::move(dataCompletion_);
      dataCompletion_ = nullptr;
      handler(error ? std::nullopt : std::optional<NSData>(std::move(outcome.data)), response, error);
    } else if (delegate) {
      delegate->URLSessionTaskDidCompleteWithError(session_, self, error);
    }
  } else {
    const bool hasFile = !outcome.location.empty();
    // A file URL is given only when a file was written and no error occurred.
    const bool delivered = hasFile && !error;
    if (downloadCompletion_) {
      auto handler = std::move(downloadCompletion_);
      downloadCompletion_ = nullptr;
      handler(delivered ? std::optional<NSURL>(NSURL::fileURLWithPath(outcome.location)) : std::nullopt, response,
              error);
    } else if (delegate && delivered) {
      delegate->URLSessionDownloadTaskDidFinishDownloadingToURL(
          session_, std::static_pointer_cast<NSURLSessionDownloadTask>(self), NSURL::fileURLWithPath(outcome.location));
    }
    // The temporary file lives only as long as the call that was given it.
    if (hasFile) {
      std::error_code ec;
      std::filesystem::remove(outcome.location, ec);
    }
    // Download tasks without a handler get their completion after the file call, whether or not a
    // file was delivered.
    if (delegate && !hasCompletionHandler_) delegate->URLSessionTaskDidCompleteWithError(session_, self, error);
  }
  // Runs for every completion delivered once, matching the taskDidStart made when the task began.
  session_->taskDidComplete();
}

}  // namespace foundation
