#include "platform/foundation/NSURLSession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using namespace foundation;
using namespace std::chrono_literals;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::LoopbackServer;

namespace {

std::string text(const NSData& data) { return std::string(data.begin(), data.end()); }

// A body whose bytes differ with their position, so that a misplaced range shows.
std::string patterned(size_t size) {
  std::string body(size, '\0');
  // Worked: i = 0 gives 'a' and i = 1 gives 'h'; the i / 251 term adds one every 251 bytes, so at
  // i = 251 the letter is 'q' where i * 7 alone would give 'p'.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return body;
}

size_t filesIn(const std::string& folder) {
  std::error_code ec;
  // A folder that doesn't exist counts as empty; the error_code overloads keep a missing or
  // unreadable folder from throwing, and the count stops at the first error.
  if (!std::filesystem::exists(folder, ec)) return 0;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++count;
  return count;
}

struct DataResult {
  bool done = false;
  std::optional<NSData> data;
  NSURLResponsePtr response;
  std::optional<NSError> error;
  bool onDelegateQueue = false;
  long status() const {
    auto http = asHTTPURLResponse(response);
    // Gives 0 when there is no response or it is not an HTTP response, as after a transport
    // failure.
    return http ? http->statusCode() : 0;
  }
};

// Records every delegate call, in order, and checks that it came on the delegate queue.
class RecordingDelegate : public NSURLSessionDelegate {
 public:
  // Set by delegateSession before the session exists, so note() can check every call against it.
  dispatch::QueuePtr queue;
  std::vector<std::string> events;
  std::vector<std::int64_t> written, totals, expectations;
  std::string finishedContents;
  std::string finishedPath;
  std::optional<NSError> completionError;
  bool completed = false;
  bool invalidated = false;
  bool backgroundEventsFinished = false;
  bool allOnQueue = true;
  NSData received;
  NSURLResponsePtr response;
  NSURLSessionResponseDisposition disposition = NSURLSessionResponseDisposition::NSURLSessionResponseAllow;
  std::function<void(const std::shared_ptr<NSURLSessionDownloadTask>&)> onFirstWrite;
  std::function<void(const std::shared_ptr<NSURLSessionDataTask>&)> onFirstData;

  void note(const std::string& event) {
    // allOnQueue turns false for good once any call arrives off the delegate queue, or if no queue
    // was set.
    allOnQueue = allOnQueue && queue && queue->isCurrent();
    events.push_back(event);
  }
  void URLSessionDidBecomeInvalidWithError(const Session&, const std::optional<NSError>&) override {
    note("invalid");
    invalidated = true;
  }
  void URLSessionDidFinishEventsForBackgroundURLSession(const Session&) override {
    note("background-finished");
    backgroundEventsFinished = true;
  }
  void URLSessionTaskDidCompleteWithError(const Session&, const std::shared_ptr<NSURLSessionTask>&,
                                          const std::optional<NSError>& error) override {
    note(error ? "complete " + std::to_string(error->code) : "complete ok");
    completionError = error;
    completed = true;
  }
  void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session&, const std::shared_ptr<NSURLSessionDataTask>&, const NSURLResponsePtr& r,
      std::function<void(NSURLSessionResponseDisposition)> completionHandler) override {
    note("response");
    response = r;
    completionHandler(disposition);
  }
  void URLSessionDataTaskDidReceiveData(const Session&, const std::shared_ptr<NSURLSessionDataTask>& task,
                                        const NSData& data) override {
    // Data callbacks in a row fold into one "data" event, so the expected event lists don't depend
    // on how the body was split into pieces.
    if (events.empty() || events.back() != "data") note("data");
    received.insert(received.end(), data.begin(), data.end());
    // std::exchange empties the hook before calling it, so it runs only once even if what it does
    // leads back into this method.
    if (onFirstData) std::exchange(onFirstData, nullptr)(task);
  }
  void URLSessionDownloadTaskDidWriteDataTotalBytesWrittenTotalBytesExpectedToWrite(
      const Session&, const std::shared_ptr<NSURLSessionDownloadTask>& task, std::int64_t bytesWritten,
      std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override {
    if (events.empty() || events.back() != "write") note("write");
    written.push_back(bytesWritten);
    totals.push_back(totalBytesWritten);
    expectations.push_back(totalBytesExpectedToWrite);
    // Same one-shot hook as for data, here fired on the first progress report.
    if (onFirstWrite) std::exchange(onFirstWrite, nullptr)(task);
  }
  void URLSessionDownloadTaskDidFinishDownloadingToURL(const Session&, const std::shared_ptr<NSURLSessionDownloadTask>&,
                                                       const NSURL& location) override {
    note("finish");
    finishedPath = location.path();
    // The file is read inside the callback because it is deleted once the callback returns.
    finishedContents = quorvi_testing::readFile(finishedPath);
  }
};

class NSURLSessionTest : public quorvi_testing::TestEnvironment {
 protected:
  NSURL url(const std::string& path) const { return *NSURL::URLWithString(server.url(path)); }

  std::shared_ptr<NSURLSession> delegateSession(const std::shared_ptr<RecordingDelegate>& delegate,
                                                NSURLSessionConfiguration configuration =
                                                    NSURLSessionConfiguration::defaultSessionConfiguration()) {
    delegate->queue = dispatch::Queue::serial("test delegate queue");
    return NSURLSession::sessionWithConfiguration(configuration, delegate, delegate->queue);
  }

  DataResult load(const NSURLRequest& request,
                  std::shared_ptr<NSURLSession> session = NSURLSession::sharedSession()) {
    DataResult result;
    auto queue = session->delegateQueue();
    // The handler captures result by reference; load waits below until the handler has run before
    // returning result.
    auto task = session->dataTaskWithRequest(
        request, [&result, queue](const std::optional<NSData>& data, const NSURLResponsePtr& response,
                                  const std::optional<NSError>& error) {
          result.data = data;
          result.response = response;
          result.error = error;
          result.onDelegateQueue = queue->isCurrent();
          result.done = true;
        });
    task->resume();
    EXPECT_TRUE(runUntil([&] { return result.done; }));
    // A task whose handler has run must already be in the Completed state.
    EXPECT_EQ(task->state(), NSURLSessionTaskState::NSURLSessionTaskStateCompleted);
    return result;
  }
  DataResult load(const std::string& path) { return load(NSURLRequest(url(path))); }

  std::string temporaryFolder() const { return DeviceHome::temporary(); }

  LoopbackServer server;
};

TEST_F(NSURLSessionTest, DataTaskDeliversBodyAndResponseAndSendsMergedHeaders) {
  server.serve("/hello", "hello there", "text/plain; charset=UTF-8");
  auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
  // Session headers are merged beneath the request's own: X-Token is set on both, in different
  // case, and the request's value must be the one sent.
  configuration.HTTPAdditionalHeaders = {{"X-Extra", "from-session"}, {"x-token", "session-value"}};
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  NSMutableURLRequest request(url("/hello?a=1"));
  request.setValueForHTTPHeaderField("secret-value-123", "X-Token");
  request.addValueForHTTPHeaderField("one", "X-List");
  // Two values added to one field under different case are sent as a single field, joined with ",
  // ".
  request.addValueForHTTPHeaderField("two", "x-list");

  DataResult result = load(request, session);

  ASSERT_FALSE(result.error) << result.error->localizedDescription();
  EXPECT_TRUE(result.onDelegateQueue);
  EXPECT_EQ(text(*result.data), "hello there");
  auto http = asHTTPURLResponse(result.response);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_EQ(http->MIMEType(), "text/plain");
  // The MIME type loses its parameters, the charset is given in lower case as "utf-8", and the
  // expected length is the 11 bytes of "hello there".
  EXPECT_EQ(http->textEncodingName(), "utf-8");
  EXPECT_EQ(http->expectedContentLength(), 11);
  EXPECT_EQ(http->URL().absoluteString(), server.url("/hello?a=1"));
  EXPECT_EQ(http->valueForHTTPHeaderField("content-type"), "text/plain; charset=UTF-8");

  auto seen = server.requestsFor("/hello");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "a=1");
  EXPECT_EQ(seen[0].header("X-Token"), "secret-value-123") << "the request's own field wins";
  EXPECT_EQ(seen[0].header("X-Extra"), "from-session");
  EXPECT_EQ(seen[0].header("X-List"), "one, two");
  // No log line may contain the request's header value.
  for (auto& line : logs->lines()) EXPECT_EQ(line.find("secret-value-123"), std::string::npos) << line;
}

TEST_F(NSURLSessionTest, MethodsAndBodiesReachTheServer) {
  server.serve("/echo", "answer");
  struct Case {
    std::string method, body;
    std::string expectedBody;  // what the client receives
  };
  // HEAD gets status 200 and an empty body although the server has a body for this path.
  for (const Case& c : std::vector<Case>{{"POST", "a=1&b=2", "answer"},
                                         {"PUT", "{\"k\":true}", "answer"},
                                         {"DELETE", "", "answer"},
                                         {"HEAD", "", ""}}) {
    SCOPED_TRACE(c.method);
    server.clearRequests();
    NSMutableURLRequest request(url("/echo"));
    request.setHTTPMethod(c.method);
    if (!c.body.empty()) request.setHTTPBody(c.body);
    DataResult result = load(request);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    EXPECT_EQ(result.status(), 200);
    EXPECT_EQ(text(*result.data), c.expectedBody);
    auto seen = server.requestsFor("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_FALSE(seen[0].header("Expect")) << "no 100-continue round trip";
  }
}

TEST_F(NSURLSessionTest, HttpErrorStatusIsAResponseNotAnError) {
  for (int status : {204, 304, 404, 500, 503}) {
    SCOPED_TRACE(status);
    std::string path = "/status/" + std::to_string(status);
    // 204 and 304 carry no body, so they are served empty.
    std::string body = status == 204 || status == 304 ? "" : "failure page " + std::to_string(status);
    server.respondWithStatus(path, status, body);
    DataResult result = load(path);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.status(), status);
    ASSERT_TRUE(result.data);
    EXPECT_EQ(text(*result.data), body);
  }
  // A download task hands over the error page as its file too.
  server.respondWithStatus("/missing", 404, "no such thing");
  std::optional<std::string> contents;
  long status = 0;
  bool done = false;
  auto task = NSURLSession::sharedSession()->downloadTaskWithURL(
      url("/missing"), [&](const std::optional<NSURL>& location, const NSURLResponsePtr& response,
                           const std::optional<NSError>& error) {
        EXPECT_FALSE(error);
        if (location) contents = quorvi_testing::readFile(location->path());
        status = asHTTPURLResponse(response)->statusCode();
        done = true;
      });
  task->resume();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(status, 404);
  EXPECT_EQ(contents, "no such thing");
}

TEST_F(NSURLSessionTest, DownloadTaskReportsProgressThenHandsOverATemporaryFile) {
  // 300 KiB sent in 64 KiB pieces 5 ms apart arrives in five pieces, enough for several progress
  // callbacks.
  const std::string body = patterned(300 * 1024);
  LoopbackResponse slow;
  slow.body = body;
  slow.pieceSize = 64 * 1024;
  slow.pieceInterval = 5ms;
  server.respond("/big.bin", slow);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  auto task = session->downloadTaskWithRequest(NSURLRequest(url("/big.bin")));
  EXPECT_EQ(task->state(), NSURLSessionTaskState::NSURLSessionTaskStateSuspended) << "tasks start suspended";
  EXPECT_EQ(task->originalRequest().URL()->absoluteString(), server.url("/big.bin"));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return delegate->completed; }));

  ASSERT_FALSE(delegate->completionError);
  EXPECT_TRUE(delegate->allOnQueue);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"write", "finish", "complete ok"}));
  // Each totalBytesWritten must equal the running sum of bytesWritten and must grow at every call,
  // and every expected total must be the full body size.
  std::int64_t sum = 0, previous = 0;
  for (size_t i = 0; i < delegate->written.size(); ++i) {
    sum += delegate->written[i];
    EXPECT_EQ(delegate->totals[i], sum);
    EXPECT_GT(delegate->totals[i], previous);
    previous = delegate->totals[i];
    EXPECT_EQ(delegate->expectations[i], static_cast<std::int64_t>(body.size()));
  }
  EXPECT_EQ(sum, static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(delegate->finishedContents, body);
  // The file sits directly in the device's temporary folder.
  EXPECT_EQ(std::filesystem::path(delegate->finishedPath).parent_path(), std::filesystem::path(temporaryFolder()));
  EXPECT_FALSE(std::filesystem::exists(delegate->finishedPath)) << "deleted once the callback returned";
  EXPECT_EQ(task->countOfBytesReceived(), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(task->countOfBytesExpectedToReceive(), static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(task->state(), NSURLSessionTaskState::NSURLSessionTaskStateCompleted);
  EXPECT_EQ(asHTTPURLResponse(task->response())->statusCode(), 200);
}

TEST_F(NSURLSessionTest, DownloadCompletionHandlerGetsTheFileAndTheDelegateNothing) {
  server.serve("/file.txt", "file body");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  std::string path, contents;
  bool done = false;
  // When a completion handler is given, the file goes to the handler and the delegate gets no call
  // at all; the file is removed once the handler returns.
  session
      ->downloadTaskWithURL(url("/file.txt"),
                            [&](const std::optional<NSURL>& location, const NSURLResponsePtr&,
                                const std::optional<NSError>& error) {
                              EXPECT_FALSE(error);
                              ASSERT_TRUE(location);
                              path = location->path();
                              contents = quorvi_testing::readFile(path);
                              done = true;
                            })
      ->resume();
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(contents, "file body");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(delegate->events.empty());
}

TEST_F(NSURLSessionTest, RangeHeaderGetsPartialContent) {
  const std::string body = patterned(100);
  server.serve("/media", body);
  struct Case {
    std::string range;
    long status;
    std::string contentRange, expected;
  };
  for (const Case& c : std::vector<Case>{{"bytes=10-19", 206, "bytes 10-19/100", body.substr(10, 10)},
                                         {"bytes=90-", 206, "bytes 90-99/100", body.substr(90)},
                                         {"bytes=95-500", 206, "bytes 95-99/100", body.substr(95)},
                                         {"bytes=-5", 206, "bytes 95-99/100", body.substr(95)},
                                         {"bytes=200-300", 416, "bytes */100", ""}}) {
    SCOPED_TRACE(c.range);
    server.clearRequests();
    NSMutableURLRequest request(url("/media"));
    request.setValueForHTTPHeaderField(c.range, "Range");
    DataResult result = load(request);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(text(*result.data), c.expected);
    auto http = asHTTPURLResponse(result.response);
    EXPECT_EQ(http->valueForHTTPHeaderField("Content-Range").value_or(""), c.contentRange);
    // After clearRequests only this request is on record, and its Range header must reach the
    // server unchanged.
    EXPECT_EQ(server.requests().at(0).header("Range"), c.range);
  }
}

TEST_F(NSURLSessionTest, RedirectsFollowOnlyToHttpAndAtMostTenTimes) {
  server.serve("/final", "arrived");
  // "/hop2" is a relative Location that must resolve against the server; hop2 then redirects by
  // full URL.
  server.redirect("/hop1", "/hop2", 301);
  server.redirect("/hop2", server.url("/final"), 302);
  server.redirect("/to-ftp", "ftp://127.0.0.1/secret");
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/loop", "/loop", 307);
  // chain0 through chain10 is exactly ten redirects, the most that is followed.
  for (int i = 0; i < 10; ++i) server.redirect("/chain" + std::to_string(i), "/chain" + std::to_string(i + 1));
  server.serve("/chain10", "ten hops");

  DataResult followed = load("/hop1");
  ASSERT_FALSE(followed.error);
  EXPECT_EQ(text(*followed.data), "arrived");
  EXPECT_EQ(asHTTPURLResponse(followed.response)->URL().absoluteString(), server.url("/final"));
  EXPECT_EQ(server.requestsFor("/final").size(), 1u);

  DataResult tenHops = load("/chain0");
  ASSERT_FALSE(tenHops.error);
  EXPECT_EQ(text(*tenHops.data), "ten hops");

  // A redirect to any other scheme fails with UnsupportedURL and hands over no data.
  for (const char* path : {"/to-ftp", "/to-file"}) {
    SCOPED_TRACE(path);
    DataResult refused = load(path);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, NSURLErrorDomain);
    EXPECT_EQ(refused.error->code, NSURLErrorUnsupportedURL);
    EXPECT_FALSE(refused.data);
  }

  DataResult looping = load("/loop");
  ASSERT_TRUE(looping.error);
  EXPECT_EQ(looping.error->code, NSURLErrorHTTPTooManyRedirects);
  EXPECT_EQ(server.requestsFor("/loop").size(), 11u) << "the first request and ten redirects";
}

TEST_F(NSURLSessionTest, OnlyHttpAndHttpsUrlsLoad) {
  struct Case {
    std::optional<std::string> url;
    long long code;
  };
  const std::string loopback = "127.0.0.1:" + std::to_string(server.port());
  for (const Case& c : std::vector<Case>{{"ftp://" + loopback + "/x", NSURLErrorUnsupportedURL},
                                         {"file:///etc/hosts", NSURLErrorUnsupportedURL},
                                         {"gopher://" + loopback + "/", NSURLErrorUnsupportedURL},
                                         {"/relative/path", NSURLErrorUnsupportedURL},
                                         {std::nullopt, NSURLErrorUnsupportedURL},
                                         {"http:///no-host", NSURLErrorBadURL}}) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    NSURLRequest request(c.url ? NSURL::URLWithString(*c.url) : std::nullopt);
    DataResult result = load(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, NSURLErrorDomain);
    EXPECT_EQ(result.error->code, c.code);
    EXPECT_FALSE(result.response);
  }
  // None of these may reach the server, not even the ftp and gopher URLs aimed at its port.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NSURLSessionTest, TransportFailuresMapToUrlErrors) {
  // A port that is bound but not listening refuses connections, and stays ours meanwhile.
  int reserved = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(reserved, 0);
  // The zeroed address leaves port 0, so bind takes a free port, and getsockname reads back which
  // one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int closedPort = ntohs(address.sin_port);
  DataResult refused = load(NSURLRequest(NSURL::URLWithString("http://127.0.0.1:" + std::to_string(closedPort) + "/")));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, NSURLErrorCannotConnectToHost);
  // The failing URL appears in userInfo exactly as it was requested.
  EXPECT_EQ(refused.error->userInfo[NSURLErrorFailingURLStringErrorKey],
            "http://127.0.0.1:" + std::to_string(closedPort) + "/");
  ::close(reserved);

  // Certificates are always checked: a self-signed server is refused.
  LoopbackServer tls(LoopbackServer::Options{true});
  tls.serve("/secure", "secret");
  // The TLS server's certificate is self-signed, so the transfer fails with no data.
  DataResult untrusted = load(NSURLRequest(*NSURL::URLWithString(tls.url("/secure"))));
  ASSERT_TRUE(untrusted.error);
  EXPECT_EQ(untrusted.error->code, NSURLErrorServerCertificateUntrusted);
  EXPECT_FALSE(untrusted.data);
}

// Short real time-outs are transport settings here, not measurements.
TEST_F(NSURLSessionTest, StalledServersTimeOut) {
  server.stall("/silent");
  LoopbackResponse stallsMidBody;
  stallsMidBody.body = patterned(1000);
  stallsMidBody.stallAfter = 100;
  stallsMidBody.stallFor = 10s;
  server.respond("/half", stallsMidBody);
  LoopbackResponse trickle;
  trickle.body = patterned(200);
  trickle.pieceSize = 1;
  trickle.pieceInterval = 20ms;
  server.respond("/trickle", trickle);

  // No answer at all within the request's interval.
  NSMutableURLRequest silent(url("/silent"));
  // 0.3 s with no answer at all is enough to time out.
  silent.setTimeoutInterval(0.3);
  DataResult quiet = load(silent);
  ASSERT_TRUE(quiet.error);
  EXPECT_EQ(quiet.error->code, NSURLErrorTimedOut);

  // The configuration's interval applies when it is the tighter one; a download
  // that times out mid-body leaves no file behind.
  auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
  // /half sends 100 bytes and then stalls for 10 s, so the 1 s limit fires mid-body, after the
  // headers.
  configuration.timeoutIntervalForRequest = 1.0;
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  std::optional<NSError> downloadError;
  bool done = false;
  session
      ->downloadTaskWithURL(url("/half"),
                            [&](const std::optional<NSURL>& location, const NSURLResponsePtr& response,
                                const std::optional<NSError>& error) {
                              EXPECT_FALSE(location);
                              EXPECT_TRUE(response) << "the headers had arrived";
                              downloadError = error;
                              done = true;
                            })
      ->resume();
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_TRUE(downloadError);
  EXPECT_EQ(downloadError->code, NSURLErrorTimedOut);
  // Counted after the handler has run: the partial download left nothing in the temporary folder.
  EXPECT_EQ(filesIn(temporaryFolder()), 0u);

  // Never idle, but slower than the whole-resource limit.
  auto patient = NSURLSessionConfiguration::defaultSessionConfiguration();
  // Worked: 200 bytes sent one every 20 ms take about 4 s, so the transfer never sits idle for
  // long, yet it passes the 0.3 s limit for the whole resource.
  patient.timeoutIntervalForResource = 0.3;
  DataResult slow = load(NSURLRequest(url("/trickle")), NSURLSession::sessionWithConfiguration(patient));
  ASSERT_TRUE(slow.error);
  EXPECT_EQ(slow.error->code, NSURLErrorTimedOut);
}

TEST_F(NSURLSessionTest, CancelEndsTheTaskWithCancelledAndDeliversNothingMore) {
  LoopbackResponse stallsMidBody;
  stallsMidBody.body = patterned(1000);
  stallsMidBody.stallAfter = 100;
  stallsMidBody.stallFor = 10s;
  server.respond("/half", stallsMidBody);
  server.serve("/quick", "quick");

  // Cancelled from its first progress callback while the server stalls.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  // The hook cancels inside the first progress callback, while the server is stalled after 100
  // bytes.
  delegate->onFirstWrite = [](const std::shared_ptr<NSURLSessionDownloadTask>& task) { task->cancel(); };
  auto running = session->downloadTaskWithURL(url("/half"));
  running->resume();
  ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
  // After the cancel there are no more write or finish events, only the completion with code -999.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"write", "complete -999"}));
  EXPECT_EQ(delegate->completionError->domain, NSURLErrorDomain);
  EXPECT_EQ(running->error()->code, NSURLErrorCancelled);
  EXPECT_EQ(running->state(), NSURLSessionTaskState::NSURLSessionTaskStateCompleted);
  EXPECT_EQ(filesIn(temporaryFolder()), 0u);

  // Cancelled before it ever started: it completes without touching the network.
  delegate->events.clear();
  delegate->completed = false;
  auto never = session->dataTaskWithRequest(NSURLRequest(url("/quick")));
  never->cancel();
  // Cancelling a task that was never resumed sets Canceling at once; the completion follows later
  // on the delegate queue.
  EXPECT_EQ(never->state(), NSURLSessionTaskState::NSURLSessionTaskStateCanceling);
  ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete -999"}));
  // Resuming a task that was already cancelled sends nothing to the server.
  never->resume();
  runUntilIdle();
  EXPECT_TRUE(server.requestsFor("/quick").empty());

  // Cancelling a completed task changes nothing.
  bool completed = false;
  auto finished = NSURLSession::sharedSession()->dataTaskWithURL(
      url("/quick"), [&](const std::optional<NSData>&, const NSURLResponsePtr&, const std::optional<NSError>&) {
        completed = true;
      });
  finished->resume();
  ASSERT_TRUE(runUntil([&] { return completed; }));
  // The task has completed without error, and a later cancel leaves its state and error as they
  // were.
  finished->cancel();
  EXPECT_EQ(finished->state(), NSURLSessionTaskState::NSURLSessionTaskStateCompleted);
  EXPECT_FALSE(finished->error());
}

TEST_F(NSURLSessionTest, ByteCapRefusesLargerBodies) {
  const std::string body = patterned(5000);
  server.serve("/sized", body);
  LoopbackResponse chunked;
  chunked.body = body;
  chunked.chunked = true;
  server.respond("/chunked", chunked);
  struct Case {
    std::string path;
    std::optional<std::int64_t> sessionCap, requestCap;
    bool fails;
  };
  // The tighter cap wins and a body exactly at the cap is accepted: 5000 bytes fail at 4999 and
  // pass at 5000, whether the cap comes from the session or the request; the chunked body, sent
  // with no length up front, is held to the same cap.
  for (const Case& c : std::vector<Case>{{"/sized", 4999, std::nullopt, true},
                                         {"/chunked", std::nullopt, 4999, true},
                                         {"/chunked", 100000, 1000, true},
                                         {"/sized", 1000, 100000, true},
                                         {"/sized", 5000, std::nullopt, false},
                                         {"/chunked", std::nullopt, 5000, false}}) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.sessionCap.value_or(-1)) + " " +
                 std::to_string(c.requestCap.value_or(-1)));
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration.maximumContentLength = c.sessionCap;
    NSMutableURLRequest request(url(c.path));
    request.setMaximumContentLength(c.requestCap);
    DataResult result = load(request, NSURLSession::sessionWithConfiguration(configuration));
    if (c.fails) {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->code, NSURLErrorDataLengthExceedsMaximum);
      EXPECT_FALSE(result.data);
    } else {
      ASSERT_FALSE(result.error) << result.error->localizedDescription();
      EXPECT_EQ(text(*result.data), body);
    }
  }
}

TEST_F(NSURLSessionTest, DataDelegateHearsResponseDataAndCompletionInOrderOnItsQueue) {
  const std::string body = patterned(200 * 1024);
  server.serve("/stream", body);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  auto task = session->dataTaskWithRequest(NSURLRequest(url("/stream")));
  task->resume();
  ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
  EXPECT_TRUE(delegate->allOnQueue);
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"response", "data", "complete ok"}));
  EXPECT_EQ(text(delegate->received), body);
  EXPECT_EQ(asHTTPURLResponse(delegate->response)->statusCode(), 200);

  // Refusing the response ends the task before any data.
  auto refusing = std::make_shared<RecordingDelegate>();
  // NSURLSessionResponseCancel ends the task at the response, before any data is delivered.
  refusing->disposition = NSURLSessionResponseDisposition::NSURLSessionResponseCancel;
  auto refusingSession = delegateSession(refusing);
  refusingSession->dataTaskWithRequest(NSURLRequest(url("/stream")))->resume();
  ASSERT_TRUE(runUntil([&] { return refusing->completed; }));
  EXPECT_EQ(refusing->events, (std::vector<std::string>{"response", "complete -999"}));
  EXPECT_TRUE(refusing->received.empty());
}

TEST_F(NSURLSessionTest, SuspendedTaskResumesAndFinishesItsBody) {
  const std::string body = patterned(64 * 1024);
  // The rest of the body waits until the test has seen the task suspended.
  LoopbackResponse pieces;
  pieces.body = body;
  // The server sends 8 KiB and then holds the rest back behind the "rest" gate.
  pieces.stallAfter = 8 * 1024;
  pieces.stallFor = 10s;
  pieces.gate = "rest";
  server.respond("/pieces", pieces);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  delegate->onFirstWrite = [](const std::shared_ptr<NSURLSessionDownloadTask>& task) { task->suspend(); };
  auto task = session->downloadTaskWithURL(url("/pieces"));
  task->resume();
  // The first progress callback has suspended the task, and a suspended task still counts in
  // getAllTasks.
  ASSERT_TRUE(runUntil([&] { return !delegate->written.empty(); }));
  EXPECT_EQ(task->state(), NSURLSessionTaskState::NSURLSessionTaskStateSuspended);
  EXPECT_EQ(session->getAllTasks().size(), 1u);
  // The gate opens before resume, so the rest of the body is ready once the task reads again.
  server.openGate("rest");
  task->resume();
  ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
  EXPECT_FALSE(delegate->completionError);
  EXPECT_EQ(delegate->finishedContents, body);
}

TEST_F(NSURLSessionTest, ConnectionsPerHostAreLimited) {
  std::atomic<int> inFlight{0}, most{0};
  // The handler runs on the server's own threads, so the counters are atomic; the compare_exchange
  // loop raises most to the highest count seen, retrying whenever another thread changed it in
  // between.
  server.handle("/busy", [&](const quorvi_testing::RecordedRequest&) {
    int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Each request stays in flight for 50 ms, long enough for all three to overlap if the session
    // let them.
    server.pause(50ms);
    --inFlight;
    LoopbackResponse response;
    response.body = "done";
    return response;
  });
  auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
  configuration.HTTPMaximumConnectionsPerHost = 1;
  auto session = NSURLSession::sessionWithConfiguration(configuration);
  int finished = 0;
  for (int i = 0; i < 3; ++i)
    session
        ->dataTaskWithURL(url("/busy"),
                          [&](const std::optional<NSData>& data, const NSURLResponsePtr&,
                              const std::optional<NSError>& error) {
                            EXPECT_FALSE(error);
                            EXPECT_EQ(text(*data), "done");
                            ++finished;
                          })
        ->resume();
  ASSERT_TRUE(runUntil([&] { return finished == 3; }));
  // With one connection per host, the three requests were served one at a time.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(server.requestsFor("/busy").size(), 3u);
}

TEST_F(NSURLSessionTest, InvalidateAndCancelEndsEveryTaskThenTheSession) {
  server.stall("/silent");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = delegateSession(delegate);
  auto running = session->dataTaskWithRequest(NSURLRequest(url("/silent")));
  // This download is never resumed, yet invalidateAndCancel ends it too.
  auto suspended = session->downloadTaskWithRequest(NSURLRequest(url("/silent")));
  running->resume();
  EXPECT_EQ(session->getAllTasks().size(), 2u);
  std::vector<std::shared_ptr<NSURLSessionTask>> listed;
  // The listing is delivered through the loop, so runUntilIdle must run before it is read.
  session->getAllTasksWithCompletionHandler([&](const auto& tasks) { listed = tasks; });
  runUntilIdle();
  EXPECT_EQ(listed.size(), 2u);

  session->invalidateAndCancel();
  ASSERT_TRUE(runUntil([&] { return delegate->invalidated; }));
  // Both tasks complete cancelled before the session reports itself invalid.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"complete -999", "complete -999", "invalid"}));
  EXPECT_TRUE(session->getAllTasks().empty());
  EXPECT_FALSE(session->delegate()) << "an invalidated session lets its delegate go";

  // Tasks made afterwards fail at once.
  std::optional<NSError> late;
  bool done = false;
  session
      ->dataTaskWithURL(url("/silent"), [&](const std::optional<NSData>&, const NSURLResponsePtr&,
                                            const std::optional<NSError>& error) {
        late = error;
        done = true;
      })
      ->resume();
  ASSERT_TRUE(runUntil([&] { return done; }));
  // A task made on an invalidated session fails with the cancelled code.
  EXPECT_EQ(late->code, NSURLErrorCancelled);
}

TEST_F(NSURLSessionTest, BackgroundSessionsAreFoundByIdentifierUntilInvalidated) {
  server.serve("/chunk", "chunk data");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto configuration = NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("job-7");
  EXPECT_EQ(configuration.identifier(), "job-7");
  // A default configuration carries no identifier.
  EXPECT_FALSE(NSURLSessionConfiguration::defaultSessionConfiguration().identifier());
  auto session = delegateSession(delegate, configuration);
  // The session is registered under its identifier, and the lookup returns the same object.
  EXPECT_EQ(NSURLSession::backgroundSessionWithIdentifier("job-7"), session);
  EXPECT_FALSE(NSURLSession::backgroundSessionWithIdentifier("job-8"));
  // An unknown identifier has no session, so there are no events to handle.
  EXPECT_FALSE(NSURLSession::handleEventsForBackgroundURLSession("job-8"));

  // A wake-up while the chunk runs is answered once its events are delivered.
  session->downloadTaskWithURL(url("/chunk"))->resume();
  // The call returns true at once; background-finished comes only after the task's own events.
  EXPECT_TRUE(NSURLSession::handleEventsForBackgroundURLSession("job-7"));
  ASSERT_TRUE(runUntil([&] { return delegate->backgroundEventsFinished; }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"write", "finish", "complete ok", "background-finished"}));
  EXPECT_EQ(delegate->finishedContents, "chunk data");

  session->finishTasksAndInvalidate();
  ASSERT_TRUE(runUntil([&] { return delegate->invalidated; }));
  // finishTasksAndInvalidate takes the session out of the registry.
  EXPECT_FALSE(NSURLSession::backgroundSessionWithIdentifier("job-7"));

  // Listed in the order they were made, not by name.
  for (const char* name : {"c", "a", "b"})
    NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(name));
  // These three sessions are never invalidated; only simulateNewProcess clears them from the
  // registry.
  EXPECT_EQ(NSURLSession::backgroundSessionIdentifiers(), (std::vector<std::string>{"c", "a", "b"}));
  simulateNewProcess();
  EXPECT_TRUE(NSURLSession::backgroundSessionIdentifiers().empty());
}

TEST_F(NSURLSessionTest, BackgroundSessionsShareAnOpenConnectionOtherSessionsOpenTheirOwn) {
  server.serve("/piece", "piece");
  LoopbackResponse stalls;
  stalls.body = patterned(1000);
  stalls.stallAfter = 100;
  stalls.stallFor = 10s;
  server.respond("/slow", stalls);
  // One download in a session of its own, then the session goes; with `cancel`, the
  // download is cancelled at its first bytes.
  auto fetch = [&](NSURLSessionConfiguration configuration, const std::string& path, bool cancel = false) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = delegateSession(delegate, configuration);
    if (cancel) delegate->onFirstWrite = [](const std::shared_ptr<NSURLSessionDownloadTask>& task) { task->cancel(); };
    session->downloadTaskWithURL(url(path))->resume();
    ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
    EXPECT_EQ(delegate->completionError.has_value(), cancel) << path;
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(runUntil([&] { return delegate->invalidated; }));
  };
  auto background = [](const std::string& identifier) {
    return NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(identifier);
  };
  // remotePort is the client's source port as the server saw it, so two requests with the same
  // port came over one connection.
  auto port = [&](const std::string& path, size_t index) { return server.requestsFor(path).at(index).remotePort; };

  fetch(background("first"), "/piece");
  fetch(background("second"), "/piece");
  EXPECT_EQ(port("/piece", 1), port("/piece", 0)) << "background sessions share the system's connections";
  // A cancelled transfer's connection is not kept: the next one opens a new one.
  fetch(background("third"), "/slow", true);
  // The third session's stalled download reused the shared connection; once it is cancelled, the
  // fourth gets a new port.
  EXPECT_EQ(port("/slow", 0), port("/piece", 1));
  fetch(background("fourth"), "/piece");
  EXPECT_NE(port("/piece", 2), port("/slow", 0));
  // Other sessions keep their connections to themselves.
  fetch(NSURLSessionConfiguration::defaultSessionConfiguration(), "/piece");
  fetch(NSURLSessionConfiguration::defaultSessionConfiguration(), "/piece");
  // Each default session opens a connection of its own, even for back-to-back fetches.
  EXPECT_NE(port("/piece", 3), port("/piece", 2));
  EXPECT_NE(port("/piece", 4), port("/piece", 3));
}

TEST_F(NSURLSessionTest, SemaphoreWaitBlocksForTheTransferWithoutMovingTheClock) {
  server.serve("/sync", "synchronous");
  std::optional<NSData> data;
  dispatch::Semaphore done;
  NSURLSession::sharedSession()
      ->dataTaskWithURL(url("/sync"),
                        [&](const std::optional<NSData>& body, const NSURLResponsePtr&, const std::optional<NSError>&) {
                          data = body;
                          done.signal();
                        })
      ->resume();
  const auto before = dispatch::Clock::monotonic();
  // Blocks until the handler calls signal.
  done.wait();  // unbounded: must not give up while the transfer runs
  // The dispatch clock reads the same after the wait as before, although real time passed during
  // the transfer.
  EXPECT_EQ(dispatch::Clock::monotonic(), before);
  ASSERT_TRUE(data);
  EXPECT_EQ(text(*data), "synchronous");
}

TEST_F(NSURLSessionTest, HeaderFieldsThatCouldSplitTheRequestAreNotSent) {
  server.serve("/plain", "ok");
  NSMutableURLRequest request(url("/plain"));
  // A value containing CR LF would begin a new header line; that whole field is left out, while
  // the valid one is still sent.
  request.setValueForHTTPHeaderField("a\r\nInjected: yes", "X-Bad");
  request.setValueForHTTPHeaderField("fine", "X-Good");
  DataResult result = load(request);
  ASSERT_FALSE(result.error);
  auto seen = server.requestsFor("/plain").at(0);
  EXPECT_FALSE(seen.header("X-Bad"));
  EXPECT_FALSE(seen.header("Injected"));
  EXPECT_EQ(seen.header("X-Good"), "fine");
  // The log names the field that was dropped but must not contain its value.
  EXPECT_TRUE(logs->contains("X-Bad"));
  EXPECT_FALSE(logs->contains("Injected"));
}

}  // namespace
