// "ChunkedDl" on real threads, as the host runs it: the threaded executor, a
// running main loop, a loopback range server, and an append held at its seam.
// Every wait is on a semaphore, with a guard far beyond what any step needs.
#include <filesystem>
#include <regex>
#include <thread>

#include "app/Downloader.h"
#include "app/tests/AppTestFixture.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/testing/LoopbackServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::Value;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::RecordedRequest;

constexpr auto kGuard = 20s;

std::optional<long long> rangeStart(const std::string& query) {
  static const std::regex pattern("(^|&)range=([0-9]+)-([0-9]+)$");
  std::smatch match;
  if (!std::regex_search(query, match, pattern)) return std::nullopt;
  return std::stoll(match[2]);
}

class ChunkedDlThreadedTest : public app_testing::AppTest {
 protected:
  ChunkedDlThreadedTest() {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    server.handle("/media", [this](const RecordedRequest& request) {
      LoopbackResponse response;
      long long start = rangeStart(request.query).value_or(0);
      long long end = std::min<long long>(start + 99 + (start == 0), static_cast<long long>(data.size()) - 1);
      response.status = 206;
      response.body = data.substr(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stalled.count(start)) {
          response.stallAfter = 10;
          response.stallFor = std::chrono::seconds(30);
          response.gate = "chunk " + std::to_string(start);
        }
      }
      requested.signal();
      return response;
    });
    fs::create_directories(documents());
    threaded = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(threaded);
    device.useThreadedExecutor(threaded);
    EXPECT_TRUE(device.setOSVersion("17.0"));
    mainThread = std::thread([this] { device.startProcess(quorviMain); });
    // The launch has run once the loop takes work.
    dispatch::Queue::main()->sync([] {});
  }

  ~ChunkedDlThreadedTest() override {
    Downloader::setAppendHook(nullptr);
    release.signal();
    for (long long start : {0LL, 101LL, 201LL}) server.openGate("chunk " + std::to_string(start));
    dispatch::Queue::main()->sync([] { runtime::NavigationHost::reset(); });
    EXPECT_TRUE(threaded->waitUntilSerialIdle(kGuard));
    device.stop();
    mainThread.join();
    EXPECT_EQ(threaded->shutdown(kGuard), 0u);
    dispatch::setExecutor(executor);
  }

  std::string documents() const {
    return foundation::NSSearchPathForDirectoriesInDomains(foundation::NSSearchPathDirectory::NSDocumentDirectory,
                                                           foundation::NSSearchPathDomainMask::NSUserDomainMask, true);
  }

  struct Pending {
    dispatch::Semaphore settled;
    runtime::Settlement settlement;
  };
  std::shared_ptr<Pending> download(long long jobId, const std::string& file) {
    auto pending = std::make_shared<Pending>();
    Value options = {{"jobId", jobId},
                     {"url", server.url("/media?token=abc")},
                     {"toFile", file},
                     {"contentLength", static_cast<long long>(data.size())},
                     {"chunkSize", 100}};
    bridge()->callMethod("ChunkedDl", "download", Value::array({options}), {},
                         runtime::Promise([pending](runtime::Settlement s) {
                           pending->settlement = std::move(s);
                           pending->settled.signal();
                         }));
    return pending;
  }
  // Holds the append of the chunk that the given session brought until `release`.
  void holdAppends() {
    Downloader::setAppendHook([this](const std::string& session) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        heldSession = session;
      }
      held.signal();
      EXPECT_TRUE(release.wait(kGuard));
    });
  }
  void stall(long long start) {
    std::lock_guard<std::mutex> lock(mutex);
    stalled.insert(start);
  }
  // Waits for the requests of the first `count` chunks.
  void awaitRequests(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(requested.wait(kGuard));
  }
  // The system's handler for a wake-up: counts its calls, and the output's size at the first.
  struct Wake {
    dispatch::Semaphore called;
    std::atomic<int> calls{0};
    std::atomic<long long> sizeAtCall{-1};
  };
  std::shared_ptr<Wake> wake(const std::string& session, const std::string& file) {
    auto handler = std::make_shared<Wake>();
    device.handleEventsForBackgroundURLSession(session, [handler, file] {
      std::error_code ec;
      auto size = fs::file_size(file, ec);
      if (handler->calls++ == 0) handler->sizeAtCall = ec ? -1 : static_cast<long long>(size);
      handler->called.signal();
    });
    return handler;
  }
  // Everything already posted to the queue has run.
  static void drain(const dispatch::QueuePtr& queue) { queue->sync([] {}); }

  std::string data = std::string(250, '\0');
  std::mutex mutex;
  std::set<long long> stalled;
  std::string heldSession;
  dispatch::Semaphore requested, held, release;
  std::shared_ptr<dispatch::ThreadedExecutor> threaded;
  std::thread mainThread;
  quorvi_testing::LoopbackServer server;
};

TEST_F(ChunkedDlThreadedTest, AReloadDuringAnAppendLeavesNoSessionAndRunsTheWakeOnce) {
  // The first chunk is moved into place; the second is appended (held), while the third is in flight.
  holdAppends();
  stall(201);
  const std::string file = documents() + "/cut.bin";
  auto pending = download(1, file);
  awaitRequests(3);
  ASSERT_TRUE(held.wait(kGuard));
  auto third = ChunkedDlHandler::getUuidForJobId(1);
  ASSERT_TRUE(third);
  auto session = foundation::NSURLSession::backgroundSessionWithIdentifier(*third);
  ASSERT_TRUE(session);
  auto handler = wake(*third, file);

  // The third chunk's completion waits behind its delegate queue until the job has settled.
  dispatch::Semaphore unblock;
  const dispatch::QueuePtr thirdQueue = session->delegateQueue();
  thirdQueue->async([&unblock] { EXPECT_TRUE(unblock.wait(kGuard)); });
  session.reset();
  // The reload tears the module down on its own queue: the job is cut before its append ends.
  const dispatch::QueuePtr moduleQueue = bridge()->moduleForName("ChunkedDl")->methodQueue();
  bridge()->reload();
  drain(dispatch::Queue::main());
  drain(moduleQueue);
  release.signal();
  ASSERT_TRUE(pending->settled.wait(kGuard));
  EXPECT_FALSE(pending->settlement.fulfilled);
  EXPECT_EQ(pending->settlement.rejection.message, "Download aborted");
  unblock.signal();

  // The cancelled chunk's session is invalidated and told finished: the wake's handler runs, once.
  ASSERT_TRUE(handler->called.wait(kGuard));
  // The session leaves the registry as its completion's delivery ends, on its delegate queue.
  drain(thirdQueue);
  drain(dispatch::Queue::main());
  EXPECT_EQ(handler->calls.load(), 1);
  EXPECT_TRUE(foundation::NSURLSession::backgroundSessionIdentifiers().empty());
  EXPECT_FALSE(ChunkedDlHandler::getCompletionHandlerForIdentifier(*third));
}

TEST_F(ChunkedDlThreadedTest, AWakeDuringAnAppendRunsOnceTheFileHoldsTheChunk) {
  holdAppends();
  stall(101);
  const std::string file = documents() + "/woken.bin";
  auto pending = download(2, file);
  awaitRequests(2);
  auto second = ChunkedDlHandler::getUuidForJobId(2);
  ASSERT_TRUE(second);
  auto session = foundation::NSURLSession::backgroundSessionWithIdentifier(*second);
  ASSERT_TRUE(session);
  const dispatch::QueuePtr delegateQueue = session->delegateQueue();
  session.reset();
  // Woken while the chunk downloads: the session reports its events once its task has completed.
  auto handler = wake(*second, file);
  server.openGate("chunk 101");
  ASSERT_TRUE(held.wait(kGuard));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(heldSession, *second);
  }
  // The task's completion, then the session's end of events, then what either posted to the main queue.
  drain(delegateQueue);
  drain(delegateQueue);
  drain(dispatch::Queue::main());
  EXPECT_EQ(handler->calls.load(), 0) << "ran with " << handler->sizeAtCall.load() << " bytes in the file";

  Downloader::setAppendHook(nullptr);
  release.signal();
  ASSERT_TRUE(handler->called.wait(kGuard));
  EXPECT_EQ(handler->sizeAtCall.load(), 201);
  ASSERT_TRUE(pending->settled.wait(kGuard));
  EXPECT_TRUE(pending->settlement.fulfilled) << pending->settlement.rejection.message;
  EXPECT_EQ(quorvi_testing::readFile(file), data);
  drain(dispatch::Queue::main());
  EXPECT_EQ(handler->calls.load(), 1);
}

}  // namespace
