// The JavaScript engine on real threads: a promise round trip (bundle -> module ->
// bundle), one event (module -> bundle listener), and the host's start-up time to
// the bundle's first line (the Quorvi program, from spawn to that line on its output).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using runtime::Value;

dispatch::Semaphore* gDone = nullptr;

class BenchModule : public runtime::EventEmitter {
 public:
  BenchModule() {
    exportPromiseMethod("echo", [](const Value& args, const runtime::Promise& p) { p.resolve(runtime::argument(args, 0)); });
    exportSyncMethod("done", [](const Value&) {
      gDone->signal();
      return Value();
    });
    exportMethod("burst", [this](const Value& args, const std::vector<runtime::Callback>&) {
      int n = runtime::argument(args, 0).get<int>();
      for (int i = 0; i < n; ++i) sendEventWithName("tick", Value{{"i", i}});
    });
  }
  std::vector<std::string> supportedEvents() override { return {"tick"}; }
};
QUORVI_EXPORT_MODULE(BenchModule, "Bench", false);

constexpr int kBatch = 1000;

const char* kBundle = R"JS(
  const bench = native.modules.Bench;
  globalThis.roundTrips = async (n) => {
    for (let i = 0; i < n; i++) await bench.echo(i);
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
    foundation::LogSink::setWriter([](const std::string&) {});
    runtime::FatalErrorReport::setHandler([](const foundation::NSError& e) {
      std::fprintf(stderr, "fatal: %s\n", e.localizedDescription().c_str());
      std::abort();
    });
    executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    mainLoop = std::thread([this] { executor->runMainLoop(); });
    folder = fs::temp_directory_path() / ("quorvi-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "main.jsbundle") << kBundle;
    delegate.url = foundation::NSURL::fileURLWithPath((folder / "main.jsbundle").string());
    gDone = &done;
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory());
    dispatch::Queue::main()->sync([this] { bridge = runtime::Bridge::create(&delegate, Value::object()); });
    done.wait();  // the bundle has run
  }
  ~Runtime() {
    fs::remove_all(folder);
    executor->stop();
    mainLoop.join();
  }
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
  static auto* r = new Runtime();  // lives until exit, with its threads
  return *r;
}

void BM_PromiseRoundTrip(benchmark::State& state) {
  auto& r = sharedRuntime();
  for (auto _ : state) r.run("roundTrips(" + std::to_string(kBatch) + ")");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PromiseRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventToListener(benchmark::State& state) {
  auto& r = sharedRuntime();
  for (auto _ : state) r.run("events(" + std::to_string(kBatch) + ")");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventToListener)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spawns Quorvi on an application folder whose bundle prints one line and exits.
void BM_HostStartToFirstLine(benchmark::State& state) {
  std::string build = std::getenv("QUORVI_BINARY_DIR") ? std::getenv("QUORVI_BINARY_DIR") : QUORVI_BUILD_DIR;
  std::string program = build + "/host/Quorvi";
  fs::path scratch = fs::temp_directory_path() / ("quorvi-start-bench-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  std::error_code copyError;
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
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {program, "--home", home, "--app", app, "--exit-after", "10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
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
    state.SetIterationTime(seconds);
  }
  fs::remove_all(scratch);
}
BENCHMARK(BM_HostStartToFirstLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
