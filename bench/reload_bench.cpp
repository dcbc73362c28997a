// Reloads through the update module's restart in the Quorvi program: the time per
// reload, and the program's threads, resident memory and open descriptors after its first reload and
// after the last. The bundle counts its runs in a user-defaults suite, prints
// "run N" at the start of each, and restarts itself through "Zerlin" until the
// benchmark has seen the last run and ends the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* kBundle = R"JS(
const W = native.modules.WidgetBridge;
const Z = native.modules.Zerlin;
(async () => {
  await W.initUserDefaultsSuit('group.bench.reloads');
  const n = Number(await W.getString('runs') || '0') + 1;
  await W.setString('runs', String(n));
  console.log('run ' + n);
  await Z.restartApp(false);
})();
)JS";

long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

// Open descriptors of the process.
long descriptorCount(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return error ? -1 : count;
}

// Spawns Quorvi on a bundle that reloads itself; reads its output line by line.
void BM_ReloadThroughRestart(benchmark::State& state) {
  const long reloads = state.range(0);
  std::string build = std::getenv("QUORVI_BINARY_DIR") ? std::getenv("QUORVI_BINARY_DIR") : QUORVI_BUILD_DIR;
  std::string program = build + "/host/Quorvi";
  fs::path scratch = fs::temp_directory_path() / ("quorvi-reload-bench-" + std::to_string(::getpid()));
  long threadsFirst = 0, threadsWarm = 0, threadsLast = 0, rssFirst = 0, rssWarm = 0, rssLast = 0;
  long fdsFirst = 0, fdsWarm = 0, fdsLast = 0;
  for (auto _ : state) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::error_code copyError;
    fs::copy(build + "/Quorvi.app", scratch / "app", fs::copy_options::recursive, copyError);
    if (copyError) {
      state.SkipWithError(("no application folder in " + build + ": " + copyError.message()).c_str());
      break;
    }
    std::ofstream(scratch / "app" / "main.jsbundle", std::ios::trunc) << kBundle;
    std::string home = (scratch / "home").string(), app = (scratch / "app").string();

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
    std::vector<std::string> args = {program, "--home", home, "--app", app, "--exit-after", "3600"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      state.SkipWithError("cannot start Quorvi (build the Quorvi target)");
      break;
    }
    // Run 2 is the bundle after the first reload; the last run is the bundle after `reloads` of them.
    // After 100 reloads the engine's heap and helper threads have grown to their working size.
    const std::string first = "run 2\n", warm = "run 101\n", last = "run " + std::to_string(reloads + 1) + "\n";
    std::string seen;
    char buffer[4096];
    ssize_t n;
    bool sawFirst = false, sawWarm = false, sawLast = false;
    std::chrono::steady_clock::time_point started;
    double seconds = 0;
    while (!sawLast && (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(n));
      if (!sawFirst && seen.find(first) != std::string::npos) {
        sawFirst = true;
        started = std::chrono::steady_clock::now();
        threadsFirst = statusField(pid, "Threads:");
        rssFirst = statusField(pid, "VmRSS:");
        fdsFirst = descriptorCount(pid);
      }
      if (sawFirst && !sawWarm && seen.find(warm) != std::string::npos) {
        sawWarm = true;
        threadsWarm = statusField(pid, "Threads:");
        rssWarm = statusField(pid, "VmRSS:");
        fdsWarm = descriptorCount(pid);
      }
      if (sawWarm && seen.find(last) != std::string::npos) {
        sawLast = true;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        threadsLast = statusField(pid, "Threads:");
        rssLast = statusField(pid, "VmRSS:");
        fdsLast = descriptorCount(pid);
      }
      // Only the tail can hold a line not yet complete.
      if (seen.size() > 64 * 1024) seen.erase(0, seen.size() - 64);
    }
    ::kill(pid, SIGTERM);
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(scratch);
    if (!sawLast) {
      state.SkipWithError("the bundle stopped before its last reload");
      break;
    }
    state.SetIterationTime(seconds / static_cast<double>(reloads - 1));
  }
  state.counters["threads_after_first"] = static_cast<double>(threadsFirst);
  state.counters["threads_after_100"] = static_cast<double>(threadsWarm);
  state.counters["rss_after_100_MB"] = static_cast<double>(rssWarm) / 1024.0;
  state.counters["threads_after_last"] = static_cast<double>(threadsLast);
  state.counters["rss_after_first_MB"] = static_cast<double>(rssFirst) / 1024.0;
  state.counters["rss_after_last_MB"] = static_cast<double>(rssLast) / 1024.0;
  state.counters["fds_after_first"] = static_cast<double>(fdsFirst);
  state.counters["fds_after_100"] = static_cast<double>(fdsWarm);
  state.counters["fds_after_last"] = static_cast<double>(fdsLast);
}
BENCHMARK(BM_ReloadThroughRestart)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
