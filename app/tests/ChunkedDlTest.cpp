// "ChunkedDl" against a real range server on 127.0.0.1: the range is a query
// parameter ("&range=start-end", inclusive, clamped to the end of the file).
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <regex>

#include "app/ChunkedDl.h"
#include "app/ChunkedDlHandler.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/testing/LoopbackServer.h"
#include "runtime/FileSystemModule.h"

namespace {

namespace fs = std::filesystem;
using app_testing::Value;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::RecordedRequest;

// The fixed seed makes every run serve the same bytes. Each byte is the low eight bits of one
// mt19937 draw.
std::string randomBytes(size_t size) {
  std::mt19937 random(1234);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// The range of a query ("...&range=a-b"), when it has one.
std::optional<std::pair<long long, long long>> rangeOf(const std::string& query) {
  // A range matches only as the last parameter of the query, after its start or an '&'. Both ends
  // must be digits, so a query like "range=-5-10" or "range=a-b" gives no range.
  static const std::regex pattern("(^|&)range=([0-9]+)-([0-9]+)$");
  std::smatch match;
  if (!std::regex_search(query, match, pattern)) return std::nullopt;
  return std::make_pair(std::stoll(match[2]), std::stoll(match[3]));
}

// Without a range it answers with the whole file and the default status. A range is inclusive, and
// its end is clamped to the last byte: for 250 bytes, "201-250" yields bytes 201 to 249, which is
// 49 bytes, with status 206. A start past the clamped end yields 400 with no body.
LoopbackResponse serveRange(const std::string& data, const RecordedRequest& request) {
  LoopbackResponse response;
  auto range = rangeOf(request.query);
  if (!range) {
    response.body = data;
    return response;
  }
  long long size = static_cast<long long>(data.size());
  long long end = std::min(range->second, size - 1);
  if (range->first > end) {
    response.status = 400;
    return response;
  }
  response.status = 206;
  response.body = data.substr(static_cast<size_t>(range->first), static_cast<size_t>(end - range->first + 1));
  return response;
}

class ChunkedDlTest : public app_testing::AppTest {
 protected:
  ChunkedDlTest() {
    // This runs on the server's thread, hence the lock around currentJob, sessionIds and faults.
    server.handle("/media", [this](const RecordedRequest& request) {
      std::lock_guard<std::mutex> lock(mutex);
      // The session that serves the chunk is recorded before its request goes out.
      if (auto uuid = ChunkedDlHandler::getUuidForJobId(currentJob)) sessionIds.push_back(*uuid);
      // The fault hook sees the response serveRange built and may change its status, body, headers
      // or stalling.
      auto response = serveRange(data, request);
      if (faults) faults(request, response);
      return response;
    });
    // The folders of an installed app's home (Application Support as the app made it).
    for (const std::string& folder : {documents(), foundation::DeviceHome::applicationSupport(),
                                      foundation::DeviceHome::caches(), foundation::DeviceHome::temporary()})
      fs::create_directories(folder);
    // The app launches only after its home folders exist.
    EXPECT_EQ(launch("17.0"), 0);
  }

  std::string documents() const {
    return foundation::NSSearchPathForDirectoriesInDomains(foundation::NSSearchPathDirectory::NSDocumentDirectory,
                                                           foundation::NSSearchPathDomainMask::NSUserDomainMask, true);
  }
  // Options for the 250-byte file at a loopback URL that already carries a query (token=abc),
  // which is why ranges appear as "&range=". Keys in extra add to these entries or overwrite them.
  Value options(long long jobId, const std::string& file, Value extra = Value::object()) {
    Value o = {{"jobId", jobId},
               {"url", server.url("/media?token=abc")},
               {"toFile", file},
               {"contentLength", static_cast<long long>(data.size())}};
    for (auto& [key, value] : extra.items()) o[key] = value;
    return o;
  }

  using Pending = std::shared_ptr<std::optional<runtime::Settlement>>;
  // The shared optional is filled when the promise settles, so the caller can wait on it after
  // this returns. Dispatch itself must succeed synchronously.
  Pending call(const std::string& method, const Value& args) {
    auto result = std::make_shared<std::optional<runtime::Settlement>>();
    auto dispatched = bridge()->callMethod("ChunkedDl", method, args, {},
                                           runtime::Promise([result](runtime::Settlement s) { *result = s; }));
    EXPECT_EQ(dispatched, runtime::Bridge::CallResult::Dispatched);
    return result;
  }
  // The job id is recorded before the call so the server handler can look up that job's session.
  // Options without an integer jobId leave currentJob as it was.
  Pending download(const Value& o) {
    if (o.is_object() && o.contains("jobId") && o["jobId"].is_number_integer()) {
      std::lock_guard<std::mutex> lock(mutex);
      currentJob = o["jobId"].get<long long>();
    }
    return call("download", Value::array({o}));
  }
  // Runs the loop until the promise settles. If that never happens the test fails and a default
  // Settlement is returned.
  runtime::Settlement settle(const Pending& pending) {
    EXPECT_TRUE(runUntil([&] { return pending->has_value(); }));
    return pending->value_or(runtime::Settlement{});
  }
  runtime::Settlement stop(long long jobId) { return settle(call("stopDownload", Value::array({jobId}))); }
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (auto& request : server.requestsFor("/media")) out.push_back(request.query);
    return out;
  }
  // Returns a copy taken under the lock, since the server thread may still append to the list.
  std::vector<std::string> recordedSessions() {
    std::lock_guard<std::mutex> lock(mutex);
    return sessionIds;
  }
  // The task of the job's current chunk, once the server has its request.
  std::shared_ptr<foundation::NSURLSessionTask> currentTask(long long jobId) {
    std::shared_ptr<foundation::NSURLSessionTask> task;
    // Polls until the job's background session has a task that has already received bytes. The
    // session's first task is taken to be the chunk in flight.
    EXPECT_TRUE(runUntil([&] {
      auto uuid = ChunkedDlHandler::getUuidForJobId(jobId);
      auto session = uuid ? foundation::NSURLSession::backgroundSessionWithIdentifier(*uuid) : nullptr;
      auto tasks = session ? session->getAllTasks() : std::vector<std::shared_ptr<foundation::NSURLSessionTask>>{};
      task = tasks.empty() ? nullptr : tasks.front();
      return task && server.requestCount() > 0 && task->countOfBytesReceived() > 0;
    }));
    return task;
  }

  // With a chunk size of 100, these 250 bytes split into the ranges 0-100, 101-200 and 201-250.
  std::string data = randomBytes(250);
  std::mutex mutex;
  long long currentJob = 0;
  std::vector<std::string> sessionIds;
  std::function<void(const RecordedRequest&, LoopbackResponse&)> faults;  // under `mutex`
  // A fault hook swaps this to false, so only the first request after it is set stalls.
  std::atomic<bool> stallNext{false};
  // Last, so that it stops (and its handlers end) before what they use is destroyed.
  quorvi_testing::LoopbackServer server;

  // The hook is replaced under the lock, so a request in flight on the server thread never runs a
  // half-assigned function.
  void setFaults(std::function<void(const RecordedRequest&, LoopbackResponse&)> f) {
    std::lock_guard<std::mutex> lock(mutex);
    faults = std::move(f);
  }
};

TEST_F(ChunkedDlTest, DownloadsInRangedChunksEachOnANewSession) {
  std::string file = documents() + "/song.mp3";
  auto pending = download(options(7, file, {{"chunkSize", 100},
                                            {"headers", {{"Authorization", "Bearer secret-token"}, {"X-Client", "quorvi"}}},
                                            {"background", true}}));
  auto result = settle(pending);
  ASSERT_TRUE(result.fulfilled) << result.rejection.message;
  // The result reports status 200 and all 250 bytes, although each chunk arrived as 206.
  EXPECT_EQ(result.value, (Value{{"jobId", 7}, {"statusCode", 200}, {"bytesWritten", 250}}));
  // Ranges are inclusive and the first one ends at chunkSize, so 0-100 is 101 bytes. Each later
  // range starts just after the previous end and spans chunkSize more. The last asks for 250,
  // which the server clamps to 249.
  EXPECT_EQ(queries(), (std::vector<std::string>{"token=abc&range=0-100", "token=abc&range=101-200",
                                                 "token=abc&range=201-250"}));
  EXPECT_EQ(quorvi_testing::readFile(file), data);
  // The first chunk was moved into place: the file still has the mode of one made here, not a private one.
  std::string made = documents() + "/made.bin";
  ASSERT_TRUE(foundation::NSFileManager::writeAtomically(made, std::string("x"), nullptr));
  // The downloaded file must have the same permissions as a file written atomically in Documents.
  EXPECT_EQ(fs::status(file).permissions(), fs::status(made).permissions());

  auto sessions = recordedSessions();
  ASSERT_EQ(sessions.size(), 3u);
  // Three different session ids, one per chunk.
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 3u);
  // Each session id is an uppercase UUID.
  for (auto& id : sessions) EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << id;
  // Once the job has finished, its id maps to the last chunk's session.
  EXPECT_EQ(ChunkedDlHandler::getUuidForJobId(7), sessions.back());
  for (auto& request : server.requestsFor("/media")) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(request.header("X-Client"), "quorvi");
  }
  // Each chunk's session went away with its task; header values never reach the log.
  EXPECT_TRUE(foundation::NSURLSession::backgroundSessionIdentifiers().empty());
  EXPECT_FALSE(logs->contains("secret-token"));
  // No chunk's temporary file is left behind.
  for (auto& entry : fs::directory_iterator(foundation::DeviceHome::temporary()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ChunkedDlTest, ChunkSizesBelowOneOrNotIntegersUseTheDefault) {
  struct Case {
    Value chunkSize;
    std::vector<std::string> queries;
  };
  // Each of the first seven cases gives one range, 0-250, for the whole file. For 124: 0-124 is
  // 125 bytes, 125-248 adds 124 and 249-250 is clamped to the one last byte. For 249, 0-249
  // already covers all 250 bytes.
  const std::vector<Case> cases = {
      {0, {"token=abc&range=0-250"}},     {-5, {"token=abc&range=0-250"}}, {100.5, {"token=abc&range=0-250"}},
      {"x", {"token=abc&range=0-250"}},   {nullptr, {"token=abc&range=0-250"}},
      {250, {"token=abc&range=0-250"}},   {300, {"token=abc&range=0-250"}},
      {125, {"token=abc&range=0-125", "token=abc&range=126-250"}},
      // The first range already holds the last byte: no request past the end follows.
      {249, {"token=abc&range=0-249"}},
      {124, {"token=abc&range=0-124", "token=abc&range=125-248", "token=abc&range=249-250"}},
  };
  // Each case gets a new job id, so no case reuses the previous job.
  long long jobId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkSize.dump());
    // Clearing the requests lets queries() see only this case's ranges.
    server.clearRequests();
    std::string file = documents() + "/one.bin";
    Value extra = Value::object();
    // A null chunkSize means the option is left out altogether.
    if (!c.chunkSize.is_null()) extra["chunkSize"] = c.chunkSize;
    auto result = settle(download(options(++jobId, file, extra)));
    ASSERT_TRUE(result.fulfilled) << result.rejection.message;
    EXPECT_EQ(queries(), c.queries);
    EXPECT_EQ(quorvi_testing::readFile(file), data);
  }
}

TEST_F(ChunkedDlTest, AFaultyChunkRejectsAndAppendsNothing) {
  struct Case {
    const char* name;
    std::function<void(LoopbackResponse&)> fault;
    std::string message;
    size_t fileSize;  // what the earlier chunks left
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"empty", [](LoopbackResponse& r) { r.body.clear(); }, "Invalid or empty chunk", 101, 2},
      {"not found", [](LoopbackResponse& r) { r.status = 404; r.body = "no such range"; },
       "Chunk answered with HTTP status 404", 101, 2},
      {"server error", [](LoopbackResponse& r) { r.status = 500; r.body = "oops"; },
       "Chunk answered with HTTP status 500", 101, 2},
  };
  long long jobId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    // The hook captures the case by reference; it is cleared after the loop, before the cases go
    // out of scope.
    setFaults([&](const RecordedRequest& request, LoopbackResponse& response) {
      // Only the second chunk, the one starting at 101, is altered.
      if (rangeOf(request.query)->first == 101) c.fault(response);
    });
    std::string file = documents() + "/faulty.bin";
    auto result = settle(download(options(++jobId, file, {{"chunkSize", 100}})));
    ASSERT_FALSE(result.fulfilled);
    EXPECT_EQ(result.rejection.code, "err");
    EXPECT_EQ(result.rejection.message, c.message);
    // The first chunk's 101 bytes stay in the file, and the second fault stops the job, so there
    // are only two requests.
    EXPECT_EQ(fs::file_size(file), c.fileSize);
    EXPECT_EQ(server.requestCount(), c.requests);  // no chunk after the fault
  }
  setFaults(nullptr);  // a late request must not reach the cases once they are gone
}

TEST_F(ChunkedDlTest, AChunkOfAnyOtherLengthThanItsRangeIsRefusedAtOnce) {
  // Chunks of 100: ranges 0-100 (101 bytes), 101-200 (100) and 201-250 (49, the file's end).
  struct Case {
    const char* name;
    long long at;  // the chunk that is changed (its range's start)
    std::function<void(LoopbackResponse&)> fault;
    std::string message;  // empty: the download resolves
    size_t requests;
  };
  // Expected lengths: 100-4 gives 96; the last chunk gives 49-1=48; the first chunk cut by 4 gives
  // 101-4=97; the whole file gives 250 against 101. With chunked transfer there is no length to
  // check up front, so the message gives a bound instead of the 140 bytes sent.
  const std::vector<Case> cases = {
      {"exact", 101, [](LoopbackResponse&) {}, "", 3},
      {"exact, with its Content-Range", 101,
       [](LoopbackResponse& r) { r.headers.emplace_back("Content-Range", "bytes 101-200/250"); }, "", 3},
      {"short", 101, [](LoopbackResponse& r) { r.body.resize(r.body.size() - 4); },
       "Chunk 101-200 holds 96 bytes, not 100", 2},
      {"the last one short", 201, [](LoopbackResponse& r) { r.body.pop_back(); },
       "Chunk 201-250 holds 48 bytes, not 49", 3},
      {"one byte long", 101, [](LoopbackResponse& r) { r.body += "x"; }, "Chunk 101-200 holds 101 bytes, not 100", 2},
      {"long", 101, [](LoopbackResponse& r) { r.body += std::string(4, 'x'); },
       "Chunk 101-200 holds 104 bytes, not 100", 2},
      {"long without a length", 101, [](LoopbackResponse& r) { r.body += std::string(40, 'x'); r.chunked = true; },
       "Chunk 101-200 holds more than 101 bytes, not 100", 2},
      // The short first chunk is refused before the long one after it is asked for.
      {"short then long", 0, [](LoopbackResponse& r) { r.body.resize(r.body.size() - 4); },
       "Chunk 0-100 holds 97 bytes, not 101", 1},
      {"the whole file for a range", 0, [this](LoopbackResponse& r) { r.status = 200; r.body = data; },
       "Chunk 0-100 holds 250 bytes, not 101", 1},
      {"a disagreeing Content-Range", 101,
       [](LoopbackResponse& r) { r.headers.emplace_back("Content-Range", "bytes 100-199/250"); },
       "Chunk 101-200 came with Content-Range \"bytes 100-199/250\", not bytes 101-200", 2},
  };
  long long jobId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    setFaults([&](const RecordedRequest& request, LoopbackResponse& response) {
      auto range = rangeOf(request.query);
      if (range->first == c.at) c.fault(response);
      // After a short first chunk, the next one would come long.
      if (std::string(c.name) == "short then long" && range->first == 101) response.body += std::string(4, 'x');
    });
    std::string file = documents() + "/checked.bin";
    auto result = settle(download(options(++jobId, file, {{"chunkSize", 100}})));
    // A refused chunk ends the job, so no later range is requested; refusing the last chunk still
    // leaves three requests.
    EXPECT_EQ(server.requestCount(), c.requests);  // nothing after the refused chunk
    if (c.message.empty()) {
      ASSERT_TRUE(result.fulfilled) << result.rejection.message;
      EXPECT_EQ(quorvi_testing::readFile(file), data);
      continue;
    }
    ASSERT_FALSE(result.fulfilled);
    EXPECT_EQ(result.rejection.code, "err");
    EXPECT_EQ(result.rejection.message, c.message);
    // A length mismatch removes the output file. In the fault test, an empty chunk or a bad status
    // left the earlier 101 bytes in place.
    EXPECT_FALSE(fs::exists(file));
    // Its session, and every one before it, went with their tasks.
    EXPECT_TRUE(runUntil([] { return foundation::NSURLSession::backgroundSessionIdentifiers().empty(); }));
  }
  setFaults(nullptr);
  // Draining the loop lets late completions finish before the temporary folder is checked.
  runUntilIdle();
  for (auto& entry : fs::directory_iterator(foundation::DeviceHome::temporary()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ChunkedDlTest, AShortWriteRejectsAndStopsTheJob) {
  // Chunks of 51, 50, 50, 50 and 49 bytes, and the output may not grow past 150
  // bytes: the third chunk's append is cut short. The fourth chunk, asked for while
  // the third was appended, is held by the server for longer than the test runs.
  setFaults([](const RecordedRequest& request, LoopbackResponse& response) {
    // Ranges of 50 give 0-50, 51-100, 101-150, 151-200 and 201-250. Only the fourth, which starts
    // at 151, is held.
    if (rangeOf(request.query)->first != 151) return;
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "fourth";
  });
  // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  limited.rlim_cur = 150;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string file = documents() + "/full.bin";
  auto result = settle(download(options(1, file, {{"chunkSize", 50}})));
  // The old limit is restored as soon as the job settles, so the test's later writes are
  // unaffected.
  setrlimit(RLIMIT_FSIZE, &previous);
  ASSERT_FALSE(result.fulfilled);
  EXPECT_EQ(result.rejection.message, "Cannot write on file");
  // The rejection carries the underlying file error next to its message.
  EXPECT_TRUE(result.rejection.error.has_value());
  EXPECT_FALSE(fs::exists(file));
  // The chunk in flight was cancelled: held by the server, it can have ended no other way.
  auto uuid = ChunkedDlHandler::getUuidForJobId(1);
  ASSERT_TRUE(uuid);
  // The session may already be gone; if it is still there, none of its tasks may be running.
  if (auto session = foundation::NSURLSession::backgroundSessionWithIdentifier(*uuid)) {
    for (const auto& task : session->getAllTasks())
      EXPECT_NE(task->state(), foundation::NSURLSessionTaskState::NSURLSessionTaskStateRunning);
  }
  // Releasing the held response lets the session finish and go away.
  server.openGate("fourth");
  EXPECT_TRUE(runUntil([] { return foundation::NSURLSession::backgroundSessionIdentifiers().empty(); }));
  runUntilIdle();
  // Asked for: the chunks up to the failed one and at most the one in flight then; nothing after.
  const std::vector<std::string> chunks = {"token=abc&range=0-50", "token=abc&range=51-100",
                                           "token=abc&range=101-150", "token=abc&range=151-200"};
  auto asked = queries();
  ASSERT_GE(asked.size(), 3u);
  ASSERT_LE(asked.size(), 4u);
  // The requests must be a prefix of the four ranges, three or four long.
  EXPECT_EQ(asked, std::vector<std::string>(chunks.begin(), chunks.begin() + static_cast<long>(asked.size())));
  EXPECT_FALSE(fs::exists(file));
  for (auto& entry : fs::directory_iterator(foundation::DeviceHome::temporary()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(ChunkedDlTest, StoppingARunningJobAbortsItAndDeletesTheFile) {
  // Every request stalls after 10 bytes until the "release" gate opens.
  setFaults([](const RecordedRequest&, LoopbackResponse& response) {
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "release";
  });
  std::string file = documents() + "/stopped.bin";
  auto pending = download(options(3, file));
  // The output file already exists once the first chunk is receiving.
  currentTask(3);
  EXPECT_TRUE(fs::exists(file));
  auto stopped = stop(3);
  EXPECT_TRUE(stopped.fulfilled);
  EXPECT_EQ(stopped.value, true);
  auto result = settle(pending);
  // The gate opens only after the job has settled, so the abort did not wait for the response to
  // end.
  server.openGate("release");
  ASSERT_FALSE(result.fulfilled);
  EXPECT_EQ(result.rejection.code, "err");
  EXPECT_EQ(result.rejection.message, "Download aborted");
  EXPECT_FALSE(fs::exists(file));
  // A second stop, and a stop of a job never seen, resolve true as well.
  EXPECT_EQ(stop(3).value, true);
  EXPECT_EQ(stop(999).value, true);
}

TEST_F(ChunkedDlTest, SuspendAndResumeMidChunkThenStopWhileSuspendedAborts) {
  setFaults([](const RecordedRequest& request, LoopbackResponse& response) {
    // Only the first chunk, starting at 0, stalls.
    if (rangeOf(request.query)->first != 0) return;
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "first";
  });
  std::string file = documents() + "/paused.bin";
  auto pending = download(options(4, file, {{"chunkSize", 100}}));
  auto task = currentTask(4);
  ASSERT_TRUE(task);
  EXPECT_EQ(settle(call("suspendDownload", Value::array({4}))).value, true);
  // Suspend and resume act on the chunk's task itself and resolve true.
  EXPECT_EQ(task->state(), foundation::NSURLSessionTaskState::NSURLSessionTaskStateSuspended);
  EXPECT_EQ(settle(call("resumeDownload", Value::array({4}))).value, true);
  EXPECT_EQ(task->state(), foundation::NSURLSessionTaskState::NSURLSessionTaskStateRunning);
  server.openGate("first");
  auto result = settle(pending);
  ASSERT_TRUE(result.fulfilled) << result.rejection.message;
  EXPECT_EQ(quorvi_testing::readFile(file), data);

  // A job stopped while suspended ends as a running one would: aborted, its file and session gone.
  setFaults([](const RecordedRequest&, LoopbackResponse& response) {
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "second";
  });
  server.clearRequests();
  std::string stopped = documents() + "/stopped.bin";
  // The default chunk size covers the whole file, so this job makes a single request.
  auto aborted = download(options(5, stopped));
  auto suspended = currentTask(5);
  ASSERT_TRUE(suspended);
  settle(call("suspendDownload", Value::array({5})));
  EXPECT_EQ(stop(5).value, true);
  auto ended = settle(aborted);
  server.openGate("second");
  EXPECT_FALSE(ended.fulfilled);
  EXPECT_EQ(ended.rejection.message, "Download aborted");
  EXPECT_FALSE(fs::exists(stopped));
  // Stopping a suspended task moves it to completed.
  EXPECT_EQ(suspended->state(), foundation::NSURLSessionTaskState::NSURLSessionTaskStateCompleted);
  EXPECT_TRUE(runUntil([] { return foundation::NSURLSession::backgroundSessionIdentifiers().empty(); }));

  // A reload ends the module's jobs: a suspended one settles too, and its file is left to the new runtime.
  setFaults([](const RecordedRequest&, LoopbackResponse& response) {
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "third";
  });
  std::string kept = documents() + "/kept.bin";
  auto cut = download(options(6, kept));
  ASSERT_TRUE(currentTask(6));
  settle(call("suspendDownload", Value::array({6})));
  // A reload settles pending jobs as aborted but keeps their files, unlike stop.
  bridge()->reload();
  auto reloaded = settle(cut);
  server.openGate("third");
  EXPECT_FALSE(reloaded.fulfilled);
  EXPECT_EQ(reloaded.rejection.message, "Download aborted");
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(runUntil([] { return foundation::NSURLSession::backgroundSessionIdentifiers().empty(); }));
}

TEST_F(ChunkedDlTest, AReplacedJobRunsOnAndSettlesItsOwnPromise) {
  setFaults([this](const RecordedRequest&, LoopbackResponse& response) {
    if (stallNext.exchange(false)) {
      response.stallAfter = 10;
      response.stallFor = std::chrono::seconds(20);
      response.gate = "old";
    }
  });
  stallNext = true;
  std::string first = documents() + "/first.bin";
  std::string second = documents() + "/second.bin";
  auto older = download(options(9, first));
  currentTask(9);
  // The same job id 9 starts again while the first download is held; from then on the id refers to
  // the newer job.
  auto newer = settle(download(options(9, second)));
  ASSERT_TRUE(newer.fulfilled);
  // The stop reaches the newer (finished) job only: the older one runs on.
  EXPECT_EQ(stop(9).value, true);
  EXPECT_TRUE(fs::exists(second));
  // The held response of the older job is released only after the stop, which must have left that
  // job running.
  server.openGate("old");
  auto result = settle(older);
  ASSERT_TRUE(result.fulfilled) << result.rejection.message;
  EXPECT_EQ(quorvi_testing::readFile(first), data);
  EXPECT_EQ(quorvi_testing::readFile(second), data);
}

TEST_F(ChunkedDlTest, MalformedOptionsAndOutsidePathsAreRefusedBeforeAnythingHappens) {
  // A folder inside Documents, plus a file outside it reached by a file link and by a folder link.
  fs::create_directories(documents() + "/folder");
  fs::create_directories(foundation::DeviceHome::preferences());
  std::string outside = foundation::DeviceHome::preferences() + "/secret.plist";
  quorvi_testing::writeFile(outside, "keep me");
  fs::create_symlink(outside, documents() + "/link.plist");
  fs::create_directory_symlink(foundation::DeviceHome::preferences(), documents() + "/linked-folder");
  std::string good = documents() + "/ok.bin";

  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    const char* option;  // named in the message
  };
  // Each case changes one option, and the rejection message must quote that option's name.
  // 9007199254740992 is one past the largest accepted length.
  const std::vector<Case> cases = {
      {"jobId missing", [](Value& o) { o.erase("jobId"); }, "jobId"},
      {"jobId text", [](Value& o) { o["jobId"] = "1"; }, "jobId"},
      {"jobId fraction", [](Value& o) { o["jobId"] = 1.5; }, "jobId"},
      {"url missing", [](Value& o) { o.erase("url"); }, "url"},
      {"url ftp", [](Value& o) { o["url"] = "ftp://127.0.0.1/media?x=1"; }, "url"},
      {"url without a query", [this](Value& o) { o["url"] = server.url("/media"); }, "url"},
      {"url not a URL", [](Value& o) { o["url"] = "media?x=1"; }, "url"},
      {"url not text", [](Value& o) { o["url"] = 5; }, "url"},
      {"toFile missing", [](Value& o) { o.erase("toFile"); }, "toFile"},
      {"toFile empty", [](Value& o) { o["toFile"] = ""; }, "toFile"},
      {"contentLength zero", [](Value& o) { o["contentLength"] = 0; }, "contentLength"},
      {"contentLength negative", [](Value& o) { o["contentLength"] = -250; }, "contentLength"},
      {"contentLength text", [](Value& o) { o["contentLength"] = "250"; }, "contentLength"},
      {"contentLength fraction", [](Value& o) { o["contentLength"] = 2.5; }, "contentLength"},
      {"contentLength 1e300", [](Value& o) { o["contentLength"] = 1e300; }, "contentLength"},
      {"contentLength past 2^53", [](Value& o) { o["contentLength"] = 9007199254740992LL; }, "contentLength"},
      {"headers not a dictionary", [](Value& o) { o["headers"] = "Authorization: x"; }, "headers"},
      {"header value not text", [](Value& o) { o["headers"] = {{"X-Count", 1}}; }, "headers"},
      {"relative path", [](Value& o) { o["toFile"] = "song.mp3"; }, "toFile"},
      {"outside the app's folders", [outside](Value& o) { o["toFile"] = outside; }, "toFile"},
      {"dot-dot out of Documents",
       [this](Value& o) { o["toFile"] = documents() + "/../Library/Preferences/secret.plist"; }, "toFile"},
      {"a link out of Documents", [this](Value& o) { o["toFile"] = documents() + "/link.plist"; }, "toFile"},
      {"a linked folder out of Documents",
       [this](Value& o) { o["toFile"] = documents() + "/linked-folder/secret.plist"; }, "toFile"},
      {"a folder", [this](Value& o) { o["toFile"] = documents() + "/folder"; }, "toFile"},
      {"the Documents folder itself", [this](Value& o) { o["toFile"] = documents(); }, "toFile"},
      {"the home itself", [](Value& o) { o["toFile"] = foundation::DeviceHome::path() + "/x.bin"; }, "toFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value o = options(1, good);
    c.change(o);
    auto result = settle(download(o));
    ASSERT_FALSE(result.fulfilled);
    EXPECT_EQ(result.rejection.code, "err");
    // The option's name appears in double quotes in the message.
    EXPECT_NE(result.rejection.message.find(std::string("\"") + c.option + "\""), std::string::npos)
        << result.rejection.message;
  }
  {
    Value o = options(1, good);
    o["contentLength"] = 1e300;
    EXPECT_EQ(settle(download(o)).rejection.message,
              "The option \"contentLength\" must be a whole number from 1 to 9007199254740991");
  }
  // A first argument that is not an object is refused as well.
  auto notOptions = settle(call("download", Value::array({"x"})));
  EXPECT_EQ(notOptions.rejection.code, "err");
  // None of the refused calls made a request, created the target, changed the outside file or
  // replaced the link.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(good));
  EXPECT_EQ(quorvi_testing::readFile(outside), "keep me");
  EXPECT_TRUE(fs::is_symlink(documents() + "/link.plist"));

  // Each of the four folders takes a file.
  for (const std::string& folder : {documents(), foundation::DeviceHome::applicationSupport(),
                                    foundation::DeviceHome::caches(), foundation::DeviceHome::temporary()}) {
    SCOPED_TRACE(folder);
    // The "sub" folder never exists. The dot-dot must therefore be resolved within the path
    // itself, and the file lands directly in the folder.
    auto result = settle(download(options(2, folder + "/sub/../taken.bin")));
    ASSERT_TRUE(result.fulfilled) << result.rejection.message;
    EXPECT_EQ(quorvi_testing::readFile(folder + "/taken.bin"), data);
  }
}

TEST_F(ChunkedDlTest, AFileInAMissingFolderCannotBeCreatedAndNothingIsMade) {
  const std::string folder = documents() + "/missing";
  // The parent folder does not exist. The rejection carries ENOENT, no folder is made, and no
  // request is sent and no session opened.
  auto result = settle(download(options(1, folder + "/song.mp3")));
  ASSERT_FALSE(result.fulfilled);
  EXPECT_EQ(result.rejection.code, "err");
  EXPECT_EQ(result.rejection.message, "Cannot create file");
  ASSERT_TRUE(result.rejection.error.has_value());
  EXPECT_EQ(result.rejection.error->code, ENOENT);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(foundation::NSURLSession::backgroundSessionIdentifiers().empty());
}

// The system's handler for a wake-up, as the device gives it: counts its calls and where they ran.
struct WakeHandler {
  // The counters are shared pointers, so the closure's copies and the test see the same values.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<bool> onMain = std::make_shared<bool>(true);
  std::function<void()> get() const {
    return [calls = calls, onMain = onMain] {
      ++*calls;
      *onMain = *onMain && dispatch::Queue::main()->isCurrent();
    };
  }
};

TEST_F(ChunkedDlTest, AWakeUpBeforeTheChunkEndsRunsItsHandlerOnceAfterIt) {
  struct Case {
    const char* name;
    int status;
    bool stopIt;
    bool fulfilled;
  };
  const std::vector<Case> cases = {
      {"the chunk arrives", 206, false, true},
      {"the chunk fails", 404, false, false},
      {"the chunk is cancelled", 206, true, false},
  };
  long long jobId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gate = c.name;
    // The hook captures the case and the gate name by value.
    setFaults([c, gate](const RecordedRequest&, LoopbackResponse& response) {
      if (c.status != 206) response.status = c.status;
      response.stallAfter = 10;
      response.stallFor = std::chrono::seconds(20);
      response.gate = gate;
    });
    auto pending = download(options(++jobId, documents() + "/woken.bin"));
    currentTask(jobId);
    auto uuid = ChunkedDlHandler::getUuidForJobId(jobId);
    ASSERT_TRUE(uuid);
    WakeHandler handler;
    device.handleEventsForBackgroundURLSession(*uuid, handler.get());
    runUntilIdle();
    // Both receivers have it; neither called it yet.
    auto kept = runtime::FileSystemModule::identifiers();
    // Both the file-system module and ChunkedDlHandler hold the handler for this session.
    EXPECT_NE(std::find(kept.begin(), kept.end(), *uuid), kept.end());
    EXPECT_TRUE(ChunkedDlHandler::getCompletionHandlerForIdentifier(*uuid));
    EXPECT_EQ(*handler.calls, 0);

    if (c.stopIt) stop(jobId);
    server.openGate(gate);
    auto result = settle(pending);
    EXPECT_EQ(result.fulfilled, c.fulfilled) << result.rejection.message;
    // Whether the chunk succeeded, failed or was cancelled, the handler runs only after it ended.
    EXPECT_TRUE(runUntil([&] { return *handler.calls > 0; }));
    runUntilIdle();
    EXPECT_EQ(*handler.calls, 1);
    EXPECT_TRUE(*handler.onMain);
    // The downloader drops its handler once it has called it.
    EXPECT_FALSE(ChunkedDlHandler::getCompletionHandlerForIdentifier(*uuid));

    // The file-system module kept the same handler; calling it again is only logged.
    auto same = runtime::FileSystemModule::completionHandlerForIdentifier(*uuid);
    ASSERT_TRUE(same);
    (*same)();
    EXPECT_EQ(*handler.calls, 1);
    EXPECT_EQ(logs->count("background session " + *uuid + " was called again; ignored"), 1u);
  }
}

TEST_F(ChunkedDlTest, AWakeUpForAnAppendedChunkRunsItsHandlerOnceItIsInTheFile) {
  // The second chunk is appended, not moved into place: its handler waits for the append.
  setFaults([](const RecordedRequest& request, LoopbackResponse& response) {
    if (rangeOf(request.query)->first != 101) return;
    response.stallAfter = 10;
    response.stallFor = std::chrono::seconds(20);
    response.gate = "second";
  });
  std::string file = documents() + "/appended.bin";
  auto pending = download(options(1, file, {{"chunkSize", 100}}));
  // The second request reaching the server means the first chunk has ended and the second is held.
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));
  auto uuid = ChunkedDlHandler::getUuidForJobId(1);
  ASSERT_TRUE(uuid);
  auto sizes = std::make_shared<std::vector<std::uintmax_t>>();
  // The handler records the file's size at the moment it runs.
  device.handleEventsForBackgroundURLSession(*uuid, [sizes, file] { sizes->push_back(fs::file_size(file)); });
  runUntilIdle();
  EXPECT_TRUE(sizes->empty());
  server.openGate("second");
  auto result = settle(pending);
  ASSERT_TRUE(result.fulfilled) << result.rejection.message;
  runUntilIdle();
  ASSERT_EQ(sizes->size(), 1u);
  // At least 201 bytes means the first 101 and the second 100, so the handler ran only once the
  // second chunk was in the file.
  EXPECT_GE(sizes->front(), 201u);
  EXPECT_FALSE(ChunkedDlHandler::getCompletionHandlerForIdentifier(*uuid));
}

TEST_F(ChunkedDlTest, AWakeUpForAFinishedChunkRunsItsHandlerAtOnce) {
  auto result = settle(download(options(1, documents() + "/done.bin", {{"chunkSize", 100}})));
  ASSERT_TRUE(result.fulfilled);
  auto sessions = recordedSessions();
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_TRUE(foundation::NSURLSession::backgroundSessionIdentifiers().empty());
  // After the job has finished, a wake-up for the first or the last chunk's session runs its
  // handler right away, on the main queue.
  for (const auto& uuid : {sessions[0], sessions[2]}) {
    WakeHandler handler;
    device.handleEventsForBackgroundURLSession(uuid, handler.get());
    runUntilIdle();
    EXPECT_EQ(*handler.calls, 1);
    EXPECT_TRUE(*handler.onMain);
    EXPECT_FALSE(ChunkedDlHandler::getCompletionHandlerForIdentifier(uuid));
  }
  // A session the downloader never had keeps its handler: nothing of the downloader would call it.
  WakeHandler other;
  // An identifier none of the chunks used.
  device.handleEventsForBackgroundURLSession("com.example.other", other.get());
  runUntilIdle();
  EXPECT_EQ(*other.calls, 0);
  EXPECT_TRUE(ChunkedDlHandler::getCompletionHandlerForIdentifier("com.example.other"));
}

}  // namespace
