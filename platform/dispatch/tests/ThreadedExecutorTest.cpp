#include <gtest/gtest.h>

#include <atomic>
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
