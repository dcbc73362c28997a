// The native count of every promise's fate, on real threads: a module that
// answers, one that answers twice, one that drops the promise and one that
// keeps it for ever; a reload then ends the set-up.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "runtime/SettlementLedger.h"
#include "runtime/jsc/tests/EngineFixture.h"

using namespace std::chrono_literals;
using runtime::SettlementLedger;
using runtime::Value;

namespace {

// The bundle makes this many answer calls. In the ended report, calls is this plus three (drop,
// twice, hold), so 300 gives 303. Settled and delivered are this plus one for twice's first
// answer, so 301.
constexpr int kFatesAnswers = 300;

// The order matters. Each answer's then counts up, and answeredAll fires only when the count
// reaches F.answers. twice's then calls answeredTwice and only then hold. So by the time holding
// is signalled, every other fate of this set-up has already happened.
const char* kFatesBundle = R"JS(
  const F = native.modules.Fates;
  let answered = 0, twice = 0;
  for (let i = 0; i < F.answers; i++) F.answer(i).then(() => { if (++answered === F.answers) F.answeredAll(); });
  F.drop();
  // In a later batch than the drop, which has released its promise by then.
  F.twice().then(() => { F.answeredTwice(); F.hold(); });
)JS";

// Each exported method gives its promise one fate. The semaphores let the test thread wait, from
// outside the runtime's threads, until each fate has been reached.
class FatesModule : public runtime::NativeModule {
 public:
  FatesModule() {
    setModuleName("Fates");
    exportPromiseMethod("answer", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    // The second answer is made on a promise that has already resolved. The test expects the
    // ledger to count it once under twice, while settled still counts the promise only once.
    exportPromiseMethod("twice", [](const Value&, const runtime::Promise& p) {
      p.resolve(1);
      p.reject("again", "a second answer");
    });
    // The promise is neither settled nor kept, so the test expects it under neverSettled, in the
    // running report as well as the ended one.
    exportPromiseMethod("drop", [this](const Value&, const runtime::Promise&) { dropped.signal(); });
    // The copy is stored under the mutex before holding is signalled. The promise stays unsettled
    // for as long as this module lives, so it counts as in flight until its set-up ends.
    exportPromiseMethod("hold", [this](const Value&, const runtime::Promise& p) {
      std::lock_guard<std::mutex> lock(mutex);
      held.push_back(p);
      holding.signal();
    });
    exportSyncMethod("answeredAll", [this](const Value&) {
      allAnswered.signal();
      return Value();
    });
    exportSyncMethod("answeredTwice", [this](const Value&) {
      twiceAnswered.signal();
      return Value();
    });
  }
  // The bundle reads F.answers from this constant, so the loop count and kFatesAnswers stay equal.
  Value constantsToExport() override { return {{"answers", kFatesAnswers}}; }

  dispatch::Semaphore dropped, holding, allAnswered, twiceAnswered;
  std::mutex mutex;
  // Promises kept unsettled by hold. They are released only when the module itself is dropped in
  // TearDown.
  std::vector<runtime::Promise> held;
};

class SettlementLedgerTest : public ::testing::Test {
 protected:
  static constexpr auto kGuard = 20s;
  // The ledger is reset and enabled before the bridge exists, so the first generation is counted
  // from zero.
  void SetUp() override {
    SettlementLedger::reset();
    SettlementLedger::setEnabled(true);
    previousWriter_ = foundation::LogSink::setWriter([](const std::string&) {});
    executor_ = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor_);
    // The main queue runs on this thread. The sync calls in SetUp and TearDown wait on it, so it
    // must be started before them.
    mainLoop_ = std::thread([this] { executor_->runMainLoop(); });
    quorvi_testing::writeFile(home_.file("main.jsbundle"), kFatesBundle);
    delegate_.bundleURL = foundation::NSURL::fileURLWithPath(home_.file("main.jsbundle"));
    // Called once per set-up. Each new module is appended before created_ is signalled, so
    // module(n) is the module of the n-th set-up, counting from zero.
    delegate_.extraModules = [this] {
      auto module = std::make_shared<FatesModule>();
      std::lock_guard<std::mutex> lock(modulesMutex_);
      modules_.push_back(module);
      created_.signal();
      return std::vector<std::shared_ptr<runtime::NativeModule>>{module};
    };
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory({}));
    dispatch::Queue::main()->sync([&] { bridge_ = runtime::Bridge::create(&delegate_, Value::object()); });
  }
  void TearDown() override {
    // The bridge is invalidated on the main queue, and the serial queues drain before any
    // reference is released. The main loop is stopped and joined before the executor shuts down,
    // and the ledger is disabled and reset last.
    dispatch::Queue::main()->sync([&] { bridge_->invalidate(); });
    EXPECT_TRUE(executor_->waitUntilSerialIdle(kGuard));
    bridge_.reset();
    modules_.clear();
    runtime::Bridge::setEngineFactory(nullptr);
    executor_->stop();
    mainLoop_.join();
    executor_->shutdown(kGuard);
    dispatch::setExecutor(nullptr);
    foundation::LogSink::setWriter(previousWriter_);
    SettlementLedger::setEnabled(false);
    SettlementLedger::reset();
  }
  // Returns null when that set-up has not made its module yet.
  std::shared_ptr<FatesModule> module(size_t index) {
    std::lock_guard<std::mutex> lock(modulesMutex_);
    return index < modules_.size() ? modules_[index] : nullptr;
  }

  quorvi_testing::TempDir home_;
  foundation::LogSink::Writer previousWriter_;
  std::shared_ptr<dispatch::ThreadedExecutor> executor_;
  std::thread mainLoop_;
  runtime_testing::TestBridgeDelegate delegate_;
  std::shared_ptr<runtime::Bridge> bridge_;
  std::mutex modulesMutex_;
  std::vector<std::shared_ptr<FatesModule>> modules_;
  dispatch::Semaphore created_;
};

}  // namespace

TEST_F(SettlementLedgerTest, ADoubledADroppedAndAnUnansweredSettlementAreCountedPerGeneration) {
  // All four fates of the first set-up must be reached before the ledger is read. Otherwise the
  // counts could still be moving.
  ASSERT_TRUE(created_.wait(kGuard));
  auto first = module(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->allAnswered.wait(kGuard));
  ASSERT_TRUE(first->twiceAnswered.wait(kGuard));
  ASSERT_TRUE(first->dropped.wait(kGuard));
  ASSERT_TRUE(first->holding.wait(kGuard));
  int generation = bridge_->generation();

  // While the set-up runs, what it holds is in flight.
  auto running = SettlementLedger::report();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].generation, generation);
  EXPECT_FALSE(running[0].ended);
  // One in flight: the held promise. The dropped promise is counted under neverSettled instead, as
  // the running report after the reload shows.
  EXPECT_EQ(running[0].inFlight, 1u);

  // The reload ends it; the new set-up makes the same calls.
  bridge_->reload();
  // created_ is waited on again because the reload makes a fresh FatesModule, which is appended at
  // index 1.
  ASSERT_TRUE(created_.wait(kGuard));
  auto second = module(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->allAnswered.wait(kGuard));
  ASSERT_TRUE(second->twiceAnswered.wait(kGuard));
  ASSERT_TRUE(second->dropped.wait(kGuard));
  ASSERT_TRUE(second->holding.wait(kGuard));

  auto report = SettlementLedger::report();
  // The report is in generation order: the ended set-up first, then the running one.
  ASSERT_EQ(report.size(), 2u);
  const auto& ended = report[0];
  EXPECT_EQ(ended.generation, generation);
  EXPECT_TRUE(ended.ended);
  // 300 answers plus drop, twice and hold: 303.
  EXPECT_EQ(ended.calls, kFatesAnswers + 3u);
  // 300 answers plus twice's first answer: 301. The second answer and the unsettled drop and hold
  // are not included.
  EXPECT_EQ(ended.settled, kFatesAnswers + 1u);
  EXPECT_EQ(ended.delivered, kFatesAnswers + 1u);
  EXPECT_EQ(ended.twice, 1u);
  // The dropped call, and the one still held after its set-up ended.
  EXPECT_EQ(ended.neverSettled, 2u);
  EXPECT_EQ(ended.neverSettledIds.size(), 2u);
  EXPECT_EQ(ended.neverDelivered, 0u);
  // The test expects faulty to hold, given one doubled answer and two promises never settled.
  EXPECT_TRUE(ended.faulty());
  // The running set-up: its held call is in flight, its drop and double already counted.
  EXPECT_EQ(report[1].generation, generation + 1);
  EXPECT_FALSE(report[1].ended);
  EXPECT_EQ(report[1].inFlight, 1u);
  EXPECT_EQ(report[1].neverSettled, 1u);
  EXPECT_EQ(report[1].twice, 1u);
  // The text form must carry the same generation and the call count, 303, on an ended line.
  EXPECT_NE(SettlementLedger::reportText().find("settlements gen " + std::to_string(generation) + " ended calls " +
                                               std::to_string(kFatesAnswers + 3)),
            std::string::npos)
      << SettlementLedger::reportText();
}
