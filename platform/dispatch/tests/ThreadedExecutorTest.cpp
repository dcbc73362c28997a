#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/dispatch/Timer.h"

using namespace std::chrono_literals;
using dispatch::Queue;

// Bounds on waits here only keep a broken executor from hanging the suite.
constexpr auto kGuard = 20s;

class ThreadedExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::setExecutor(executor); }
  void TearDown() override { dispatch::setExecutor(nullptr); }
  std::shared_ptr<dispatch::ThreadedExecutor> executor = std::make_shared<dispatch::ThreadedExecutor>();
};

TEST_F(ThreadedExecutorTest, SerialQueueKeepsOrderAndRunsOffTheCallingThread) {
  auto queue = Queue::serial("q");
  std::vector<int> seen;
  dispatch::Semaphore done;
  auto caller = std::this_thread::get_id();
  std::atomic<bool> otherThread{false};
  for (int i = 0; i < 200; ++i)
    queue->async([&, i] {
      seen.push_back(i);
      otherThread = std::this_thread::get_id() != caller;
      EXPECT_TRUE(queue->isCurrent());
    });
  queue->async([&] { done.signal(); });
  ASSERT_TRUE(done.wait(kGuard));
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(otherThread);
}

TEST_F(ThreadedExecutorTest, BlockedGlobalTaskDoesNotStarveOthers) {
  dispatch::Semaphore gate, finished;
  for (int i = 0; i < 8; ++i)
    Queue::global()->async([&] {
      gate.wait(kGuard);
      finished.signal();
    });
  // This one can only run if the pool grows past the blocked tasks.
  Queue::global()->async([&] {
    for (int i = 0; i < 8; ++i) gate.signal();
  });
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(finished.wait(kGuard));
}

TEST_F(ThreadedExecutorTest, MainLoopRunsMainQueueAndTimersUntilStopped) {
  std::atomic<int> ticks{0};
  std::thread::id mainId;
  auto timer = dispatch::Timer::schedule(1ms, true, [&](dispatch::Timer& t) {
    mainId = std::this_thread::get_id();
    if (++ticks == 3) {
      t.invalidate();
      executor->stop();
    }
  });
  executor->runMainLoop();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(mainId, std::this_thread::get_id());
}

TEST_F(ThreadedExecutorTest, TimedWaitReturnsFalseWhenNeverSignalled) {
  dispatch::Semaphore never;
  EXPECT_FALSE(never.wait(1ms));
  dispatch::Semaphore once(1);
  EXPECT_TRUE(once.wait(1ms));
}

namespace {

size_t processThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Makes `count` queues, each with a first task that waits at the gate and a few
// more behind it, lets `inFlight` of them start, then opens the gate and waits for
// every task. Answers the largest thread count seen while they were held.
size_t runQueuesAndRelease(size_t count, size_t inFlight, std::vector<std::weak_ptr<Queue>>& released) {
  dispatch::Semaphore started, gate, finished;
  std::atomic<int> concurrentInOneQueue{0};
  {
    std::vector<std::shared_ptr<Queue>> queues;
    for (size_t i = 0; i < count; ++i) {
      auto queue = Queue::serial("q" + std::to_string(i));
      auto inside = std::make_shared<std::atomic<int>>(0);
      auto turn = [inside, &concurrentInOneQueue] {
        if (inside->fetch_add(1) != 0) ++concurrentInOneQueue;
        inside->fetch_sub(1);
      };
      queue->async([&, turn] {
        turn();
        started.signal();
        gate.wait(kGuard);
      });
      for (int k = 0; k < 3; ++k) queue->async(turn);
      queue->async([&] { finished.signal(); });
      released.push_back(queue);
      queues.push_back(std::move(queue));
    }
  }
  for (size_t i = 0; i < inFlight; ++i) EXPECT_TRUE(started.wait(kGuard));
  size_t peak = processThreadCount();
  for (size_t i = 0; i < count; ++i) gate.signal();
  for (size_t i = 0; i < count; ++i) EXPECT_TRUE(finished.wait(kGuard));
  EXPECT_EQ(concurrentInOneQueue.load(), 0) << "two threads ran one queue at once";
  return peak;
}

// Thread stacks mapped in the process: an anonymous writable mapping right above a
// one-page guard. A thread that has exited keeps its stack until it is joined.
size_t mappedThreadStacks() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  size_t count = 0;
  unsigned long previousEnd = 0;
  bool previousWasGuard = false;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    unsigned long offset = 0;
    char device[16] = {};
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu", &start, &end, perms, &offset, device, &inode) != 6) continue;
    bool anonymous = inode == 0 && line.find('/') == std::string::npos && line.find('[') == std::string::npos;
    if (previousWasGuard && start == previousEnd && anonymous && std::string(perms) == "rw-p") ++count;
    previousWasGuard = anonymous && std::string(perms) == "---p" && end - start == 4096;
    previousEnd = end;
  }
  return count;
}

}  // namespace

TEST_F(ThreadedExecutorTest, RetiredThreadsAreJoinedWithoutBeingAsked) {
  std::vector<std::weak_ptr<Queue>> released;
  runQueuesAndRelease(16, 8, released);
  ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  const size_t stacksBefore = mappedThreadStacks();
  // Each round runs eight queues side by side, and six of their threads retire after it.
  for (int round = 0; round < 40; ++round) runQueuesAndRelease(8, 8, released);
  // Waiting joins nothing itself: it returns once the executor has joined them on its own.
  ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  EXPECT_LE(mappedThreadStacks(), stacksBefore + 2) << "threads that exited still hold their stacks";
}

TEST_F(ThreadedExecutorTest, HandOffsBetweenQueuesAreNeverLost) {
  // Work that bounces between two queues meets both a spinning thread and a sleeping
  // one; a post that counted on a spinner that went to sleep would stop the chain.
  // Between rounds the pool goes idle, so every round starts from sleeping threads.
  auto a = Queue::serial("a"), b = Queue::serial("b");
  constexpr int kHops = 2000;
  for (int round = 0; round < 5; ++round) {
    dispatch::Semaphore done;
    std::atomic<int> hops{0};
    std::function<void()> hop = [&] {
      if (++hops == kHops) return done.signal();
      (hops % 2 ? b : a)->async(hop);
    };
    a->async(hop);
    ASSERT_TRUE(done.wait(kGuard)) << "round " << round << " stopped after " << hops << " hops";
    ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
    EXPECT_LE(executor->serialThreadCount(), dispatch::ThreadedExecutor::kIdleSerialThreads);
  }
}

TEST_F(ThreadedExecutorTest, ReleasedQueuesLeaveNoThreadsBehind) {
  std::vector<std::weak_ptr<Queue>> released;
  // A first round leaves the pool at its idle size; the count is taken after it.
  runQueuesAndRelease(16, 8, released);
  ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  const size_t before = processThreadCount();

  size_t peak = runQueuesAndRelease(200, 16, released);
  EXPECT_GE(peak, before + 14) << "the queues did not run side by side";
  EXPECT_LE(executor->serialThreadCount(), dispatch::ThreadedExecutor::kMaxSerialThreads);
  ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  EXPECT_EQ(processThreadCount(), before);
  EXPECT_LE(executor->serialThreadCount(), dispatch::ThreadedExecutor::kIdleSerialThreads);
  for (auto& queue : released) EXPECT_TRUE(queue.expired()) << "the executor still holds a released queue";
}

TEST_F(ThreadedExecutorTest, SerialTaskWaitingOnAnotherQueueGetsItsWorkDone) {
  // Every pool thread but one is busy: a sync onto another queue must still run.
  auto outer = Queue::serial("outer");
  auto inner = Queue::serial("inner");
  dispatch::Semaphore done;
  std::atomic<bool> ranInner{false};
  outer->async([&] {
    inner->sync([&] { ranInner = inner->isCurrent(); });
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGuard));
  EXPECT_TRUE(ranInner);
}

TEST_F(ThreadedExecutorTest, ShutdownJoinsPoolThreadsAndDropsQueuedWork) {
  std::vector<std::weak_ptr<Queue>> released;
  runQueuesAndRelease(8, 4, released);
  ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  dispatch::Semaphore globalRan;
  Queue::global()->async([&] { globalRan.signal(); });
  ASSERT_TRUE(globalRan.wait(kGuard));
  const size_t poolThreads = executor->serialThreadCount() + executor->globalThreadCount();
  ASSERT_GE(poolThreads, 2u);
  // The pools and the timer thread go; the test's own threads stay.
  const size_t withoutPools = processThreadCount() - poolThreads - 1;

  // The running task is let go only when shutdown drops the task queued behind it.
  struct SignalsWhenDropped {
    explicit SignalsWhenDropped(dispatch::Semaphore* s) : semaphore(s) {}
    dispatch::Semaphore* semaphore;
    ~SignalsWhenDropped() { semaphore->signal(); }
  };
  auto queue = Queue::serial("late");
  dispatch::Semaphore running, release;
  std::atomic<bool> laterRan{false};
  queue->async([&] {
    running.signal();
    release.wait(kGuard);
  });
  auto token = std::make_shared<SignalsWhenDropped>(&release);
  queue->async([&laterRan, token] { laterRan = true; });
  token.reset();
  queue->asyncAfter(1h, [&] { laterRan = true; });
  ASSERT_TRUE(running.wait(kGuard));

  EXPECT_EQ(executor->shutdown(kGuard), 0u);
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(executor->serialThreadCount() + executor->globalThreadCount(), 0u);
  EXPECT_EQ(processThreadCount(), withoutPools);
  queue->async([&] { laterRan = true; });
  EXPECT_FALSE(laterRan);
}

TEST_F(ThreadedExecutorTest, ShutdownFromAPoolThreadJoinsTheOthers) {
  auto other = Queue::serial("other");
  dispatch::Semaphore otherRunning, done;
  other->async([&] { otherRunning.signal(); });
  ASSERT_TRUE(otherRunning.wait(kGuard));
  size_t left = 99;
  auto caller = Queue::serial("caller");
  caller->async([&] {
    left = executor->shutdown(kGuard);
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGuard));
  EXPECT_EQ(left, 1u) << "only the calling thread is left";
}

TEST_F(ThreadedExecutorTest, AQueueOnItsOwnThreadKeepsThatThreadForItsLife) {
  auto own = Queue::serialOnOwnThread("own");
  auto other = Queue::serialOnOwnThread("other");
  std::vector<std::thread::id> ownThreads;
  std::thread::id otherThread;
  std::vector<std::weak_ptr<Queue>> released;
  for (int round = 0; round < 20; ++round) {
    dispatch::Semaphore done;
    own->async([&] {
      EXPECT_TRUE(own->isCurrent());
      ownThreads.push_back(std::this_thread::get_id());
      done.signal();
    });
    ASSERT_TRUE(done.wait(kGuard));
    // Between its tasks the pools grow and shrink, and their threads retire.
    runQueuesAndRelease(8, 4, released);
    ASSERT_TRUE(executor->waitUntilSerialIdle(kGuard));
  }
  dispatch::Semaphore done;
  other->async([&] {
    otherThread = std::this_thread::get_id();
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGuard));
  ASSERT_EQ(ownThreads.size(), 20u);
  for (const auto& id : ownThreads) EXPECT_EQ(id, ownThreads.front());
  EXPECT_NE(otherThread, ownThreads.front());
  EXPECT_NE(ownThreads.front(), std::this_thread::get_id());

  // Work queued on it counts for idleness, and shutdown ends the thread with the pools.
  dispatch::Semaphore running, letGo;
  own->async([&] {
    running.signal();
    letGo.wait(kGuard);
  });
  ASSERT_TRUE(running.wait(kGuard));
  EXPECT_FALSE(executor->waitUntilSerialIdle(std::chrono::milliseconds(1)));
  letGo.signal();
  EXPECT_TRUE(executor->waitUntilSerialIdle(kGuard));
  EXPECT_EQ(executor->shutdown(kGuard), 0u);
}

namespace {

// Threads that end with this thread-local alive wait in their exit until let go.
struct ExitGate {
  std::counting_semaphore<64> letGo{0};
  std::counting_semaphore<64> ended{0};
};
struct StuckOnExit {
  std::shared_ptr<ExitGate> gate;
  ~StuckOnExit() {
    if (!gate) return;
    gate->letGo.acquire();
    gate->ended.release();
  }
};
thread_local StuckOnExit tStuckOnExit;

}  // namespace

TEST_F(ThreadedExecutorTest, ShutdownEndsWithinItsBoundWhenThreadsAreStuckInTheirExit) {
  constexpr int kThreads = 6;
  auto gate = std::make_shared<ExitGate>();
  // Six queues at once, each task held until all six run: six pool threads, each marked.
  dispatch::Semaphore started, go;
  std::vector<std::weak_ptr<Queue>> queues;
  {
    std::vector<std::shared_ptr<Queue>> held;
    for (int i = 0; i < kThreads; ++i) {
      held.push_back(Queue::serial("stuck " + std::to_string(i)));
      held.back()->async([&, gate] {
        tStuckOnExit.gate = gate;
        started.signal();
        go.wait(kGuard);
      });
    }
    for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(started.wait(kGuard));
    for (int i = 0; i < kThreads; ++i) go.signal();
  }
  // Beyond the idle ones kept, they retire now and stick in their exit; the rest stick at shutdown.
  std::atomic<bool> returned{false};
  std::counting_semaphore<1> shutdownDone{0};
  std::thread watchdog([&] {
    // Only a shutdown that waited without a bound lets this guard pass first.
    if (!shutdownDone.try_acquire_for(kGuard)) gate->letGo.release(kThreads);
  });
  const size_t left = executor->shutdown(std::chrono::milliseconds(200));
  returned = true;
  shutdownDone.release();
  watchdog.join();
  EXPECT_EQ(left, static_cast<size_t>(kThreads)) << "each stuck thread is detached and counted";
  EXPECT_EQ(executor->serialThreadCount() + executor->globalThreadCount(), 0u);
  // Let go only now, after shutdown returned.
  gate->letGo.release(kThreads);
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(gate->ended.try_acquire_for(kGuard));
  EXPECT_TRUE(returned);
}
