#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/VirtualExecutor.h"

using namespace std::chrono_literals;
using dispatch::Queue;

class VirtualExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::setExecutor(executor); }
  void TearDown() override { dispatch::setExecutor(nullptr); }
  std::shared_ptr<dispatch::VirtualExecutor> executor = std::make_shared<dispatch::VirtualExecutor>();
};

TEST_F(VirtualExecutorTest, SerialQueueRunsInPostOrderAndDelayedWorkAtItsTime) {
  auto queue = Queue::serial("q");
  std::vector<std::string> log;
  queue->asyncAfter(20ms, [&] { log.push_back("late"); });
  queue->async([&] { log.push_back("a"); });
  queue->async([&] {
    log.push_back("b");
    queue->async([&] { log.push_back("c"); });
  });
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  executor->advanceBy(19ms);
  EXPECT_EQ(log.size(), 3u);
  executor->advanceBy(1ms);
  EXPECT_EQ(log.back(), "late");
  EXPECT_EQ(dispatch::Clock::monotonic(), 20ms);
}

TEST_F(VirtualExecutorTest, RepeatingTimerFiresOnItsGridUntilInvalidated) {
  std::vector<dispatch::Duration> fired;
  auto timer = dispatch::Timer::schedule(250ms, true, [&](dispatch::Timer&) {
    fired.push_back(dispatch::Clock::monotonic());
  });
  executor->advanceBy(1000ms);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0], 250ms);
  EXPECT_EQ(fired[3], 1000ms);
  timer->invalidate();
  executor->advanceBy(1000ms);
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(VirtualExecutorTest, TimerAfterLongBlockFiresOnceThenBackOnGrid) {
  std::vector<dispatch::Duration> fired;
  auto timer = dispatch::Timer::schedule(100ms, true, [&](dispatch::Timer&) {
    fired.push_back(dispatch::Clock::monotonic());
  });
  // A global task blocks for 350 ms of virtual time inside a timed wait.
  Queue::main()->async([&] {
    dispatch::Semaphore never;
    EXPECT_FALSE(never.wait(350ms));
  });
  executor->advanceBy(500ms);
  timer->invalidate();
  // The main queue was busy until 350 ms: ticks at 100..300 collapse into one, then 400, 500.
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0], 350ms);
  EXPECT_EQ(fired[1], 400ms);
  EXPECT_EQ(fired[2], 500ms);
}

TEST_F(VirtualExecutorTest, SemaphoreWaitRunsOtherQueuesUntilSignalled) {
  auto worker = Queue::serial("worker");
  dispatch::Semaphore ready;
  bool acquired = false;
  dispatch::Duration at{};
  Queue::global()->async([&] {
    worker->asyncAfter(30ms, [&] { ready.signal(); });
    acquired = ready.wait(1s);
    at = dispatch::Clock::monotonic();
  });
  executor->runUntilIdle();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(at, 30ms);
}

TEST_F(VirtualExecutorTest, SemaphoreWaitTimesOutAtItsVirtualDeadline) {
  dispatch::Semaphore never;
  bool acquired = true;
  Queue::global()->async([&] { acquired = never.wait(5s); });
  executor->runUntilIdle();
  EXPECT_FALSE(acquired);
  EXPECT_EQ(dispatch::Clock::monotonic(), 5s);
}

TEST_F(VirtualExecutorTest, SerialQueueDoesNotReenterDuringItsOwnWait) {
  auto queue = Queue::serial("q");
  std::vector<std::string> log;
  dispatch::Semaphore sem;
  queue->async([&] {
    queue->async([&] { log.push_back("second"); });
    Queue::global()->async([&] { sem.signal(); });
    sem.wait();
    log.push_back("first");
  });
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST_F(VirtualExecutorTest, SyncOnAnotherQueueReturnsItsResult) {
  auto queue = Queue::serial("q");
  int value = 0;
  Queue::main()->async([&] { queue->sync([&] { value = 42; }); });
  executor->runUntilIdle();
  EXPECT_EQ(value, 42);
}
