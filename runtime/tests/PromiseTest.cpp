/*
 * Tests that a Promise settles at most once: copies racing on two threads, calls made after
 * settlement, a callback sink that keeps the first rejection with its error, and a promise built
 * with no receiver.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "runtime/Promise.h"

namespace {

// The counters are atomic because both racing threads may call settle at the same time.
struct CountingTarget : runtime::Promise::Target {
  std::atomic<int> settlements{0};
  std::atomic<bool> fulfilled{false};
  void settle(runtime::Settlement settlement) override {
    fulfilled = settlement.fulfilled;
    ++settlements;
  }
};

}  // namespace

// Copies of one promise settle it once, whichever thread comes first, and its target hears of
// it once; later calls are ignored.
TEST(PromiseTest, CopiesRacingOnThreadsSettleTheTargetOnce) {
  // Two hundred rounds give the race many chances to let a second settlement through.
  for (int round = 0; round < 200; ++round) {
    auto target = std::make_shared<CountingTarget>();
    runtime::Promise promise(target);
    EXPECT_FALSE(promise.isSettled());
    std::thread resolving([copy = promise] { copy.resolve(1); });
    std::thread rejecting([copy = promise] { copy.reject("E_RACE", "second"); });
    resolving.join();
    rejecting.join();
    EXPECT_EQ(target->settlements, 1);
    EXPECT_TRUE(promise.isSettled());
    EXPECT_TRUE(target->isSettled());
    // A call after settlement must not reach the target; the count stays at one.
    promise.resolve(2);
    EXPECT_EQ(target->settlements, 1);
  }
}

TEST(PromiseTest, ASinkGetsTheOneSettlementAndNoSinkIsNoFault) {
  int calls = 0;
  runtime::Settlement seen;
  runtime::Promise promise([&](runtime::Settlement s) {
    ++calls;
    seen = std::move(s);
  });
  // The rejection comes first and carries an NSError with code 3, so the resolve that follows must
  // be dropped and the error kept.
  promise.reject("E_FIRST", "first", foundation::NSError{"Domain", 3, runtime::Value::object()});
  promise.resolve(1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(seen.fulfilled);
  EXPECT_EQ(seen.rejection.code, "E_FIRST");
  ASSERT_TRUE(seen.rejection.error.has_value());
  EXPECT_EQ(seen.rejection.error->code, 3);

  // Built with no target or sink: resolving it must still mark it settled.
  runtime::Promise unheard;
  unheard.resolve(1);
  EXPECT_TRUE(unheard.isSettled());
}
