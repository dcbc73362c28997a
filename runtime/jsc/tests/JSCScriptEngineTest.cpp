/*
 * Drives bundles on the JavaScriptCore engine through EngineFixture and checks what they log,
 * report as fatal, exit with and keep retained. EngineTestModule exports one promise, callback and
 * sync method of each useful shape, plus events and constants, and TestViewManager records props,
 * commands and batch ends on each view. Each test writes a small bundle, lets the virtual clock
 * run with runUntilIdle or advanceBy, then compares lines, errorLines, fatals, exit codes or
 * module state. Every start builds a new bridge and context, but the fixture's recorded vectors
 * persist across starts unless the test clears them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/EventEmitter.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/ViewManager.h"
#include "runtime/jsc/tests/EngineFixture.h"

using namespace std::chrono_literals;
using runtime::Value;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A module with one method of every kind, events and constants.
class EngineTestModule : public runtime::EventEmitter {
 public:
  // Paired with the destructor, so instances counts the modules alive at once, across reloads.
  EngineTestModule() {
    ++instances;
    // Resolves with the first argument as it arrived, so the bundle sees how its value survived
    // the round trip.
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportPromiseMethod("fail", [](const Value&, const runtime::Promise& p) { p.reject("E_TEST", "it failed"); });
    exportPromiseMethod("failWithError", [](const Value&, const runtime::Promise& p) {
      // The NSError's domain, code and userInfo reach the bundle alongside the code and message;
      // module_calls.js prints them as TestDomain -3 {"reason":"none"}.
      p.reject("E_DETAILED", "with details", foundation::NSError{"TestDomain", -3, Value{{"reason", "none"}}});
    });
    // The exception does not escape to the host: the bundle's promise rejects with code
    // E_NATIVE_EXCEPTION and the message boom.
    exportPromiseMethod("throws", [](const Value&, const runtime::Promise&) { throw std::runtime_error("boom"); });
    // Resolves from another queue after the given number of milliseconds.
    exportPromiseMethod("later", [](const Value& args, const runtime::Promise& p) {
      // The delay is the first argument in milliseconds; the promise is captured by value so it
      // can settle after the method has returned, on the executor's clock.
      auto delay = std::chrono::milliseconds(runtime::argument(args, 0).get<int>());
      dispatch::Queue::global()->asyncAfter(delay, [p] { p.resolve("late"); });
    });
    // Neither settles nor keeps the promise, which lets the retention test check that such
    // promises are let go.
    exportPromiseMethod("drop", [](const Value&, const runtime::Promise&) {});
    exportMethod("twoCallbacks", [](const Value& args, const std::vector<runtime::Callback>& callbacks) {
      // Answers only through the second callback, with the first argument and "second"; with fewer
      // than two callbacks nothing is called.
      if (callbacks.size() == 2) callbacks[1](Value::array({runtime::argument(args, 0), "second"}));
    });
    exportMethod("repeat", [](const Value& args, const std::vector<runtime::Callback>& callbacks) {
      // Calls the first callback once per count with the index; a count of 0 calls nothing, and at
      // throws if no callback was passed.
      for (int i = 0; i < runtime::argument(args, 0).get<int>(); ++i) callbacks.at(0)(Value::array({i}));
    });
    // Returns synchronously, so the bundle gets the sum as the call's own result (sync 5 in
    // module_calls.js).
    exportSyncMethod("add", [](const Value& args) { return args[0].get<double>() + args[1].get<double>(); });
    // Echoes the converted arguments so a test can see what each JavaScript value became on the
    // host side.
    exportSyncMethod("arguments", [](const Value& args) { return args; });
    exportMethod("ping", [this](const Value& args, const std::vector<runtime::Callback>&) {
      // Sends the first argument as the body of a pong event to the bundle's listeners.
      sendEventWithName("pong", runtime::argument(args, 0));
    });
    // Values nested one level deeper than the bundle may receive.
    exportPromiseMethod("tooDeep", [](const Value&, const runtime::Promise& p) { p.resolve(nestedArrays(257)); });
    // The synchronous form makes the call itself throw a TypeError in the bundle.
    exportSyncMethod("tooDeepSync", [](const Value&) { return nestedArrays(257); });
    // 256 nested arrays inside the body object make 257 levels, so the event is dropped and a log
    // line names it.
    exportMethod("pingTooDeep", [this](const Value&, const std::vector<runtime::Callback>&) {
      sendEventWithName("pong", Value{{"v", nestedArrays(256)}});
    });
  }
  ~EngineTestModule() override { --instances; }
  // Starts from one empty array and wraps it depth - 1 times, so the result has depth levels:
  // depth 3 gives [[[]]], and any depth of 1 or less gives [].
  static Value nestedArrays(int depth) {
    Value v = Value::array();
    for (int i = 1; i < depth; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  }
  // addListener refuses other names with a message listing these in this order.
  std::vector<std::string> supportedEvents() override { return {"pong", "other"}; }
  // startObserving runs when the first listener is added and stopObserving when the last is
  // removed, so observing stays 0 or 1 in the tests.
  void startObserving() override { ++observing; }
  void stopObserving() override { --observing; }
  // Read by the bundle as native.modules.EngineTest.ANSWER and NAME, including after a reload.
  Value constantsToExport() override { return {{"ANSWER", 42}, {"NAME", "engine"}}; }
  std::atomic<int> observing{0};
  static inline std::atomic<int> instances{0};
};
// The bundle reaches this module as native.modules.EngineTest.
QUORVI_EXPORT_MODULE(EngineTestModule, "EngineTest", false);

struct TestView {
  std::vector<std::string> applied;
  std::vector<std::string> commands;
  // Starts true and is only ever cleared, so one setter or command off the main queue leaves it
  // false.
  bool onMain = true;
  // Kept from createView so the flash command can send onFlash back to the bundle.
  runtime::ViewEventSink events;
};

class TestViewManager : public runtime::ViewManager {
 public:
  TestViewManager() {
    for (const char* name : {"color", "size"})
      exportViewProperty<TestView>(name, [name](TestView& view, const Value& value) {
        view.onMain = view.onMain && dispatch::Queue::main()->isCurrent();
        view.applied.push_back(std::string(name) + "=" + value.dump());
      });
    exportCommand<TestView>("flash", [](TestView& view, const Value& args) {
      view.onMain = view.onMain && dispatch::Queue::main()->isCurrent();
      view.commands.push_back(args.dump());
      // The count is the number of commands run so far, so the first flash sends count 1.
      view.events("onFlash", {{"count", view.commands.size()}});
    });
  }
  std::string viewName() override { return "TestView"; }
  // Returned as an untyped pointer and cast back to TestView by the setters, commands and tests.
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override {
    auto view = std::make_shared<TestView>();
    view->events = std::move(events);
    return view;
  }
  // Marks where each batch ended in applied, so the test sees which props arrived together.
  void batchDidComplete(const std::shared_ptr<void>& view) override {
    std::static_pointer_cast<TestView>(view)->applied.push_back("batch");
  }
};
// The bundle creates these views by viewName, TestView, not by this module name.
QUORVI_EXPORT_MODULE(TestViewManager, "TestViewManager", true);

class JSCScriptEngineTest : public jsc_testing::EngineFixture {
 protected:
  // Looks up the current instance each time, so after a reload it returns the new module.
  std::shared_ptr<EngineTestModule> module() { return bridge->moduleForClass<EngineTestModule>(); }
};

}  // namespace

TEST_F(JSCScriptEngineTest, EveryKindOfMethodResultReachesTheBundle) {
  start(jsc_testing::fixture("module_calls.js"));
  EXPECT_THAT(lines, ElementsAre("constants 42 engine", "sync 5", "callback x second",
                                 R"(echo {"a":[1,"two",null],"b":true})", "fail true E_TEST it failed true",
                                 R"(failWithError E_DETAILED with details TestDomain -3 {"reason":"none"})",
                                 "throws E_NATIVE_EXCEPTION boom", "numbers true true true true 1.5", "done"));
  // gtest evaluates the streamed message only on failure, when fatals has at least one entry.
  EXPECT_TRUE(fatals.empty()) << fatals[0].localizedDescription();
}

TEST_F(JSCScriptEngineTest, ArgumentsCrossAsBridgeValues) {
  start(R"(
    const args = native.modules.EngineTest.arguments(1, undefined, 'x', { keep: 1, skip: undefined, fn() {} }, NaN, [() => 1]);
    console.log(JSON.stringify(args), Number.isNaN(args[4]));
  )");
  // undefined in an array becomes null, undefined and function properties vanish, and a function
  // in an array becomes null; NaN prints as null through JSON but Number.isNaN shows it crossed as
  // NaN.
  EXPECT_THAT(lines, ElementsAre(R"([1,null,"x",{"keep":1},null,[null]] true)"));
  lines.clear();
  // A cyclic argument makes the call throw a TypeError in the bundle rather than loop.
  start("const a = {}; a.a = a; try { native.modules.EngineTest.arguments(a); console.log('passed') } "
        "catch (e) { console.log(e.name) }", "cyclic.js");
  EXPECT_THAT(lines, ElementsAre("TypeError"));
}

TEST_F(JSCScriptEngineTest, ResultsNestedTooDeeplyRejectThrowOrAreDroppedWithALogLine) {
  start(R"(
    native.modules.EngineTest.tooDeep().then(() => console.log('resolved'), e => console.log('rejected', e.name));
    try { native.modules.EngineTest.tooDeepSync(); console.log('returned') } catch (e) { console.log('threw', e.name) }
    native.addListener('EngineTest', 'pong', () => console.log('event'));
    setTimeout(() => native.modules.EngineTest.pingTooDeep(), 1);
    setTimeout(() => console.log('done'), 10);
  )");
  // 20ms passes both the 1ms and the 10ms timers.
  advanceBy(20ms);
  // The sync throw is logged during evaluation, the rejection in the following promise job, and
  // the too-deep event never reaches the listener.
  EXPECT_THAT(lines, ElementsAre("threw TypeError", "rejected TypeError", "done"));
  EXPECT_TRUE(logs->contains("[JSC] Dropped event EngineTest.pong: nested deeper than 256 levels"));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(JSCScriptEngineTest, PromiseJobsRunWhenEachEntryIntoTheBundleReturns) {
  start(R"(
    Promise.resolve().then(() => console.log('job after evaluation'));
    queueMicrotask(() => console.log('queued microtask'));
    setTimeout(() => console.log('timer'), 0);
    console.log('evaluation');
    native.addListener('EngineTest', 'pong', () => {
      Promise.resolve().then(() => console.log('job after listener'));
      setTimeout(() => console.log('timer after listener'), 0);
    });
  )");
  // Promise jobs and microtasks run in queue order right after evaluation returns, and only then
  // the zero-delay timer.
  EXPECT_THAT(lines, ElementsAre("evaluation", "job after evaluation", "queued microtask", "timer"));
  lines.clear();
  // An event delivered straight from the host is its own entry: the listener's job runs before its
  // zero-delay timer.
  module()->sendEventWithName("pong", Value::object());
  runUntilIdle();
  EXPECT_THAT(lines, ElementsAre("job after listener", "timer after listener"));
}

TEST_F(JSCScriptEngineTest, TimersFollowTheExecutorsClock) {
  start(R"(
    setTimeout((a, b) => console.log('timeout', a, b), 100, 'x', 2);
    const cancelled = setTimeout(() => console.log('cancelled'), 50);
    clearTimeout(cancelled);
    let n = 0;
    const id = setInterval(() => { console.log('tick', ++n); if (n === 3) clearInterval(id); }, 30);
    setTimeout(() => console.log('far future'), 1e300);
  )");
  EXPECT_TRUE(lines.empty());
  // The 30ms interval fires at 30, 60 and 90 and clears itself on the third; the 100ms timeout has
  // not fired, and the cleared 50ms one never does.
  advanceBy(99ms);
  EXPECT_THAT(lines, ElementsAre("tick 1", "tick 2", "tick 3"));
  // The extra arguments 'x' and 2 are passed to the timeout's callback.
  advanceBy(1ms);
  EXPECT_THAT(lines, ElementsAre("tick 1", "tick 2", "tick 3", "timeout x 2"));
  // The 1e300ms timer does not fire within the next second, so the count stays at four.
  advanceBy(1s);
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(JSCScriptEngineTest, ListenersCountAsTheEventEmitterBaseCountsAndEventsReachThem) {
  start(R"(
    const m = native.modules.EngineTest;
    globalThis.first = native.addListener('EngineTest', 'pong', (body) => console.log('first', JSON.stringify(body)));
    globalThis.second = native.addListener('EngineTest', 'pong', (body) => console.log('second', body.n));
    try { native.addListener('EngineTest', 'nope', () => {}); } catch (e) { console.log('thrown:', e.message); }
    try { native.addListener('Missing', 'pong', () => {}); } catch (e) { console.log('thrown:', e.message); }
  )");
  EXPECT_THAT(lines, ElementsAre("thrown: `nope` is not a supported event type for EngineTest. Supported events are: "
                                 "`pong`, `other`",
                                 "thrown: Native module Missing sends no events"));
  lines.clear();
  // Counts both pong listeners together; the two failed addListener calls add none.
  EXPECT_EQ(module()->listenerCount(), 2);
  // Two listeners started observing only once.
  EXPECT_EQ(module()->observing, 1);

  evaluate("native.modules.EngineTest.ping({ n: 7 })");
  EXPECT_THAT(lines, ElementsAre(R"(first {"n":7})", "second 7"));
  lines.clear();

  EXPECT_EQ(module()->listenerCount("pong"), 2);
  evaluate("globalThis.third = native.addListener('EngineTest', 'other', () => {});");
  EXPECT_EQ(module()->listenerCount("other"), 1);
  evaluate("third.remove();");
  EXPECT_EQ(module()->listenerCount("other"), 0);  // the removal names its event
  EXPECT_EQ(module()->listenerCount("pong"), 2);
  // A second remove of the same subscription changes nothing.
  evaluate("first.remove(); first.remove();");
  EXPECT_EQ(module()->listenerCount(), 1);
  EXPECT_EQ(module()->listenerCount("pong"), 1);
  // One pong listener remains, so observing is not stopped yet.
  EXPECT_EQ(module()->observing, 1);
  // With no listener left, observing stops, the ping prints nothing and the module logs that pong
  // had no listeners.
  evaluate("second.remove(); native.modules.EngineTest.ping({ n: 8 })");
  EXPECT_EQ(module()->listenerCount(), 0);
  EXPECT_EQ(module()->observing, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(logs->contains("Sending `pong` with no listeners registered."));
}

TEST_F(JSCScriptEngineTest, ListenersAddedOrRemovedByAListenerCountFromTheNextEvent) {
  start(R"(
    let late;
    const once = native.addListener('EngineTest', 'pong', (body) => {
      console.log('once', body.n);
      once.remove();
      late = native.addListener('EngineTest', 'pong', (b) => console.log('late', b.n));
    });
  )");
  // The listener removes itself and adds late while this event is delivered; late does not get
  // ping 1 but does get ping 2.
  evaluate("native.modules.EngineTest.ping({ n: 1 })");
  evaluate("native.modules.EngineTest.ping({ n: 2 })");
  evaluate("late.remove(); native.addListener('EngineTest', 'pong', (b) => console.log('again', b.n));"
           "native.modules.EngineTest.ping({ n: 3 })");
  EXPECT_THAT(lines, ElementsAre("once 1", "late 2", "again 3"));
  // Only the listener added with the third ping remains.
  EXPECT_EQ(module()->listenerCount(), 1);
}

// Bodies of a few plain fields are made by the prelude from their keys and values, others by
// the host: a listener cannot tell which.
TEST_F(JSCScriptEngineTest, EventBodiesArriveAsTheValuesThatWereSentWhoeverMakesThem) {
  // describe prints the body's JSON, whether its prototype is Object.prototype, and whether all
  // its keys are own properties.
  start(R"(
    const describe = (b) => b === null || typeof b !== 'object' ? JSON.stringify(b) :
        JSON.stringify(b) + ' ' + (Object.getPrototypeOf(b) === Object.prototype) + ' ' +
        Object.keys(b).every((k) => Object.prototype.hasOwnProperty.call(b, k));
    globalThis.described = native.addListener('EngineTest', 'pong', (body) => console.log(describe(body)));
    const send = (body) => native.modules.EngineTest.ping(body);
    send({ n: 7 });
    send({ s: 'two', z: null, t: true, f: 1.5, big: 2 ** 53, neg: -0.25 });
    send({ 'é': 'ü', '日本': '語😀', '': 'empty key' });
    send({ b: 2, 1: 'one', a: 1, 0: 'zero' });
    send(JSON.parse('{"__proto__": 1, "x": 2}'));
    send({ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8 });
    send({ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9 });
    send({ nested: { a: [1, 'x'] }, n: 1 });
    send({});
    send([1, 'two']);
    send(3);
    send(null);
  )");
  // Keys arrive sorted rather than in send order: {b, 1, a, 0} becomes 0, 1, a, b; __proto__
  // arrives as a plain own key, 2 ** 53 stays exact, and the array's prototype is not
  // Object.prototype.
  EXPECT_THAT(lines, ElementsAre(R"({"n":7} true true)",
                                 R"({"big":9007199254740992,"f":1.5,"neg":-0.25,"s":"two","t":true,"z":null} true true)",
                                 R"({"":"empty key","é":"ü","日本":"語😀"} true true)",
                                 R"({"0":"zero","1":"one","a":1,"b":2} true true)",
                                 R"({"__proto__":1,"x":2} true true)",
                                 R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8} true true)",
                                 R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9} true true)",
                                 R"({"n":1,"nested":{"a":[1,"x"]}} true true)", "{} true true", R"([1,"two"] false true)",
                                 "3", "null"));
  EXPECT_TRUE(fatals.empty());
  lines.clear();

  // More key lists than the host keeps: each event still gets its own keys and values.
  evaluate(R"(
    described.remove();
    globalThis.wrong = 0;
    globalThis.seen = 0;
    native.addListener('EngineTest', 'pong', (body) => {
      const keys = Object.keys(body);
      if (keys.length !== 2 || body[keys[0]] !== seen || body.last !== 'v' + seen) wrong++;
      seen++;
    });
    for (let i = 0; i < 600; i++) native.modules.EngineTest.ping({ ['k' + i]: i, last: 'v' + i });
  )");
  // Logged in a later entry, after all 600 events have reached the listener.
  evaluate("console.log(seen, wrong)");
  EXPECT_THAT(lines, ElementsAre("600 0"));
}

TEST_F(JSCScriptEngineTest, DeviceEventsReachListenersByNameWithTheBodyOrNoArgument) {
  start(R"(
    globalThis.sub = native.deviceEvents.addListener('rnapp_a', (...args) => console.log('a', args.length, JSON.stringify(args[0])));
    native.deviceEvents.addListener('rnapp_b', (...args) => console.log('b', args.length));
  )");
  // The first element names the device event and the optional second is the body; rnapp_c has no
  // listener, so it prints nothing.
  bridge->emitDeviceEvent(Value::array({"rnapp_a", {{"n", 1}}}));
  // With no body the listener is called with no argument at all, hence length 0.
  bridge->emitDeviceEvent(Value::array({"rnapp_b"}));
  bridge->emitDeviceEvent(Value::array({"rnapp_c", 1}));
  runUntilIdle();
  EXPECT_THAT(lines, ElementsAre(R"(a 1 {"n":1})", "b 0"));
  lines.clear();
  // Removing twice is harmless, and the removed listener gets no later events.
  evaluate("sub.remove(); sub.remove();");
  bridge->emitDeviceEvent(Value::array({"rnapp_a", {{"n", 2}}}));
  runUntilIdle();
  EXPECT_TRUE(lines.empty());
}

TEST_F(JSCScriptEngineTest, CallbacksMayBeCalledRepeatedlyAndSettlementsFromOtherQueuesArrive) {
  start(R"(
    native.modules.EngineTest.repeat(3, (i) => console.log('call', i));
    native.modules.EngineTest.later(250).then((v) => console.log('settled', v));
  )");
  // The callbacks run while start settles; the 250ms settlement needs the clock advanced.
  EXPECT_THAT(lines, ElementsAre("call 0", "call 1", "call 2"));
  advanceBy(250ms);
  EXPECT_THAT(lines, Contains("settled late"));
}

TEST_F(JSCScriptEngineTest, UncaughtErrorsAreFatalWithTheirMessageAndStack) {
  struct Case {
    const char* name;
    const char* source;
    long long code;
    const char* message;
  } cases[] = {
      {"evaluation", "function explode() { throw new Error('at start') }\nexplode();", 1, "Error: at start"},
      {"timer", "setTimeout(() => { null.field }, 10)", 1, "TypeError"},
      {"callback", "native.modules.EngineTest.twoCallbacks(1, () => {}, () => { throw new Error('in callback') })", 1,
       "Error: in callback"},
      {"listener",
       "native.addListener('EngineTest', 'pong', () => { throw new RangeError('in listener') });"
       "native.modules.EngineTest.ping({})",
       1, "RangeError: in listener"},
      {"microtask", "queueMicrotask(() => { throw new Error('in microtask') })", 1, "Error: in microtask"},
      {"syntax", "let = = 1", 1, "SyntaxError"},
  };
  // Each case starts a new runtime; advanceBy(10ms) lets the timer case's 10ms timer fire.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fatals.clear();
    start(c.source, std::string(c.name) + ".js");
    advanceBy(10ms);
    ASSERT_EQ(fatals.size(), 1u);
    // Every uncaught bundle error is reported in the JavaScript error domain with code 1.
    EXPECT_EQ(fatals[0].domain, runtime::kJavaScriptErrorDomain);
    EXPECT_EQ(fatals[0].code, c.code);
    EXPECT_THAT(fatals[0].userInfo["message"].get<std::string>(), HasSubstr(c.message));
    EXPECT_THAT(fatals[0].localizedDescription(), HasSubstr(c.message));
  }
  // The stack names the bundle's file and the function that threw.
  fatals.clear();
  // The thrown error carries a stack naming the function and the bundle's file and line.
  start("function explode() { throw new Error('at start') }\nexplode();", "stack.js");
  ASSERT_EQ(fatals.size(), 1u);
  std::string stack = fatals[0].userInfo["stack"].get<std::string>();
  EXPECT_THAT(stack, HasSubstr("explode"));
  EXPECT_THAT(stack, HasSubstr("stack.js:1"));
}

// A rejection that nobody handles by the end of its turn is a warning with its stack;
// the bundle goes on. A handler that comes later is logged as such.
TEST_F(JSCScriptEngineTest, UnhandledRejectionsWarnOnceAndTheBundleGoesOn) {
  struct Case {
    const char* name;
    const char* source;
    const char* warning;
  } cases[] = {
      {"async function", "(async () => { throw new Error('async failure') })()", "Error: async failure"},
      // A native rejection names the module, the method and the code that refused.
      {"module rejection", "native.modules.EngineTest.fail()", "EngineTest.fail rejected with code E_TEST: Error: it failed"},
      {"plain value", "Promise.reject(42)", "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errorLines.clear();
    lines.clear();
    // The 5ms timer shows the bundle keeps running after the rejection.
    start(std::string(c.source) + ";\nsetTimeout(() => console.log('still running'), 5);",
          std::string(c.name) + ".js");
    advanceBy(10ms);
    EXPECT_TRUE(fatals.empty());
    // The rejection yields exactly one warning line and no fatal error.
    ASSERT_EQ(errorLines.size(), 1u);
    EXPECT_THAT(errorLines[0], HasSubstr(std::string("Possible unhandled promise rejection: ") + c.warning));
    EXPECT_THAT(lines, Contains("still running"));
  }
  // The warning carries the stack of the error.
  errorLines.clear();
  // The warning includes the error's stack, with the function name and file:line.
  start("function failing() { return Promise.reject(new Error('with stack')) }\nfailing();", "stack.js");
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_THAT(errorLines[0], HasSubstr("failing"));
  EXPECT_THAT(errorLines[0], HasSubstr("stack.js:1"));

  // Two calls awaited in turn: the second fails while the first is still awaited.
  errorLines.clear();
  lines.clear();
  // failing rejects while slow is still pending for 20ms; it is caught once awaited, and the test
  // expects one error line and no fatal error.
  start(R"(
    const m = native.modules.EngineTest;
    (async () => {
      const slow = m.later(20), failing = m.fail();
      await slow;
      try { await failing; } catch (e) { console.log('second: ' + e.message); }
      console.log('ran to the end');
    })();
  )", "two-calls.js");
  advanceBy(30ms);
  EXPECT_TRUE(fatals.empty());
  EXPECT_THAT(lines, Contains("second: it failed"));
  EXPECT_THAT(lines, Contains("ran to the end"));
  EXPECT_EQ(errorLines.size(), 1u);

  // A handler added in a later turn is logged once; the rejection is not reported again.
  errorLines.clear();
  // The rejection is unhandled at the end of its turn, then gets two handlers from a 5ms timer.
  start(R"(
    const p = native.modules.EngineTest.fail();
    setTimeout(() => { p.catch(() => console.log('caught late')); p.catch(() => {}); }, 5);
  )", "late.js");
  advanceBy(10ms);
  EXPECT_TRUE(fatals.empty());
  EXPECT_THAT(lines, Contains("caught late"));
  // One warning and one handled-later line; the second catch adds nothing.
  ASSERT_EQ(errorLines.size(), 2u);
  EXPECT_THAT(errorLines[0],
              HasSubstr("Possible unhandled promise rejection: EngineTest.fail rejected with code E_TEST: Error: it failed"));
  EXPECT_EQ(errorLines[1], "Promise rejection handled later: Error: it failed");
}

TEST_F(JSCScriptEngineTest, HandledRejectionsAreNotFatal) {
  start(R"(
    native.modules.EngineTest.fail().catch(() => console.log('caught'));
    (async () => { try { await Promise.reject(new Error('x')) } catch (e) { console.log('caught again') } })();
  )");
  // The async function's rejection is caught in a job during evaluation, before fail's rejection
  // returns from the host.
  EXPECT_THAT(lines, ElementsAre("caught again", "caught"));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(JSCScriptEngineTest, ReloadRunsTheNewBundleInAFreshContextWithNewModules) {
  start(R"(
    globalThis.marker = 'old';
    native.modules.EngineTest.later(100).then(() => console.log('old settlement'));
    native.modules.EngineTest.repeat(0, () => {});
    setTimeout(() => console.log('old timer'), 100);
    native.addListener('EngineTest', 'pong', () => console.log('old listener'));
  )");
  // Kept so the test can check the old module is invalidated and its later events go nowhere.
  auto old = module();
  quorvi_testing::writeFile(home.file("next.jsbundle"), jsc_testing::fixture("reloaded.js"));
  bridge->setBundleURL(foundation::NSURL::fileURLWithPath(home.file("next.jsbundle")));
  bridge->reload();
  runUntilIdle();
  EXPECT_TRUE(old->isInvalidated());
  ASSERT_NE(module(), old);
  // The new bundle sees neither the old global marker nor anything the old bundle queued.
  EXPECT_THAT(lines, ElementsAre("reloaded: marker undefined, EngineTest 42"));
  // Neither the invalidated module's event nor the new module's event, which has no listener,
  // prints anything; the old timer, settlement and listener stay silent after 200ms.
  old->sendEventWithName("pong", Value::object());
  module()->sendEventWithName("pong", Value::object());
  advanceBy(200ms);
  EXPECT_THAT(lines, ElementsAre("reloaded: marker undefined, EngineTest 42"));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(JSCScriptEngineTest, ExitRunsAfterTheCurrentTurnAndNothingAfterIt) {
  start(R"(
    setTimeout(() => console.log('never'), 0);
    host.exit(3);
    console.log('same turn');
    Promise.resolve().then(() => console.log('same turn job'));
  )");
  // The rest of the turn and its promise jobs still run, but the zero-delay timer does not, and
  // exit is requested once with 3.
  EXPECT_THAT(lines, ElementsAre("same turn", "same turn job"));
  EXPECT_THAT(exitCodes, ElementsAre(3));
}

// An event that reaches the bundle with no listener of its own is logged, as one that
// the module sends with none counted is.
TEST_F(JSCScriptEngineTest, EventsNobodyGetsAreLogged) {
  start(R"(
    native.addListener('EngineTest', 'other', () => console.log('other'));
    native.modules.EngineTest.ping({});
  )");
  EXPECT_TRUE(lines.empty());
  // The module logs once that pong was sent with no counted listener, though another event has
  // one.
  EXPECT_EQ(logs->count("Sending `pong` with no listeners registered."), 1u);
  evaluate("native.addListener('EngineTest', 'pong', () => console.log('pong')); native.modules.EngineTest.ping({})");
  EXPECT_THAT(lines, ElementsAre("pong"));
  // The second ping has a listener, so the log line's count stays at one.
  EXPECT_EQ(logs->count("Sending `pong` with no listeners registered."), 1u);
}

// A status that the shell would not see as given exits 1, saying why.
TEST_F(JSCScriptEngineTest, ExitWithAnInvalidStatusExitsOne) {
  struct Case {
    const char* code;
    int status;
  } cases[] = {
      {"0", 0}, {"255", 255}, {"undefined", 0}, {"1e20", 1}, {"256", 1}, {"-1", 1}, {"2.5", 1}, {"NaN", 1},
      {"Infinity", 1}, {"'7'", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    exitCodes.clear();
    errorLines.clear();
    start(std::string("host.exit(") + c.code + ")", "exit.js");
    EXPECT_THAT(exitCodes, ElementsAre(c.status));
    // Only an invalid status writes the error line saying why it exits 1.
    if (c.status == 1) {
      ASSERT_EQ(errorLines.size(), 1u);
      EXPECT_THAT(errorLines[0], HasSubstr("is not a valid integer status (0 to 255); exiting with status 1"));
    } else {
      EXPECT_TRUE(errorLines.empty());
    }
  }
}

// Tags and timer ids from the bundle are whole numbers or nothing: no cast of 1e30.
TEST_F(JSCScriptEngineTest, InvalidTagsAndTimerIdsAreErrorsOrIgnored) {
  start(R"(
    const kept = setTimeout(() => console.log('timer kept'), 5);
    for (const id of [1e30, -1e30, NaN, kept + 0.5, Infinity]) clearTimeout(id);
    for (const tag of [1e30, 0, -1, 1.5, NaN]) {
      for (const call of [() => native.views.update(tag, {}), () => native.views.command(tag, 'x', []),
                          () => native.views.destroy(tag)]) {
        try { call(); console.log('no error for', tag); } catch (e) { if (!(e instanceof TypeError)) throw e; }
      }
    }
    console.log('done');
  )");
  advanceBy(10ms);
  EXPECT_THAT(lines, ElementsAre("done", "timer kept"));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(JSCScriptEngineTest, SystemExistsOnlyWithASimulatorAndRunsItsCommandsOnTheMainQueue) {
  // The fixture's simulator is still empty here, so host.system does not exist.
  start("console.log(typeof host.system)");
  EXPECT_THAT(lines, ElementsAre("undefined"));
  lines.clear();

  // options() copies this pointer when start runs, so it must be set before the second start.
  simulator = std::make_shared<runtime::SimulatorBinding>();
  std::vector<Value> opened;
  bool onMain = true;
  // Records its arguments and whether it ran on the main queue; the true it returns resolves the
  // bundle's promise.
  simulator->registerCommand(runtime::SimulatorBinding::kOpenURL, [&](const Value& args) -> Value {
    onMain = onMain && dispatch::Queue::main()->isCurrent();
    opened.push_back(args);
    return true;
  });
  // A thrown exception rejects the bundle's promise with code E_SIMULATOR and the exception's
  // message.
  simulator->registerCommand("fails", [](const Value&) -> Value { throw std::runtime_error("no device"); });
  // A command that answers in a later main-queue turn, and tries to answer twice.
  simulator->registerDeferredCommand("later", [](const Value& args, runtime::SimulatorBinding::Reply reply) {
    // Replies in a later main-queue turn; the second reply is ignored, so later prints only 7 (6 +
    // 1).
    dispatch::Queue::main()->async([args, reply] {
      reply(args[0].get<int>() + 1);
      reply(-1);
    });
  });
  start(R"(
    console.log(Object.keys(host.system).sort().join(','));
    host.system.later(6).then((n) => console.log('later', n));
    host.system.openURL('quorvimusic://app/album/1').then((handled) => console.log('handled', handled));
    host.system.fails().catch((e) => console.log(e.code, e.message));
  )", "simulated.js");
  // Keys print sorted; later is called first but prints last because its reply comes in a later
  // main-queue turn.
  EXPECT_THAT(lines, ElementsAre("fails,later,openURL", "handled true", "E_SIMULATOR no device", "later 7"));
  EXPECT_THAT(opened, ElementsAre(Value::array({"quorvimusic://app/album/1"})));
  EXPECT_TRUE(onMain);
}

TEST_F(JSCScriptEngineTest, ViewsApplyPropsInOrderRunCommandsAndSendEvents) {
  start(R"(
    globalThis.tag = native.views.create('TestView', { size: 3, color: 'red' });
    native.views.on(tag, 'onFlash', (body) => console.log('flash', body.count));
    native.views.update(tag, { color: 'blue' });
    native.views.command(tag, 'flash', [1, 'x']);
    try { native.views.create('Nothing', {}) } catch (e) { console.log(e.message) }
    console.log('tag', tag);
  )");
  // The unknown view throws during evaluation, the first view gets tag 1, and flash 1 arrives
  // after evaluation ends.
  EXPECT_THAT(lines, ElementsAre("No native view is named Nothing", "tag 1", "flash 1"));
  auto view = std::static_pointer_cast<TestView>(bridge->viewForTag(1));
  ASSERT_TRUE(view);
  // Props apply in the order the bundle gave them, each create or update ending with a batch
  // marker.
  EXPECT_THAT(view->applied, ElementsAre("size=3", R"(color="red")", "batch", R"(color="blue")", "batch"));
  EXPECT_THAT(view->commands, ElementsAre(R"([1,"x"])"));
  EXPECT_TRUE(view->onMain);
  // Destroying the view removes its tag, so viewForTag returns nothing.
  evaluate("native.views.destroy(tag)");
  EXPECT_FALSE(bridge->viewForTag(1));
}

TEST_F(JSCScriptEngineTest, ConsoleWritesEachCallAsOneLineAndSeparatesWarnings) {
  start(R"(
    console.log('text', 1, true, null, undefined, { a: [1, 'b'] }, [NaN]);
    console.info('info');
    console.warn('careful');
    console.error(new Error('bad'));
    const cycle = {}; cycle.self = cycle;
    console.log(cycle);
  )");
  // Warnings and errors are also written to lines, so lines[2] and lines[3] are the warn and error
  // calls.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"(text 1 true null undefined { a: [1, "b"] } [NaN])");
  EXPECT_EQ(lines[1], "info");
  // A cycle prints as [Circular] instead of recursing.
  EXPECT_EQ(lines[4], "{ self: [Circular] }");
  ASSERT_EQ(errorLines.size(), 2u);
  EXPECT_EQ(errorLines[0], "careful");
  EXPECT_THAT(errorLines[1], HasSubstr("Error: bad"));
}

// Retained counts the bundle values the engine still holds for native code.
TEST_F(JSCScriptEngineTest, BundleFunctionsAreHeldOnlyWhileNativeCodeHoldsThem) {
  start(R"(
    for (let i = 0; i < 50; i++) { native.modules.EngineTest.drop(); native.modules.EngineTest.repeat(0, () => {}); }
    globalThis.timer = setInterval(() => {}, 1000);
    native.modules.EngineTest.later(100);
  )");
  // Dropped promises and callbacks are let go; the interval and the pending promise are held.
  EXPECT_EQ(retained(), 1u + 1u);
  // Clearing the interval lets its callback go, leaving only the pending later promise.
  evaluate("clearInterval(timer)");
  EXPECT_EQ(retained(), 1u);
  advanceBy(100ms);
  // Once later settles at 100ms, its promise is released too.
  EXPECT_EQ(retained(), 0u);
  EXPECT_TRUE(fatals.empty());
}
