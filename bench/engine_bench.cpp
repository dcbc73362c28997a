// The JavaScript engine on real threads: a promise round trip (bundle -> module ->
// bundle), one at a time and a thousand in flight, one event (module -> bundle
// listener), the process's CPU time while the runtime is idle, and the host's
// start-up time to the bundle's first line (the Quorvi program, from spawn to that
// line on its output). The bare-engine figures beside them are what JavaScriptCore
// itself allows: one context, a native function that resolves a deferred promise at
// once, no threads. The CPU column of the runtime's rows is the whole process's.
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <string>
#include <thread>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/NSLog.h"
#include "runtime/EventEmitter.h"
#include "runtime/FatalError.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/jsc/JSCValue.h"

// posix_spawn takes the environment explicitly, so the child gets this process's environment
// through environ.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using runtime::Value;

// Set by Runtime before the bridge is created, because the bundle's last line already calls done.
// The done method signals it from the JavaScript side, which is what run() waits on.
dispatch::Semaphore* gDone = nullptr;

class BenchModule : public runtime::EventEmitter {
 public:
  BenchModule() {
    // echo resolves at once with its first argument, so a round trip measures only the cost of
    // crossing the bridge.
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportSyncMethod("done", [](const Value&) {
      gDone->signal();
      return Value();
    });
    // burst sends n "tick" events. The bundle's listener counts them down and calls done on the
    // last one, which ends run().
    exportMethod("burst", [this](const Value& args, const std::vector<runtime::Callback>&) {
      int n = runtime::argument(args, 0).get<int>();
      for (int i = 0; i < n; ++i) sendEventWithName("tick", Value{{"i", i}});
    });
  }
  std::vector<std::string> supportedEvents() override { return {"tick"}; }
};
QUORVI_EXPORT_MODULE(BenchModule, "Bench", false);

constexpr int kBatch = 1000;

// roundTrips awaits each echo before starting the next one. inFlight starts all n calls and then
// waits for them together. Each driver calls done exactly once, and so does the bundle's last
// line.
const char* kBundle = R"JS(
  const bench = native.modules.Bench;
  globalThis.roundTrips = async (n) => {
    for (let i = 0; i < n; i++) await bench.echo(i);
    bench.done();
  };
  globalThis.inFlight = async (n) => {
    const all = [];
    for (let i = 0; i < n; i++) all.push(bench.echo(i));
    await Promise.all(all);
    bench.done();
  };
  let remaining = 0;
  native.addListener('Bench', 'tick', () => { if (--remaining === 0) bench.done(); });
  globalThis.events = (n) => { remaining = n; bench.burst(n); };
  bench.done();
)JS";

struct Delegate : runtime::BridgeDelegate {
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override { return url; }
  std::optional<foundation::NSURL> url;
};

// One runtime on the threaded executor for the in-process benchmarks.
struct Runtime {
  Runtime() {
    // Log output is dropped. A fatal error aborts the process; otherwise the semaphore wait would
    // block forever.
    foundation::LogSink::setWriter([](const std::string&) {});
    runtime::FatalErrorReport::setHandler([](const foundation::NSError& e) {
      std::fprintf(stderr, "fatal: %s\n", e.localizedDescription().c_str());
      std::abort();
    });
    executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    // The main loop must be running before the sync call below, because that call blocks until the
    // main queue runs its block.
    mainLoop = std::thread([this] { executor->runMainLoop(); });
    folder = fs::temp_directory_path() / ("quorvi-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "main.jsbundle") << kBundle;
    delegate.url = foundation::NSURL::fileURLWithPath((folder / "main.jsbundle").string());
    gDone = &done;
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory());
    dispatch::Queue::main()->sync([this] { bridge = runtime::Bridge::create(&delegate, Value::object()); });
    // Waits for the done() at the end of the bundle, so the benchmarks start only once their
    // functions are defined.
    done.wait();  // the bundle has run
  }
  ~Runtime() {
    fs::remove_all(folder);
    executor->stop();
    mainLoop.join();
  }
  // The source runs on the JavaScript side through dispatchToJS, and the caller blocks until done
  // is signalled. A script that never calls done hangs the caller.
  void run(const std::string& source) {
    bridge->dispatchToJS([source](runtime::ScriptEngine& engine) {
      static_cast<runtime::JSCScriptEngine&>(engine).evaluateScript(source, "bench://driver.js");
    });
    done.wait();
  }

  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  std::thread mainLoop;
  fs::path folder;
  Delegate delegate;
  dispatch::Semaphore done;
  std::shared_ptr<runtime::Bridge> bridge;
};

Runtime& sharedRuntime() {
  // The runtime is allocated and never freed, so it and its threads outlive every benchmark and no
  // static destructor runs while queue threads are active.
  static auto* r = new Runtime();  // lives until exit, with its threads
  return *r;
}

void BM_PromiseRoundTrip(benchmark::State& state) {
  auto& r = sharedRuntime();
  for (auto _ : state) r.run("roundTrips(" + std::to_string(kBatch) + ")");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PromiseRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PromisesInFlight(benchmark::State& state) {
  auto& r = sharedRuntime();
  for (auto _ : state) r.run("inFlight(" + std::to_string(kBatch) + ")");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PromisesInFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_EventToListener(benchmark::State& state) {
  auto& r = sharedRuntime();
  for (auto _ : state) r.run("events(" + std::to_string(kBatch) + ")");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventToListener)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same two shapes on a bare context: the native function resolves its deferred
// promise before it returns, and the promise jobs run when the evaluation returns.
class BareEngine {
 public:
  BareEngine() {
    // A VM of its own, with the runtime's engine settings.
    group_ = runtime::jsc::createContextGroup();
    ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
    define("echo", [](JSContextRef c, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) -> JSValueRef {
      JSObjectRef resolve = nullptr, reject = nullptr;
      // The deferred promise comes with its resolve and reject functions. Resolving it before
      // returning means an await of it needs only a microtask turn.
      JSObjectRef promise = JSObjectMakeDeferredPromise(c, &resolve, &reject, exception);
      JSValueRef value = argc > 0 ? argv[0] : JSValueMakeUndefined(c);
      JSObjectCallAsFunction(c, resolve, nullptr, 1, &value, exception);
      return promise;
    });
    define("done", [](JSContextRef c, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) -> JSValueRef {
      // Counts finished driver calls; run() compares the count before and after an evaluation.
      ++gBareDone;
      return JSValueMakeUndefined(c);
    });
    evaluate(R"JS(
      globalThis.roundTrips = async (n) => { for (let i = 0; i < n; i++) await echo(i); done(); };
      globalThis.inFlight = async (n) => {
        const all = [];
        for (let i = 0; i < n; i++) all.push(echo(i));
        await Promise.all(all);
        done();
      };
    )JS");
  }
  ~BareEngine() {
    JSGlobalContextRelease(ctx_);
    JSContextGroupRelease(group_);
  }
  // False when the script threw or did not finish within its evaluation.
  bool run(const std::string& source) {
    // Promise jobs run when the evaluation returns, so a finished async driver has already called
    // done. Success needs no exception and exactly one more done.
    int before = gBareDone;
    return evaluate(source) && gBareDone == before + 1;
  }

 private:
  // A static because the C callbacks carry no engine pointer.
  static inline int gBareDone = 0;
  void define(const char* name, JSObjectCallAsFunctionCallback body) {
    JSStringRef jsName = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), jsName,
                        JSObjectMakeFunctionWithCallback(ctx_, jsName, body), kJSPropertyAttributeNone, nullptr);
    // The property keeps its own reference to the name, so the string can be released at once.
    JSStringRelease(jsName);
  }
  bool evaluate(const std::string& source) {
    JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    return exception == nullptr;
  }
  JSContextGroupRef group_;
  JSGlobalContextRef ctx_;
};

void runBare(benchmark::State& state, const char* function) {
  // Each bare benchmark gets a fresh context group and context, destroyed when it ends.
  BareEngine engine;
  const std::string source = std::string(function) + "(" + std::to_string(kBatch) + ")";
  for (auto _ : state)
    if (!engine.run(source)) {
      state.SkipWithError("the bare bundle failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_BarePromiseRoundTrip(benchmark::State& state) { runBare(state, "roundTrips"); }
BENCHMARK(BM_BarePromiseRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
void BM_BarePromisesInFlight(benchmark::State& state) { runBare(state, "inFlight"); }
BENCHMARK(BM_BarePromisesInFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // CPU time summed over all threads of the process, not just the calling one.
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The runtime after its work, for 10 seconds: its threads must sleep, not poll. The
// time column is the wall time; "idle_cpu_ms" is the process's CPU time over it.
void BM_IdleRuntimeCpu(benchmark::State& state) {
  auto& r = sharedRuntime();
  // The runtime does some work first, so the idle period starts after real bridge traffic.
  r.run("roundTrips(10)");
  for (auto _ : state) {
    double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Any CPU time spent during the sleep comes from the runtime's other threads, since this
    // thread is asleep.
    state.counters["idle_cpu_ms"] = (processCpuSeconds() - before) * 1e3;
  }
}
BENCHMARK(BM_IdleRuntimeCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1);

// Spawns Quorvi on an application folder whose bundle prints one line and exits.
void BM_HostStartToFirstLine(benchmark::State& state) {
  // QUORVI_BINARY_DIR, when set, overrides the build directory compiled into the benchmark.
  std::string build = std::getenv("QUORVI_BINARY_DIR") ? std::getenv("QUORVI_BINARY_DIR") : QUORVI_BUILD_DIR;
  std::string program = build + "/host/Quorvi";
  fs::path scratch = fs::temp_directory_path() / ("quorvi-start-bench-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  std::error_code copyError;
  // The application folder is copied so that replacing its bundle leaves the build output
  // untouched.
  fs::copy(build + "/Quorvi.app", scratch / "app", fs::copy_options::recursive, copyError);
  if (copyError) {
    state.SkipWithError(("no application folder in " + build + ": " + copyError.message()).c_str());
    return;
  }
  std::ofstream(scratch / "app" / "main.jsbundle", std::ios::trunc) << "console.log('first line'); host.exit(0);\n";
  std::string home = (scratch / "home").string(), app = (scratch / "app").string();

  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout goes to the pipe, stderr to /dev/null, and the unused read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {program, "--home", home, "--app", app, "--exit-after", "10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Timing starts just before the spawn, so process creation is included.
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      state.SkipWithError("cannot start Quorvi (build the Quorvi target)");
      break;
    }
    std::string seen;
    char buffer[256];
    ssize_t n;
    double seconds = -1;
    // Output is read until end of file. The text is accumulated because "first line" can be split
    // across two reads, and the time is taken on its first appearance.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(n));
      if (seconds < 0 && seen.find("first line") != std::string::npos)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (seconds < 0) {
      state.SkipWithError("the bundle's line never came");
      break;
    }
    // Only the spawn-to-line time counts toward the result. Reading to end of file and waiting for
    // the exit are left out.
    state.SetIterationTime(seconds);
  }
  fs::remove_all(scratch);
}
// Iterations are fixed at 20, since each one spawns a whole process.
BENCHMARK(BM_HostStartToFirstLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
