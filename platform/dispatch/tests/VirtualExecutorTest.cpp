/*
 * Tests a virtual-time executor that each test installs as the process-wide executor. Work posted
 * through queues, timers and semaphores runs only when the test drives it with runUntilIdle or
 * advanceBy, or when a semaphore wait runs it. The clock moves only as far as those calls, or a
 * bounded wait, carry it. The cases check post order on serial queues, repeating timers on their
 * grid, and waits that run other queues while virtual time moves. They also check waits that block
 * for posts from a foreign thread while an ExternalWork object is alive.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/VirtualExecutor.h"

using namespace std::chrono_literals;
using dispatch::Queue;

class VirtualExecutorTest : public ::testing::Test {
 protected:
  // SetUp routes Queue, Timer, Semaphore and Clock calls through this fixture's executor, and
  // TearDown clears it so no test runs on the previous test's executor.
  void SetUp() override { dispatch::setExecutor(executor); }
  void TearDown() override { dispatch::setExecutor(nullptr); }
  // Each test gets a fresh executor, so its clock starts at zero and the absolute times the tests
  // assert (20ms, 350ms, 5s) hold.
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
  // runUntilIdle runs "a", "b" and the "c" posted from inside "b". It does not move the clock to
  // the 20ms task, which is still missing from the log.
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  // At 19ms the delayed task is one millisecond short; the next 1ms makes it due exactly at 20ms.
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
  // A 1000ms window over a 250ms period gives ticks at 250, 500, 750 and 1000; the tick due at the
  // window's end runs inside it.
  executor->advanceBy(1000ms);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0], 250ms);
  EXPECT_EQ(fired[3], 1000ms);
  // After invalidate no further tick arrives, even over another full second.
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
    // Nothing signals never, so wait(350ms) times out and returns false, moving virtual time to
    // 350ms while the main queue is busy.
    dispatch::Semaphore never;
    EXPECT_FALSE(never.wait(350ms));
  });
  executor->advanceBy(500ms);
  timer->invalidate();
  // The main queue was busy until 350 ms: ticks at 100..300 collapse into one, then 400, 500.
  ASSERT_EQ(fired.size(), 3u);
  // Ticks due at 100, 200 and 300 fall inside the blocked span and are expected as one late tick
  // at 350. The timer then returns to its 100ms grid at 400 and 500, not 450.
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
    // The wait runs other queues as the clock advances. The worker's 30ms signal lands inside the
    // 1s budget, so acquired is true and the time read next is 30ms.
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
  // With no signaller the wait returns false and leaves the clock exactly at its 5s deadline.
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
    // "second" is queued behind the running task on the same serial queue. During sem.wait the
    // executor runs the global signaller but must not start "second", so "first" is logged before
    // it.
    queue->async([&] { log.push_back("second"); });
    Queue::global()->async([&] { sem.signal(); });
    sem.wait();
    log.push_back("first");
  });
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

// Each task on its own queue, so only the executor's order decides: by due time,
// then by post order, also when work posted now meets delayed work that came due.
TEST_F(VirtualExecutorTest, TasksRunByDueTimeThenPostOrderAcrossClockMoves) {
  std::vector<std::string> log;
  std::vector<dispatch::QueuePtr> queues;
  // A new serial queue per call keeps any queue's FIFO order from masking the executor's own
  // order. then runs inside the task, to post new work at the moment a delayed task fires.
  auto post = [&](dispatch::Duration delay, std::string name, std::function<void()> then = nullptr) {
    queues.push_back(Queue::serial(name));
    queues.back()->asyncAfter(delay, [&log, name, then] {
      log.push_back(name);
      if (then) then();
    });
  };
  // At 10ms "at10-first" posts "posted-at10" with zero delay. It runs after "at10-second", which
  // was posted earlier for the same due time.
  post(10ms, "at10-first", [&] { post(0ms, "posted-at10"); });
  post(5ms, "at5");
  post(0ms, "now");
  post(10ms, "at10-second");
  post(15ms, "at15");
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  executor->advanceBy(10ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "at5", "at10-first", "at10-second", "posted-at10"}));
  // Only "at15" is still pending once the clock reaches 10ms.
  EXPECT_EQ(executor->pendingCount(), 1u);
  executor->advanceBy(5ms);
  EXPECT_EQ(log.back(), "at15");
  EXPECT_EQ(executor->pendingCount(), 0u);
}

// Work behind a waiting queue's own task runs during the wait; that task stays
// first in line for when the wait is over, and counts as the only one pending.
TEST_F(VirtualExecutorTest, WaitRunsWorkQueuedBehindTheBusyQueue) {
  auto queue = Queue::serial("q");
  auto other = Queue::serial("other");
  std::vector<std::string> log;
  size_t pendingInWait = 0;
  dispatch::Semaphore sem;
  queue->async([&] {
    queue->async([&] { log.push_back("q-second"); });
    other->async([&] { log.push_back("other-1"); });
    other->async([&] {
      log.push_back("other-2");
      sem.signal();
    });
    sem.wait();
    // Read inside the wait: both "other" tasks have run, while "q-second" stays queued behind the
    // blocked task, so the count is 1.
    pendingInWait = executor->pendingCount();
    log.push_back("q-first");
  });
  // Posted before the q task runs, this sits ahead of other-1 and other-2 on the same serial queue
  // and is logged first.
  other->async([&] { log.push_back("other-0"); });
  executor->runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"other-0", "other-1", "other-2", "q-first", "q-second"}));
  EXPECT_EQ(pendingInWait, 1u);
  EXPECT_EQ(executor->pendingCount(), 0u);
}

TEST_F(VirtualExecutorTest, SyncOnAnotherQueueReturnsItsResult) {
  auto queue = Queue::serial("q");
  int value = 0;
  // sync blocks the main-queue task until the block has run on the other serial queue, so value is
  // set when runUntilIdle returns.
  Queue::main()->async([&] { queue->sync([&] { value = 42; }); });
  executor->runUntilIdle();
  EXPECT_EQ(value, 42);
}

// A foreign thread stands in for a URL transfer: it posts only after the waiting
// test thread has handed it the go-ahead from inside the wait.
TEST_F(VirtualExecutorTest, WaitBlocksForForeignPostsInOrderWithoutMovingTheClock) {
  auto queue = Queue::serial("delegate");
  std::vector<int> order;
  dispatch::Semaphore done;
  std::promise<void> go;
  // While it lives, this object marks work outstanding from outside the executor. The foreign
  // thread owns it and resets it after its last post.
  auto work = std::make_unique<dispatch::ExternalWork>(executor);
  std::thread foreign([&, work = std::move(work)]() mutable {
    // go is set by a global-queue task that runs only once done.wait on the test thread is running
    // the executor, so every foreign post arrives during that wait.
    go.get_future().wait();
    for (int i = 0; i < 3; ++i) executor->post(queue, [&order, i] { order.push_back(i); }, dispatch::Duration::zero());
    executor->post(queue, [&] { done.signal(); }, dispatch::Duration::zero());
    work.reset();
  });
  bool timerFired = false;
  Queue::main()->asyncAfter(10ms, [&] { timerFired = true; });
  Queue::global()->async([&] { go.set_value(); });
  // With external work outstanding, this wait blocks for the foreign posts instead of advancing
  // the clock. The 10ms main-queue task therefore has not run, and the clock stays at zero.
  EXPECT_TRUE(done.wait(1s));
  foreign.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(timerFired);
  EXPECT_EQ(dispatch::Clock::monotonic(), dispatch::Duration::zero());
  EXPECT_FALSE(executor->hasExternalWork());
  // With nothing external left, the bounded wait falls back to virtual time.
  dispatch::Semaphore never;
  // Once the ExternalWork object is gone, the 20ms wait advances virtual time and fires the 10ms
  // task on the way.
  EXPECT_FALSE(never.wait(20ms));
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(dispatch::Clock::monotonic(), 20ms);
}

TEST_F(VirtualExecutorTest, WaitForExternalWorkReportsPostsEndAndTimeout) {
  EXPECT_TRUE(executor->waitForExternalWork(0ms)) << "nothing outstanding";
  auto work = std::make_unique<dispatch::ExternalWork>(executor);
  EXPECT_TRUE(executor->hasExternalWork());
  // With an ExternalWork object alive and nothing posted, a zero timeout returns false.
  EXPECT_FALSE(executor->waitForExternalWork(0ms));
  int ran = 0;
  // A post from another thread satisfies the wait that follows, even though the ExternalWork
  // object still lives.
  std::thread foreign([&] { executor->post(Queue::main(), [&] { ++ran; }, 5ms); });
  foreign.join();
  EXPECT_TRUE(executor->waitForExternalWork(0ms));
  EXPECT_EQ(executor->pendingCount(), 1u);
  executor->runUntilIdle();
  // The 5ms delay of a foreign post counts on the virtual clock, so only advanceBy(5ms) runs it.
  EXPECT_EQ(ran, 0) << "a delayed foreign post is due on the virtual clock";
  executor->advanceBy(5ms);
  EXPECT_EQ(ran, 1);
  work.reset();
  EXPECT_FALSE(executor->hasExternalWork());
}
