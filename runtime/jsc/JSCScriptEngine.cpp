#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/SettlementLedger.h"

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NSLog.h"
#include "runtime/EventEmitter.h"
#include "runtime/FatalError.h"
#include "runtime/WholeNumber.h"
#include "runtime/jsc/JSCPrelude.h"
#include "runtime/jsc/JSCValue.h"

namespace runtime {

using jsc::JSString;
using jsc::makeError;
using jsc::makeString;
using jsc::property;
using jsc::setProperty;
using jsc::toJS;
using jsc::toValue;

namespace {

// A native function callable from the bundle.
using HostBody = std::function<JSValueRef(JSContextRef ctx, size_t argc, const JSValueRef argv[],
                                          JSValueRef* exception)>;
struct HostFunction {
  HostBody body;
};

JSValueRef callHostFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                            const JSValueRef argv[], JSValueRef* exception) {
  auto* host = static_cast<HostFunction*>(JSObjectGetPrivate(function));
  if (!host) return JSValueMakeUndefined(ctx);
  // Nothing native throws into the engine: a C++ exception becomes a JavaScript one.
  try {
    JSValueRef result = host->body(ctx, argc, argv, exception);
    return result ? result : JSValueMakeUndefined(ctx);
  } catch (const std::exception& e) {
    *exception = makeError(ctx, std::string("Native failure: ") + e.what());
  } catch (...) {
    *exception = makeError(ctx, "Native failure");
  }
  return JSValueMakeUndefined(ctx);
}

void finalizeHostFunction(JSObjectRef object) { delete static_cast<HostFunction*>(JSObjectGetPrivate(object)); }

JSClassRef hostFunctionClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostFunction";
    definition.callAsFunction = callHostFunction;
    definition.finalize = finalizeHostFunction;
    return JSClassCreate(&definition);
  }();
  return cls;
}

JSObjectRef makeHostFunction(JSContextRef ctx, HostBody body) {
  return JSObjectMake(ctx, hostFunctionClass(), new HostFunction{std::move(body)});
}

// The engine's own unhandled-rejection hook. It is exported by the library but not
// declared in its public headers, so it is looked up at run time.
using SetUnhandledRejectionCallback = void (*)(JSGlobalContextRef, JSObjectRef, JSValueRef*);
SetUnhandledRejectionCallback unhandledRejectionHook() {
  static auto hook = reinterpret_cast<SetUnhandledRejectionCallback>(
      dlsym(RTLD_DEFAULT, "JSGlobalContextSetUnhandledRejectionCallback"));
  return hook;
}

// A context that lives as long as the process, for what must outlast every bundle's context.
JSGlobalContextRef idleContext() {
  static JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(jsc::processContextGroup(), nullptr);
  return ctx;
}

// Bundle contexts whose global object the engine has not yet collected.
std::atomic<size_t> gLiveContexts{0};

// Dies with the global object that holds it.
JSClassRef contextSentinelClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "ContextSentinel";
    definition.finalize = [](JSObjectRef) { gLiveContexts.fetch_sub(1); };
    return JSClassCreate(&definition);
  }();
  return cls;
}

void markContext(JSGlobalContextRef ctx) {
  JSObjectRef sentinel = JSObjectMake(ctx, contextSentinelClass(), nullptr);
  gLiveContexts.fetch_add(1);
  JSValueRef key = JSValueMakeSymbol(ctx, JSString("quorvi.context"));
  JSValueRef ignored = nullptr;
  JSObjectSetPropertyForKey(ctx, JSContextGetGlobalObject(ctx), key, sentinel,
                            kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete | kJSPropertyAttributeReadOnly,
                            &ignored);
}

void writeConsoleLine(const std::string& level, const std::string& line) {
  FILE* stream = (level == "warn" || level == "error") ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// A view tag from the bundle; anything but a positive whole number is a TypeError.
bool viewTag(JSContextRef ctx, double value, int& tag, JSValueRef* exception) {
  auto whole = wholeNumber<int>(value, 1);
  if (!whole) {
    *exception = jsc::makeTypeError(ctx, "The view tag " + describeNumber(value) + " is " + kNotAValidInteger);
    return false;
  }
  tag = *whole;
  return true;
}

struct Args {
  JSContextRef ctx;
  size_t count;
  const JSValueRef* values;
  JSValueRef operator[](size_t i) const { return i < count ? values[i] : JSValueMakeUndefined(ctx); }
  std::string string(size_t i) const { return jsc::toString(ctx, (*this)[i]); }
  double number(size_t i) const { return JSValueToNumber(ctx, (*this)[i], nullptr); }
};

JSObjectRef asFunction(JSContextRef ctx, JSValueRef value) {
  if (!value || !JSValueIsObject(ctx, value)) return nullptr;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  return object && JSObjectIsFunction(ctx, object) ? object : nullptr;
}

const char* methodKindName(MethodKind kind) {
  switch (kind) {
    case MethodKind::Promise:
      return "promise";
    case MethodKind::Sync:
      return "sync";
    case MethodKind::Async:
      break;
  }
  return "async";
}

std::string callFailure(Bridge::CallResult result, const std::string& module, const std::string& method) {
  switch (result) {
    case Bridge::CallResult::UnknownModule:
      return "Native module " + module + " is not available";
    case Bridge::CallResult::UnknownMethod:
      return module + "." + method + " is not a method";
    case Bridge::CallResult::WrongKind:
      return module + "." + method + " cannot be called this way";
    case Bridge::CallResult::SetUpEnded:
      return module + "." + method + ": the runtime was reloaded";
    case Bridge::CallResult::Dispatched:
      break;
  }
  return {};
}

}  // namespace

struct JSCScriptEngine::State : std::enable_shared_from_this<State> {
  std::weak_ptr<Bridge> bridge;
  int generation = 0;
  Options options;

  // Everything below is touched only on the JavaScript queue.
  dispatch::QueuePtr queue;
  // Each set-up has an engine group (a heap) of its own: a collection stops only the
  // threads that ran this bundle, never those busy in another set-up's heap, and
  // releasing the group frees all that the bundle left (its rejection callback too).
  JSContextGroupRef group = nullptr;
  JSGlobalContextRef ctx = nullptr;
  bool invalidated = false;
  bool exiting = false;
  JSObjectRef emitFunction = nullptr;
  JSObjectRef emitFieldsFunction = nullptr;
  JSObjectRef viewEventFunction = nullptr;
  JSObjectRef deviceEventFunction = nullptr;
  JSObjectRef runComponentFunction = nullptr;
  JSObjectRef unmountComponentFunction = nullptr;
  // The prelude's table of promises that native calls answer, by id.
  JSObjectRef resolveFunction = nullptr;
  JSObjectRef rejectFunction = nullptr;
  JSObjectRef forgetFunction = nullptr;
  std::uint64_t nextPromise = 1;
  size_t pendingPromises = 0;  // handed out, not yet settled or forgotten
  std::unordered_map<std::uint64_t, JSValueRef> retained;
  // Module and event names as engine strings, made once per context, and the texts of
  // the name strings that the prelude passes with each call (the same strings every time),
  // read once: each engine call costs a lock of the engine. Each table is bounded, and its
  // strings are kept alive so that their references stay theirs.
  static constexpr size_t kMaxCachedNames = 256;
  std::unordered_map<std::string, JSValueRef> names;
  std::unordered_map<JSValueRef, std::string> nameTexts;
  // An event body of a few plain fields goes to the prelude as its key list (a bundle array
  // kept here, by the keys, up to kMaxCachedNames lists) and its values, and the prelude makes
  // the object: making it here costs an engine call, and its lock, per field and one more.
  static constexpr size_t kMaxFlatFields = 8;
  std::unordered_map<std::string, JSValueRef> fieldLists;
  std::string fieldListKey;  // reused, so that a lookup allocates nothing
  std::uint64_t nextRetained = 1;
  struct TimerRecord {
    std::uint64_t function = 0;
    dispatch::TimerPtr repeating;
  };
  std::map<int, TimerRecord> timers;
  int nextTimer = 1;

  ~State() { releaseContext(); }

  bool live() const { return ctx && !invalidated && !exiting; }

  // Values kept alive for native code until it settles, calls back or drops them.
  std::uint64_t retain(JSValueRef value) {
    JSValueProtect(ctx, value);
    std::uint64_t id = nextRetained++;
    retained[id] = value;
    return id;
  }
  JSValueRef nameString(const std::string& name) {
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    JSValueRef value = makeString(ctx, name);
    if (names.size() < kMaxCachedNames) {
      JSValueProtect(ctx, value);
      names.emplace(name, value);
    }
    return value;
  }
  std::string nameText(JSContextRef c, JSValueRef value) {
    auto it = nameTexts.find(value);
    if (it != nameTexts.end()) return it->second;
    std::string text = jsc::toString(c, value);
    if (nameTexts.size() < kMaxCachedNames && JSValueIsString(c, value)) {
      JSValueProtect(c, value);
      nameTexts.emplace(value, text);
    }
    return text;
  }
  // For a body of 1 to kMaxFlatFields fields whose values are null, booleans, numbers or
  // strings (and no "__proto__", which an assignment would not make an own property): the
  // prelude's list of its keys, with the values converted into `values`. Else null.
  JSValueRef flatFields(const Value& body, JSValueRef values[kMaxFlatFields], size_t& count) {
    if (!emitFieldsFunction || !body.is_object()) return nullptr;
    const auto& fields = body.get_ref<const Value::object_t&>();
    if (fields.empty() || fields.size() > kMaxFlatFields) return nullptr;
    fieldListKey.clear();
    for (const auto& [key, value] : fields) {
      if (!(value.is_null() || value.is_boolean() || value.is_number() || value.is_string()) || key == "__proto__")
        return nullptr;
      // Each key with its length first, so that no two lists of keys make the same text.
      const auto length = static_cast<std::uint32_t>(key.size());
      fieldListKey.append(reinterpret_cast<const char*>(&length), sizeof length).append(key);
    }
    JSValueRef list;
    if (auto it = fieldLists.find(fieldListKey); it != fieldLists.end()) {
      list = it->second;
    } else {
      if (fieldLists.size() >= kMaxCachedNames) return nullptr;
      Value keys = Value::array();
      for (const auto& [key, value] : fields) keys.push_back(key);
      list = toJS(ctx, keys);
      JSValueProtect(ctx, list);
      fieldLists.emplace(fieldListKey, list);
    }
    count = 0;
    for (const auto& [key, value] : fields) values[count++] = toJS(ctx, value);
    return list;
  }
  JSValueRef retainedValue(std::uint64_t id) const {
    auto it = retained.find(id);
    return it == retained.end() ? nullptr : it->second;
  }
  void release(std::uint64_t id) {
    auto it = retained.find(id);
    if (it == retained.end()) return;
    if (ctx) JSValueUnprotect(ctx, it->second);
    retained.erase(it);
  }

  void releaseContext() {
    if (!ctx) return;
    for (auto& [id, timer] : timers)
      if (timer.repeating) timer.repeating->invalidate();
    timers.clear();
    for (auto& [id, value] : retained) JSValueUnprotect(ctx, value);
    retained.clear();
    for (auto& [name, value] : names) JSValueUnprotect(ctx, value);
    names.clear();
    for (auto& [value, text] : nameTexts) JSValueUnprotect(ctx, value);
    nameTexts.clear();
    for (auto& [key, list] : fieldLists) JSValueUnprotect(ctx, list);
    fieldLists.clear();
    if (emitFunction) JSValueUnprotect(ctx, emitFunction);
    if (viewEventFunction) JSValueUnprotect(ctx, viewEventFunction);
    if (deviceEventFunction) JSValueUnprotect(ctx, deviceEventFunction);
    emitFunction = viewEventFunction = deviceEventFunction = nullptr;
    for (JSObjectRef* fn : {&runComponentFunction, &unmountComponentFunction, &resolveFunction, &rejectFunction,
                            &forgetFunction, &emitFieldsFunction}) {
      if (*fn) JSValueUnprotect(ctx, *fn);
      *fn = nullptr;
    }
    JSGlobalContextRelease(ctx);
    ctx = nullptr;
    JSContextGroupRelease(group);
    group = nullptr;
  }

  // Runs work on the JavaScript queue of this set-up, from any thread; dropped after a reload.
  static void post(const std::weak_ptr<State>& weak, std::function<void(State&)> work) {
    auto state = weak.lock();
    if (!state) return;
    auto runtimeBridge = state->bridge.lock();
    if (!runtimeBridge) return;
    int generation = state->generation;
    state.reset();
    runtimeBridge->dispatchToJS([weak, generation, work = std::move(work)](ScriptEngine&) {
      auto current = weak.lock();
      if (!current) return;
      auto b = current->bridge.lock();
      // The bridge's queue of a newer set-up must not touch this context.
      if (!b || b->generation() != generation || !current->live()) return;
      work(*current);
    });
  }

  // Releases retained values once native code has dropped every copy of what holds them.
  struct Releaser {
    Releaser(std::weak_ptr<State> s, dispatch::QueuePtr q, std::vector<std::uint64_t> i)
        : state(std::move(s)), queue(std::move(q)), ids(std::move(i)) {}
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    std::weak_ptr<State> state;
    dispatch::QueuePtr queue;
    std::vector<std::uint64_t> ids;
    // Set on the JavaScript queue once the values were released there (a settled promise).
    std::atomic<bool> released{false};
    ~Releaser() {
      if (released || !queue || !dispatch::executorPtr()) return;
      queue->async([state = state, ids = ids] {
        if (auto s = state.lock())
          for (auto id : ids) s->release(id);
      });
    }
  };
  std::shared_ptr<Releaser> releaser(std::vector<std::uint64_t> ids) {
    return std::make_shared<Releaser>(weak_from_this(), queue, std::move(ids));
  }

  // Fatal report of a JavaScript error.
  void reportFailure(JSValueRef error, long long code, const std::string& prefix) {
    std::string text = jsc::toString(ctx, error);
    std::string stack;
    if (JSValueIsObject(ctx, error)) {
      JSObjectRef object = JSValueToObject(ctx, error, nullptr);
      JSValueRef stackValue = property(ctx, object, "stack");
      if (JSValueIsString(ctx, stackValue)) stack = jsc::toString(ctx, stackValue);
      JSValueRef url = property(ctx, object, "sourceURL");
      JSValueRef line = property(ctx, object, "line");
      if (JSValueIsString(ctx, url) && JSValueIsNumber(ctx, line)) {
        std::string where = jsc::toString(ctx, url) + ":" + jsc::toString(ctx, line);
        JSValueRef column = property(ctx, object, "column");
        if (JSValueIsNumber(ctx, column)) where += ":" + jsc::toString(ctx, column);
        if (stack.find(where) == std::string::npos) stack += (stack.empty() ? "" : "\n") + std::string("at ") + where;
      }
    }
    foundation::NSError report{kJavaScriptErrorDomain, code,
                               Value{{foundation::NSLocalizedDescriptionKey, prefix + text},
                                     {"message", text},
                                     {"stack", stack}}};
    FatalErrorReport::report(report);
  }
  void reportException(JSValueRef exception) {
    reportFailure(exception, kJavaScriptUncaughtException, "Unhandled JS Exception: ");
  }

  // Calls a bundle function at the top of the stack; an exception is fatal. The engine runs
  // the promise jobs that the call queued before it returns.
  void call(JSObjectRef function, std::initializer_list<JSValueRef> arguments) {
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx, function, nullptr, arguments.size(), arguments.begin(), &exception);
    if (exception) reportException(exception);
  }
  static void logRefused(const std::string& what) {
    foundation::NSLog("[JSC] Dropped " + what + ": nested deeper than " +
                      std::to_string(foundation::kMaxValueNesting) + " levels");
  }
  void callWithValues(JSObjectRef function, const Value& arguments) {
    // The arguments stay reachable through a protected array while the call is made.
    JSValueRef refused = nullptr;
    JSValueRef list = toJS(ctx, arguments.is_array() ? arguments : Value::array({arguments}), &refused);
    if (refused) {
      logRefused("callback arguments");
      return;
    }
    JSValueProtect(ctx, list);
    JSObjectRef array = JSValueToObject(ctx, list, nullptr);
    std::vector<JSValueRef> args;
    for (size_t i = 0; i < arguments.size() || (!arguments.is_array() && i == 0); ++i)
      args.push_back(JSObjectGetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), nullptr));
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx, function, nullptr, args.size(), args.data(), &exception);
    JSValueUnprotect(ctx, list);
    if (exception) reportException(exception);
  }

  // Where this set-up's promises are settled from: made once, shared by every ticket, so
  // that a promise call copies one reference rather than two weak ones.
  struct PromiseTarget {
    std::weak_ptr<State> state;
    std::weak_ptr<Bridge> bridge;
    int generation = 0;
  };
  std::shared_ptr<const PromiseTarget> promiseTarget;
  // The runtime this context was installed for, used only while one of its call batches is
  // open on this thread (Bridge::hasOpenBatchOnThisThread), which holds it alive.
  Bridge* runtime = nullptr;

  // The native side of one bundle promise, and the promise's one allocation: it settles the
  // promise by its id on the JavaScript queue, or, dropped unsettled, lets the bundle's table
  // forget it.
  struct PromiseTicket : Promise::Target {
    PromiseTicket(std::shared_ptr<const PromiseTarget> t, std::uint64_t i) : target(std::move(t)), id(i) {}
    std::shared_ptr<const PromiseTarget> target;
    std::uint64_t id;
    void settle(Settlement settlement) override {
      if (auto b = target->bridge.lock()) b->settleInJS(target->generation, id, std::move(settlement));
    }
    void settledAgain() override { SettlementLedger::settledAgain(target->generation, id); }
    ~PromiseTicket() override {
      if (!isSettled()) SettlementLedger::droppedUnsettled(target->generation, id);
      if (isSettled() || !dispatch::executorPtr()) return;
      post(target->state, [id = id](State& s) { s.forgetPromise(id); });
    }
  };

  // A promise of the bundle's table for a runtime::Promise that native code settles from any
  // thread; answers its id for the prelude.
  JSValueRef makePromise(Promise& out) {
    std::uint64_t id = nextPromise++;
    ++pendingPromises;
    if (!promiseTarget) promiseTarget = std::make_shared<const PromiseTarget>(PromiseTarget{weak_from_this(), bridge, generation});
    out = Promise(std::make_shared<PromiseTicket>(promiseTarget, id));
    SettlementLedger::called(generation, id);
    return JSValueMakeNumber(ctx, static_cast<double>(id));
  }

  void settle(std::uint64_t id, const Settlement& settlement) {
    if (!live() || !resolveFunction || !rejectFunction) return;
    if (pendingPromises) --pendingPromises;
    JSValueRef key = JSValueMakeNumber(ctx, static_cast<double>(id));
    if (settlement.fulfilled) {
      // A result the bundle cannot take still settles the promise: as its rejection.
      JSValueRef refused = nullptr;
      JSValueRef value = toJS(ctx, settlement.value, &refused);
      call(refused ? rejectFunction : resolveFunction, {key, refused ? refused : value});
      return;
    }
    const Rejection& r = settlement.rejection;
    JSObjectRef error = makeError(ctx, r.message);
    setProperty(ctx, error, "code", makeString(ctx, r.code));
    if (r.error) {
      setProperty(ctx, error, "domain", makeString(ctx, r.error->domain));
      setProperty(ctx, error, "nativeCode", JSValueMakeNumber(ctx, static_cast<double>(r.error->code)));
      JSValueRef refused = nullptr;
      JSValueRef userInfo = toJS(ctx, r.error->userInfo, &refused);
      if (!refused) setProperty(ctx, error, "userInfo", userInfo);
    }
    call(rejectFunction, {key, error});
  }

  void forgetPromise(std::uint64_t id) {
    if (!forgetFunction) return;
    if (pendingPromises) --pendingPromises;
    call(forgetFunction, {JSValueMakeNumber(ctx, static_cast<double>(id))});
  }

  Callback makeCallback(JSObjectRef function) {
    std::uint64_t id = retain(function);
    auto keep = releaser({id});
    std::weak_ptr<State> weak = weak_from_this();
    return [weak, keep, id](const Value& arguments) {
      post(weak, [keep, id, arguments](State& s) {
        if (JSObjectRef fn = asFunction(s.ctx, s.retainedValue(id))) s.callWithValues(fn, arguments);
      });
    };
  }

  // Timers run on this set-up's queue in the executor's time.
  int setTimer(JSObjectRef function, double milliseconds, bool repeats) {
    int id = nextTimer++;
    TimerRecord record;
    record.function = retain(function);
    std::weak_ptr<State> weak = weak_from_this();
    // As browsers do, a delay past 2^31 - 1 ms is not honoured; it also keeps the conversion in range.
    double ms = std::isfinite(milliseconds) && milliseconds > 0 ? std::min(milliseconds, 2147483647.0) : 0;
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double, std::milli>(ms));
    if (repeats) {
      // A repeating timer of no interval would never let the queue go idle.
      if (delay < std::chrono::milliseconds(1)) delay = std::chrono::milliseconds(1);
      record.repeating = dispatch::Timer::schedule(
          delay, true, [weak, id](dispatch::Timer&) {
            if (auto s = weak.lock()) s->fireTimer(id);
          },
          queue);
    } else {
      queue->asyncAfter(delay, [weak, id] {
        if (auto s = weak.lock()) s->fireTimer(id);
      });
    }
    timers[id] = record;
    return id;
  }

  void clearTimer(int id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    if (it->second.repeating) it->second.repeating->invalidate();
    release(it->second.function);
    timers.erase(it);
  }

  void fireTimer(int id) {
    if (!live()) return;
    auto it = timers.find(id);
    if (it == timers.end()) return;
    JSObjectRef function = asFunction(ctx, retainedValue(it->second.function));
    std::uint64_t functionId = it->second.function;
    bool repeats = static_cast<bool>(it->second.repeating);
    if (!repeats) timers.erase(it);
    // A timer is an entry into the bundle of its own: its calls go out when it returns.
    auto runtimeBridge = bridge.lock();
    std::optional<Bridge::CallBatch> batch;
    if (runtimeBridge) batch.emplace(*runtimeBridge);
    if (function) call(function, {});
    if (!repeats) release(functionId);
  }

  void consoleLine(const std::string& level, const std::string& line) {
    if (options.console)
      options.console(level, line);
    else
      writeConsoleLine(level, line);
  }

  void requestExit(int code) {
    exiting = true;
    auto handler = options.exitHandler;
    queue->async([handler, code] {
      if (handler) {
        handler(code);
        return;
      }
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(code);
    });
  }

  void install(const std::shared_ptr<Bridge>& runtimeBridge);
};

namespace {

// Runs work on the main queue and waits for it (views live there).
constexpr auto onMainAndWait = dispatch::runOnMainAndWait;
constexpr auto onMain = dispatch::runOnMain;

}  // namespace

void JSCScriptEngine::State::install(const std::shared_ptr<Bridge>& runtimeBridge) {
  JSObjectRef primitives = JSObjectMake(ctx, nullptr, nullptr);
  State* self = this;
  runtime = runtimeBridge.get();
  std::weak_ptr<State> weak = weak_from_this();
  std::weak_ptr<Bridge> weakBridge = runtimeBridge;
  auto define = [&](const char* name, HostBody body) {
    setProperty(ctx, primitives, name, makeHostFunction(ctx, std::move(body)));
  };
  auto bridgeOrThrow = [weakBridge](JSContextRef c, JSValueRef* exception) -> std::shared_ptr<Bridge> {
    auto b = weakBridge.lock();
    if (!b) *exception = makeError(c, "The runtime is gone");
    return b;
  };

  define("describeModules", [weakBridge](JSContextRef c, size_t, const JSValueRef*, JSValueRef*) -> JSValueRef {
    Value list = Value::array();
    auto b = weakBridge.lock();
    if (!b) return toJS(c, list);
    for (auto& module : b->modules()) {
      Value methods = Value::object();
      for (auto& [name, spec] : module->methods()) methods[name] = methodKindName(spec.kind);
      Value constants;
      // A module that lives on the main queue gives its constants there.
      if (module->methodQueue() == dispatch::Queue::main())
        onMainAndWait([&] { constants = module->constantsToExport(); });
      else
        constants = module->constantsToExport();
      if (!constants.is_object()) constants = Value::object();
      list.push_back(Value{{"name", module->moduleName()}, {"methods", methods}, {"constants", constants}});
    }
    return toJS(c, list);
  });

  define("callPromise", [self, bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                               JSValueRef* exception) -> JSValueRef {
    // (module, method, ...arguments): the arguments are read as they came, without an array.
    Args a{c, n, v};
    std::string module = self->nameText(c, a[0]), method = self->nameText(c, a[1]);
    Value args = jsc::toValueList(c, n > 2 ? n - 2 : 0, v + 2, exception);
    if (*exception) return nullptr;
    // Within a turn (almost always) the runtime is held by the turn; else it is locked here.
    Bridge* b = self->runtime && self->runtime->hasOpenBatchOnThisThread() ? self->runtime : nullptr;
    std::shared_ptr<Bridge> held;
    if (!b) {
      held = bridgeOrThrow(c, exception);
      if (!held) return nullptr;
      b = held.get();
    }
    Promise promise;
    JSValueRef result = self->makePromise(promise);
    auto outcome = b->callMethod(module, method, std::move(args), {}, promise, self->generation);
    if (outcome != Bridge::CallResult::Dispatched) promise.reject("E_UNKNOWN_METHOD", callFailure(outcome, module, method));
    return result;
  });

  define("callAsync", [self, bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                             JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    std::string module = self->nameText(c, a[0]), method = self->nameText(c, a[1]);
    Value args = toValue(c, a[2], exception);
    if (*exception) return nullptr;
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    std::vector<Callback> callbacks;
    if (JSValueIsArray(c, a[3])) {
      JSObjectRef list = JSValueToObject(c, a[3], nullptr);
      double count = JSValueToNumber(c, property(c, list, "length"), nullptr);
      for (unsigned i = 0; i < static_cast<unsigned>(count); ++i)
        if (JSObjectRef fn = asFunction(c, JSObjectGetPropertyAtIndex(c, list, i, nullptr)))
          callbacks.push_back(self->makeCallback(fn));
    }
    auto outcome = b->callMethod(module, method, args, std::move(callbacks), Promise(), self->generation);
    if (outcome != Bridge::CallResult::Dispatched) *exception = makeError(c, callFailure(outcome, module, method));
    return nullptr;
  });

  define("callSync", [self, bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                     JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    std::string module = self->nameText(c, a[0]), method = self->nameText(c, a[1]);
    Value args = toValue(c, a[2], exception);
    if (*exception) return nullptr;
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    Value result;
    auto outcome = b->callSyncMethod(module, method, args, result, self->generation);
    if (outcome != Bridge::CallResult::Dispatched) {
      *exception = makeError(c, callFailure(outcome, module, method));
      return nullptr;
    }
    return toJS(c, result, exception);
  });

  define("addListener", [bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                        JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    std::string module = a.string(0), event = a.string(1);
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    auto emitter = std::dynamic_pointer_cast<EventEmitter>(b->moduleForName(module));
    if (!emitter) {
      *exception = makeError(c, "Native module " + module + " sends no events");
      return nullptr;
    }
    if (!emitter->supportsEvent(event)) {
      std::string supported;
      for (auto& name : emitter->supportedEvents()) supported += (supported.empty() ? "`" : ", `") + name + "`";
      *exception = makeError(c, "`" + event + "` is not a supported event type for " + module +
                                    ". Supported events are: " + supported);
      return nullptr;
    }
    b->callMethod(module, "addListener", Value::array({event}), {}, Promise());
    return nullptr;
  });

  define("removeListeners", [weakBridge](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    Args a{c, n, v};
    // The event name lets the module count listeners by name.
    if (auto b = weakBridge.lock())
      b->callMethod(a.string(0), "removeListeners", Value::array({a.number(1), a.string(2)}), {}, Promise());
    return nullptr;
  });

  define("setTimer", [self](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    JSObjectRef fn = asFunction(c, a[0]);
    if (!fn) {
      *exception = jsc::makeTypeError(c, "A timer needs a function");
      return nullptr;
    }
    return JSValueMakeNumber(c, self->setTimer(fn, a.number(1), JSValueToBoolean(c, a[2])));
  });

  define("clearTimer", [self](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    Args a{c, n, v};
    // Anything but a timer's id clears nothing, as in a browser.
    if (auto id = wholeNumber<int>(a.number(0))) self->clearTimer(*id);
    return nullptr;
  });

  define("log", [self](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    Args a{c, n, v};
    auto& sink = self->options.console;
    if (sink)
      sink(a.string(0), a.string(1));
    else
      writeConsoleLine(a.string(0), a.string(1));
    return nullptr;
  });

  define("reportError", [self](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    self->reportException(Args{c, n, v}[0]);
    return nullptr;
  });

  define("exit", [self](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    double code = Args{c, n, v}.number(0);
    // A status the shell cannot see as given (a fraction, NaN, outside 0-255) must not read as success.
    auto status = wholeNumber<int>(code, 0, 255);
    if (!status) {
      self->consoleLine("error", "host.exit: " + describeNumber(code) + " is " + kNotAValidInteger +
                                     " status (0 to 255); exiting with status 1");
    }
    self->requestExit(status.value_or(1));
    return nullptr;
  });

  define("viewCreate", [weak, bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                                    JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    std::string component = a.string(0);
    // The root view the view goes into; 0 for the phone's.
    const auto rootTag = wholeNumber<int>(a.number(2), 0).value_or(0);
    Value props = toValue(c, a[1], exception);
    if (*exception) return nullptr;
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    b->flushCalls();  // calls the bundle made before this one run first, as asked
    auto tagHolder = std::make_shared<std::atomic<int>>(0);
    ViewEventSink sink = [weak, tagHolder](const std::string& eventName, const Value& body) {
      State::post(weak, [tagHolder, eventName, body](State& s) {
        if (!s.viewEventFunction) return;
        JSValueRef refused = nullptr;
        JSValueRef converted = toJS(s.ctx, body, &refused);
        if (refused) return s.logRefused("view event " + eventName);
        s.call(s.viewEventFunction, {JSValueMakeNumber(s.ctx, *tagHolder), makeString(s.ctx, eventName), converted});
      });
    };
    int tag = 0;
    bool rootGone = false;
    onMainAndWait([&] {
      rootGone = rootTag != 0 && !b->isRunningRootTag(rootTag);
      if (!rootGone) tag = b->createView(component, props, sink, rootTag);
    });
    if (rootGone) {
      *exception = makeError(c, "The root view " + std::to_string(rootTag) + " is no longer shown");
      return nullptr;
    }
    if (tag == 0) {
      *exception = makeError(c, "No native view is named " + component);
      return nullptr;
    }
    *tagHolder = tag;
    return JSValueMakeNumber(c, tag);
  });

  define("viewUpdate", [bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                       JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    int tag = 0;
    if (!viewTag(c, a.number(0), tag, exception)) return nullptr;
    Value props = toValue(c, a[1], exception);
    if (*exception) return nullptr;
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    b->flushCalls();  // calls the bundle made before this one run first, as asked
    onMain([b, tag, props] {
      if (!b->updateView(tag, props)) foundation::NSLog("[JSC] No view with tag " + std::to_string(tag) + " to update");
    });
    return nullptr;
  });

  define("viewListen", [weakBridge](JSContextRef c, size_t n, const JSValueRef* v, JSValueRef*) -> JSValueRef {
    Args a{c, n, v};
    int tag = static_cast<int>(a.number(0));
    std::string eventName = a.string(1);
    if (auto b = weakBridge.lock()) {
      b->flushCalls();
      onMain([b, tag, eventName] { b->listenToViewEvent(tag, eventName); });
    }
    return nullptr;
  });

  define("viewCommand", [bridgeOrThrow](JSContextRef c, size_t n, const JSValueRef* v,
                                        JSValueRef* exception) -> JSValueRef {
    Args a{c, n, v};
    int tag = 0;
    if (!viewTag(c, a.number(0), tag, exception)) return nullptr;
    std::string name = a.string(1);
    Value args = toValue(c, a[2], exception);
    if (*exception) return nullptr;
    auto b = bridgeOrThrow(c, exception);
    if (!b) return nullptr;
    b->flushCalls();  // calls the bundle made before this one run first, as asked
    onMain([b, tag, name, args] {
      if (!b->viewCommand(tag, name, args))
        foundation::NSLog("[JSC] View " + std::to_string(tag) + " has no command " + name);
    });
    return nullptr;
  });

  define("viewDestroy", [weakBridge](JSContextRef c, size_t n, const JSValueRef* v,
                                     JSValueRef* exception) -> JSValueRef {
    int tag = 0;
    if (!viewTag(c, Args{c, n, v}.number(0), tag, exception)) return nullptr;
    if (auto b = weakBridge.lock()) {
      b->flushCalls();
      onMain([b, tag] { b->destroyView(tag); });
    }
    return nullptr;
  });

  if (auto simulator = options.simulator) {
    define("systemCommands", [simulator](JSContextRef c, size_t, const JSValueRef*, JSValueRef*) -> JSValueRef {
      Value names = Value::array();
      for (auto& name : simulator->commandNames()) names.push_back(name);
      return toJS(c, names);
    });
    define("system", [self, simulator](JSContextRef c, size_t n, const JSValueRef* v,
                                       JSValueRef* exception) -> JSValueRef {
      Args a{c, n, v};
      std::string name = a.string(0);
      Value args = toValue(c, a[1], exception);
      if (*exception) return nullptr;
      Promise promise;
      JSValueRef result = self->makePromise(promise);
      // The simulator acts as the device does: on the main queue, after the calls made before.
      if (auto b = self->bridge.lock()) b->flushCalls();
      dispatch::Queue::main()->async([simulator, name, args, promise] {
        try {
          // Commands that answer later settle the promise from their reply.
          bool known = simulator->invokeWithReply(name, args, [promise](const Value& value) { promise.resolve(value); });
          if (!known) promise.reject("E_UNKNOWN_COMMAND", "The simulator has no command " + name);
        } catch (const std::exception& e) {
          promise.reject("E_SIMULATOR", e.what());
        }
      });
      return result;
    });
  }

  JSString source(jsc::kPreludeSource);
  JSString url("quorvi://prelude.js");
  JSValueRef exception = nullptr;
  JSValueRef factory = JSEvaluateScript(ctx, source, nullptr, url, 1, &exception);
  JSObjectRef factoryFn = exception ? nullptr : asFunction(ctx, factory);
  JSValueRef dispatcher = nullptr;
  if (factoryFn) {
    JSValueRef arg = primitives;
    dispatcher = JSObjectCallAsFunction(ctx, factoryFn, nullptr, 1, &arg, &exception);
  }
  if (exception || !dispatcher || !JSValueIsObject(ctx, dispatcher)) {
    reportException(exception ? exception : static_cast<JSValueRef>(makeError(ctx, "The host prelude did not load")));
    return;
  }
  JSObjectRef object = JSValueToObject(ctx, dispatcher, nullptr);
  emitFunction = asFunction(ctx, property(ctx, object, "emit"));
  emitFieldsFunction = asFunction(ctx, property(ctx, object, "emitFields"));
  if (emitFieldsFunction) JSValueProtect(ctx, emitFieldsFunction);
  viewEventFunction = asFunction(ctx, property(ctx, object, "viewEvent"));
  if (emitFunction) JSValueProtect(ctx, emitFunction);
  if (viewEventFunction) JSValueProtect(ctx, viewEventFunction);
  deviceEventFunction = asFunction(ctx, property(ctx, object, "deviceEvent"));
  if (deviceEventFunction) JSValueProtect(ctx, deviceEventFunction);
  runComponentFunction = asFunction(ctx, property(ctx, object, "runComponent"));
  if (runComponentFunction) JSValueProtect(ctx, runComponentFunction);
  unmountComponentFunction = asFunction(ctx, property(ctx, object, "unmountComponent"));
  if (unmountComponentFunction) JSValueProtect(ctx, unmountComponentFunction);
  for (auto [fn, name] : {std::pair{&resolveFunction, "resolveNative"}, std::pair{&rejectFunction, "rejectNative"},
                          std::pair{&forgetFunction, "forgetNative"}}) {
    *fn = asFunction(ctx, property(ctx, object, name));
    if (*fn) JSValueProtect(ctx, *fn);
  }

  // Rejections nobody handled are warnings of the prelude's; uncaught exceptions stay fatal.
  JSObjectRef onRejection = asFunction(ctx, property(ctx, object, "onUnhandledRejection"));
  if (auto hook = unhandledRejectionHook(); hook && onRejection) {
    JSValueRef ignored = nullptr;
    hook(ctx, onRejection, &ignored);
  } else {
    foundation::NSLog("[JSC] This JavaScriptCore cannot report unhandled promise rejections");
  }
}

// JSCScriptEngine

Bridge::EngineFactory JSCScriptEngine::factory(Options options) {
  return [options](Bridge& bridge) { return std::make_unique<JSCScriptEngine>(bridge, options); };
}

JSCScriptEngine::JSCScriptEngine(Bridge& bridge, Options options) : state_(std::make_shared<State>()) {
  state_->bridge = bridge.weak_from_this();
  state_->generation = bridge.generation();
  state_->options = std::move(options);
}

JSCScriptEngine::~JSCScriptEngine() {
  // The context and its group end on the queue that made them, as they were made: on the
  // runtime's own thread, which keeps the engine's per-thread state.
  if (state_ && state_->ctx && state_->queue && !state_->queue->isCurrent()) {
    auto queue = state_->queue;
    queue->async([state = std::move(state_)] { state->releaseContext(); });
  }
}

bool JSCScriptEngine::isLoaded() const { return state_->ctx != nullptr; }

size_t JSCScriptEngine::retainedValueCount() const { return state_->retained.size() + state_->pendingPromises; }

void JSCScriptEngine::settlePromise(std::uint64_t token, const Settlement& settlement) {
  state_->settle(token, settlement);
}

size_t JSCScriptEngine::liveContextCount() { return gLiveContexts.load(); }

void JSCScriptEngine::collectGarbage() {
  using Collect = void (*)(JSContextRef);
  static auto full = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (full)
    full(idleContext());
  else
    JSGarbageCollect(idleContext());
}

void JSCScriptEngine::loadBundle(const foundation::NSURL& url, const std::string& source) {
  State& s = *state_;
  if (s.invalidated || s.ctx) return;
  auto runtimeBridge = s.bridge.lock();
  if (!runtimeBridge) return;
  s.queue = runtimeBridge->jsQueue();
  if (dispatch::Queue* current = dispatch::currentQueue()) s.queue = current->shared_from_this();
  s.group = jsc::createContextGroup();
  s.ctx = JSGlobalContextCreateInGroup(s.group, nullptr);
  markContext(s.ctx);
  JSString name("Quorvi " + url.absoluteString());
  JSGlobalContextSetName(s.ctx, name);
  s.install(runtimeBridge);
  if (!s.emitFunction) return;  // the prelude failed; already reported
  evaluateScript(source, url.absoluteString());
}

Value JSCScriptEngine::evaluateScript(const std::string& source, const std::string& sourceURL) {
  State& s = *state_;
  if (!s.live()) return nullptr;
  JSString script(source);
  JSString url(sourceURL);
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(s.ctx, script, nullptr, url, 1, &exception);
  if (exception) {
    s.reportException(exception);
    return nullptr;
  }
  JSValueRef ignored = nullptr;
  return result ? toValue(s.ctx, result, &ignored) : Value();
}

void JSCScriptEngine::emitEvent(const std::string& moduleName, const std::string& eventName, const Value& body) {
  State& s = *state_;
  if (!s.live() || !s.emitFunction) {
    foundation::NSLog("Sending `" + eventName + "` of " + moduleName + " after its runtime went away; dropped.");
    return;
  }
  // On the stack, where the collector sees the values until the call has them.
  JSValueRef args[3 + State::kMaxFlatFields];
  size_t fields = 0;
  JSObjectRef function = s.emitFieldsFunction;
  args[2] = s.flatFields(body, args + 3, fields);
  if (!args[2]) {
    JSValueRef refused = nullptr;
    args[2] = toJS(s.ctx, body, &refused);
    if (refused) return s.logRefused("event " + moduleName + "." + eventName);
    function = s.emitFunction;
  }
  args[0] = s.nameString(moduleName);
  args[1] = s.nameString(eventName);
  JSValueRef exception = nullptr;
  JSValueRef delivered = JSObjectCallAsFunction(s.ctx, function, nullptr, 3 + fields, args, &exception);
  if (exception) {
    s.reportException(exception);
    return;
  }
  // The module counted a listener the bundle does not have (yet, or any more) for this event.
  // (A false answer says so; telling its type apart costs no engine lock.)
  if (delivered && JSValueIsBoolean(s.ctx, delivered))
    foundation::NSLog("Sending `" + eventName + "` with no listeners registered.");
}

void JSCScriptEngine::emitDeviceEvent(const Value& args) {
  State& s = *state_;
  if (!s.live() || !s.deviceEventFunction) return;
  s.call(s.deviceEventFunction, {toJS(s.ctx, args)});
}

void JSCScriptEngine::runComponent(const std::string& name, const Value& props, int rootTag) {
  State& s = *state_;
  if (!s.live() || !s.runComponentFunction) return;
  JSValueRef refused = nullptr;
  JSValueRef converted = toJS(s.ctx, props, &refused);
  if (refused) return s.logRefused("properties of " + name);
  JSValueRef args[] = {makeString(s.ctx, name), converted, JSValueMakeNumber(s.ctx, rootTag)};
  JSValueRef exception = nullptr;
  JSValueRef ran = JSObjectCallAsFunction(s.ctx, s.runComponentFunction, nullptr, 3, args, &exception);
  if (exception) {
    s.reportException(exception);
    return;
  }
  if (ran && !JSValueToBoolean(s.ctx, ran))
    foundation::NSLog("No component is registered as \"" + name + "\"; its root view stays empty");
}

void JSCScriptEngine::unmountComponent(int rootTag) {
  State& s = *state_;
  if (!s.live() || !s.unmountComponentFunction) return;
  s.call(s.unmountComponentFunction, {JSValueMakeNumber(s.ctx, rootTag)});
}

void JSCScriptEngine::invalidate() {
  State& s = *state_;
  s.invalidated = true;
  s.releaseContext();
}

}  // namespace runtime
