// Results and events cross to the bundle in batches; the bundle must see them in the
// order they were produced, each with its promise jobs run before the next arrives, and
// its calls must reach each module in the order it made them. Checked on the virtual
// executor and on real threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "runtime/EventEmitter.h"
#include "runtime/ViewManager.h"
#include "runtime/jsc/tests/EngineFixture.h"

using namespace std::chrono_literals;
using runtime::Value;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Enough promises that the results span more than one turn of the JavaScript queue
// and the calls more than one hand-off to a module queue.
constexpr int kPerModule = 150;
static_assert(2 * kPerModule > int(runtime::Bridge::kMaxDeliveriesPerTurn));
static_assert(kPerModule > int(runtime::Bridge::kMaxCallsPerHandOff));

// Each A and B promise logs its value, then once more from a chained job; an event logs
// its id, then once more from a promise job. The last step of the last item says done.
const char* kBundle = R"JS(
  const log = (line) => console.log(line);
  let remaining = 2 * native.modules.OrderA.total + native.modules.OrderA.events;
  const finish = () => { if (--remaining === 0) native.modules.OrderA.done(); };
  native.addListener('OrderA', 'note', (body) => {
    log(body.id);
    Promise.resolve().then(() => { log(body.id + ' job'); finish(); });
  });
  for (let i = 0; i < native.modules.OrderA.total; i++) {
    for (const name of ['OrderA', 'OrderB']) {
      native.modules[name].hold(i)
        .then((v) => v, (e) => 'rejected ' + e.message)
        .then((v) => { log(v); return v; })
        .then((v) => { log(v + ' then'); finish(); });
    }
  }
)JS";

struct Production {
  std::string id;
  enum Kind { Resolve, Reject, Event } kind;
};

// The order of everything the modules produce, recorded as each is handed to the runtime.
struct Producer {
  std::mutex mutex;
  std::vector<Production> produced;
  dispatch::Semaphore done;
  dispatch::Semaphore held;  // one signal per module once all its promises are held
};

class HeldModule : public runtime::EventEmitter {
 public:
  HeldModule(std::string name, Producer& producer) : producer_(producer) {
    setModuleName(std::move(name));
    exportPromiseMethod("hold", [this](const Value& args, const runtime::Promise& p) {
      arrived.push_back(runtime::argument(args, 0).get<int>());
      held.push_back(p);
      if (held.size() == kPerModule) producer_.held.signal();
    });
    exportSyncMethod("done", [this](const Value&) {
      producer_.done.signal();
      return Value();
    });
  }
  std::vector<std::string> supportedEvents() override { return {"note"}; }
  Value constantsToExport() override { return {{"total", kPerModule}, {"events", eventCount()}}; }
  static int eventCount() { return kPerModule / 7 + 1; }

  // Settles held promise i (every fifth one as a rejection) or sends an event, and records it.
  void produce(int i) {
    std::string id = moduleName().substr(5) + std::to_string(i);
    std::lock_guard<std::mutex> lock(producer_.mutex);
    if (i % 5 == 3) {
      producer_.produced.push_back({id, Production::Reject});
      held.at(i).reject("E_HELD", id);
    } else {
      producer_.produced.push_back({id, Production::Resolve});
      held.at(i).resolve(id);
    }
  }
  void note(int k) {
    std::string id = "e" + std::to_string(k);
    std::lock_guard<std::mutex> lock(producer_.mutex);
    producer_.produced.push_back({id, Production::Event});
    sendEventWithName("note", Value{{"id", id}});
  }

  // Touched only on the module's queue, or once the test knows that queue is done.
  std::vector<int> arrived;
  std::vector<runtime::Promise> held;

 private:
  Producer& producer_;
};

// What the bundle logs when each item is delivered by its own entry, in production order.
std::vector<std::string> expectedLog(const std::vector<Production>& produced) {
  std::vector<std::string> lines;
  for (auto& p : produced) {
    std::string first = p.kind == Production::Reject ? "rejected " + p.id : p.id;
    lines.push_back(first);
    lines.push_back(first + (p.kind == Production::Event ? " job" : " then"));
  }
  return lines;
}

std::vector<int> inOrder() {
  std::vector<int> all;
  for (int i = 0; i < kPerModule; ++i) all.push_back(i);
  return all;
}

class DeliveryOrderTest : public jsc_testing::EngineFixture {
 protected:
  DeliveryOrderTest() {
    delegate.extraModules = [this] {
      a = std::make_shared<HeldModule>("OrderA", producer);
      b = std::make_shared<HeldModule>("OrderB", producer);
      return std::vector<std::shared_ptr<runtime::NativeModule>>{a, b};
    };
  }
  Producer producer;
  std::shared_ptr<HeldModule> a, b;
};

}  // namespace

TEST_F(DeliveryOrderTest, ResultsAndEventsArriveInProductionOrderWithTheirJobsBetween) {
  start(kBundle);
  ASSERT_TRUE(fatals.empty()) << fatals[0].localizedDescription();
  EXPECT_THAT(a->arrived, ElementsAreArray(inOrder()));
  EXPECT_THAT(b->arrived, ElementsAreArray(inOrder()));
  // Everything is produced before the JavaScript queue runs, so it waits in one inbox.
  int events = 0;
  for (int i = 0; i < kPerModule; ++i) {
    (i % 2 ? b : a)->produce(i);
    (i % 2 ? a : b)->produce(i);
    if (i % 7 == 0) a->note(events++);
  }
  ASSERT_EQ(events, HeldModule::eventCount());
  runUntilIdle();
  EXPECT_THAT(lines, ElementsAreArray(expectedLog(producer.produced)));
  EXPECT_TRUE(producer.done.tryAcquire());
  EXPECT_TRUE(fatals.empty());
}

TEST_F(DeliveryOrderTest, WorkWaitingForTheBundleIsDroppedAtAReload) {
  start(kBundle);
  auto oldA = a;
  // The reload is queued first, so what the old modules produce now waits behind it.
  bridge->reload();
  for (int i = 0; i < kPerModule; ++i) oldA->produce(i);
  oldA->note(0);
  runUntilIdle();
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_TRUE(oldA->isInvalidated());
  // The new set-up has its own modules and runs.
  ASSERT_NE(a, oldA);
  a->produce(0);
  runUntilIdle();
  EXPECT_THAT(lines, ElementsAreArray(std::vector<std::string>{"A0", "A0 then"}));
  EXPECT_TRUE(fatals.empty());
}

namespace {

// The same bundle on real threads: A's results and the events come from A's queue, B's
// from B's, at the same time.
class ThreadedDeliveryOrderTest : public ::testing::Test {
 protected:
  static constexpr auto kGuard = 20s;
  void SetUp() override {
    previousWriter_ = foundation::LogSink::setWriter([](const std::string&) {});
    previousFatal_ = runtime::FatalErrorReport::setHandler([this](const foundation::NSError& e) {
      std::lock_guard<std::mutex> lock(linesMutex_);
      fatals_.push_back(e.localizedDescription());
    });
    executor_ = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor_);
    mainLoop_ = std::thread([this] { executor_->runMainLoop(); });
    quorvi_testing::writeFile(home_.file("main.jsbundle"), kBundle);
    delegate_.bundleURL = foundation::NSURL::fileURLWithPath(home_.file("main.jsbundle"));
    delegate_.extraModules = [this] {
      a_ = std::make_shared<HeldModule>("OrderA", producer_);
      b_ = std::make_shared<HeldModule>("OrderB", producer_);
      return std::vector<std::shared_ptr<runtime::NativeModule>>{a_, b_};
    };
    runtime::JSCScriptEngine::Options options;
    options.console = [this](const std::string&, const std::string& line) {
      std::lock_guard<std::mutex> lock(linesMutex_);
      lines_.push_back(line);
    };
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
    dispatch::Queue::main()->sync([&] { bridge_ = runtime::Bridge::create(&delegate_, Value::object()); });
  }

  void TearDown() override {
    dispatch::Queue::main()->sync([&] { bridge_->invalidate(); });
    EXPECT_TRUE(executor_->waitUntilSerialIdle(kGuard));
    bridge_.reset();
    a_.reset();
    b_.reset();
    runtime::Bridge::setEngineFactory(nullptr);
    executor_->stop();
    mainLoop_.join();
    executor_->shutdown(kGuard);
    dispatch::setExecutor(nullptr);
    runtime::FatalErrorReport::setHandler(previousFatal_);
    foundation::LogSink::setWriter(previousWriter_);
  }

  quorvi_testing::TempDir home_;
  foundation::LogSink::Writer previousWriter_;
  runtime::FatalErrorReport::Handler previousFatal_;
  std::shared_ptr<dispatch::ThreadedExecutor> executor_;
  std::thread mainLoop_;
  runtime_testing::TestBridgeDelegate delegate_;
  std::shared_ptr<runtime::Bridge> bridge_;
  Producer producer_;
  std::shared_ptr<HeldModule> a_, b_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_, fatals_;
};

}  // namespace

TEST_F(ThreadedDeliveryOrderTest, ResultsAndEventsFromTwoQueuesArriveInProductionOrder) {
  ASSERT_TRUE(producer_.held.wait(kGuard));
  ASSERT_TRUE(producer_.held.wait(kGuard));
  // Each module's queue has run all its holds, so its list is complete and ours to read.
  a_->methodQueue()->sync([&] { EXPECT_THAT(a_->arrived, ElementsAreArray(inOrder())); });
  b_->methodQueue()->sync([&] { EXPECT_THAT(b_->arrived, ElementsAreArray(inOrder())); });
  dispatch::Semaphore aDone, bDone;
  a_->methodQueue()->async([&] {
    for (int i = 0; i < kPerModule; ++i) {
      a_->produce(i);
      if (i % 7 == 0) a_->note(i / 7);
    }
    aDone.signal();
  });
  b_->methodQueue()->async([&] {
    for (int i = 0; i < kPerModule; ++i) b_->produce(i);
    bDone.signal();
  });
  ASSERT_TRUE(aDone.wait(kGuard));
  ASSERT_TRUE(bDone.wait(kGuard));
  ASSERT_TRUE(producer_.done.wait(kGuard));
  std::lock_guard<std::mutex> produced(producer_.mutex);
  std::lock_guard<std::mutex> logged(linesMutex_);
  EXPECT_THAT(fatals_, IsEmpty());
  EXPECT_THAT(lines_, ElementsAreArray(expectedLog(producer_.produced)));
}

namespace {

// A main-queue module whose views and calls write one log: a call the bundle made before a
// view primitive must run before it, though the call waited in a batch and the view went direct.
class OrderViewManager : public runtime::ViewManager {
 public:
  OrderViewManager() {
    setModuleName("OrderView");
    exportMethod("mark", [this](const Value& args, const std::vector<runtime::Callback>&) {
      log.push_back("mark " + runtime::argument(args, 0).get<std::string>());
    });
    exportViewProperty<int>("label", [this](int&, const Value& value) { log.push_back("label " + value.dump()); });
    exportCommand<int>("poke", [this](int&, const Value&) { log.push_back("poke"); });
  }
  std::string viewName() override { return "OrderBox"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink) override {
    log.push_back("create");
    return std::make_shared<int>(0);
  }
  std::vector<std::string> log;  // main queue only
};

class ViewCallOrderTest : public jsc_testing::EngineFixture {
 protected:
  ViewCallOrderTest() {
    delegate.extraModules = [this] {
      manager = std::make_shared<OrderViewManager>();
      return std::vector<std::shared_ptr<runtime::NativeModule>>{manager};
    };
  }
  std::shared_ptr<OrderViewManager> manager;
};

}  // namespace

TEST_F(ViewCallOrderTest, CallsMadeBeforeAViewPrimitiveRunBeforeIt) {
  start(R"(
    const m = native.modules.OrderView;
    m.mark('a');
    const tag = native.views.create('OrderBox', { label: 'one' });
    m.mark('b');
    native.views.update(tag, { label: 'two' });
    m.mark('c');
    native.views.command(tag, 'poke', []);
    m.mark('d');
  )");
  EXPECT_TRUE(fatals.empty());
  EXPECT_THAT(manager->log, ElementsAreArray(std::vector<std::string>{
                                "mark a", "create", R"(label "one")", "mark b", R"(label "two")", "mark c", "poke",
                                "mark d"}));
}
