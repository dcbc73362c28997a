// "ChunkedDl" downloading one file from bench/range_server at the default chunk
// size, through the module as the bundle calls it, on the threaded executor.
//
//   download_bench --url=URL --length=BYTES [benchmark flags]   throughput
//   download_bench --url=URL --length=BYTES --once              one download, then its peak memory
//   --chunk=BYTES                                               another chunk size
//
// The URL must carry a query (the range goes after "&range="). bench/compare_download.sh
// starts the server, runs curl on the same file and prints the ratio.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "runtime/Bridge.h"

namespace {

namespace fs = std::filesystem;

std::string gURL;
long long gLength = 0;
long long gChunkSize = 0;  // 0: the module's default
std::string gHome;

class BenchDelegate : public runtime::BridgeDelegate {
 public:
  std::optional<foundation::NSURL> sourceURLForBridge(runtime::Bridge&) override {
    return foundation::NSURL::fileURLWithPath(gHome + "/main.jsbundle");
  }
};

std::shared_ptr<runtime::Bridge> makeRuntime(BenchDelegate& delegate) {
  static bool ready = false;
  if (!ready) {
    auto executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    // Modules that are set up on the main queue need its loop running, as in the host.
    std::thread([executor] { executor->runMainLoop(); }).detach();
    foundation::DeviceHome::set(gHome);
    std::ofstream(gHome + "/main.jsbundle") << "// download bench\n";
    ready = true;
  }
  return runtime::Bridge::create(&delegate, foundation::Value::object());
}

// One download through the module; false (with the message) when it rejected.
bool downloadOnce(runtime::Bridge& bridge, long long jobId, const std::string& file, std::string& failure) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<runtime::Settlement> settlement;
  foundation::Value options = {{"jobId", jobId}, {"url", gURL}, {"toFile", file}, {"contentLength", gLength}};
  if (gChunkSize > 0) options["chunkSize"] = gChunkSize;
  bridge.callMethod("ChunkedDl", "download", foundation::Value::array({options}), {},
                    runtime::Promise([&](runtime::Settlement s) {
                      std::lock_guard<std::mutex> lock(mutex);
                      settlement = std::move(s);
                      done.notify_all();
                    }));
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return settlement.has_value(); });
  if (!settlement->fulfilled) failure = settlement->rejection.message;
  return settlement->fulfilled;
}

void BM_ChunkedDownload(benchmark::State& state) {
  BenchDelegate delegate;
  auto bridge = makeRuntime(delegate);
  std::string file = gHome + "/Library/Caches/download.bin";
  long long jobId = 0;
  for (auto _ : state) {
    // As for curl, the previous run's file is removed outside the timing.
    state.PauseTiming();
    std::error_code ec;
    fs::remove(file, ec);
    state.ResumeTiming();
    std::string failure;
    if (!downloadOnce(*bridge, ++jobId, file, failure)) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * gLength);
  bridge->invalidate();
}

BENCHMARK(BM_ChunkedDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

long peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--url=", 0) == 0) gURL = arg.substr(6);
    else if (arg.rfind("--length=", 0) == 0) gLength = std::atoll(arg.c_str() + 9);
    else if (arg.rfind("--chunk=", 0) == 0) gChunkSize = std::atoll(arg.c_str() + 8);
    else if (arg == "--once") once = true;
    else rest.push_back(argv[i]);
  }
  if (gURL.empty() || gLength < 1) {
    std::fprintf(stderr, "usage: download_bench --url=URL --length=BYTES [--once] [benchmark flags]\n");
    return 2;
  }
  gHome = (fs::temp_directory_path() / ("quorvi-download-bench-" + std::to_string(::getpid()))).string();
  fs::create_directories(gHome + "/Library/Caches");
  int status = 0;
  if (once) {
    BenchDelegate delegate;
    auto bridge = makeRuntime(delegate);
    std::string failure;
    std::string file = gHome + "/Library/Caches/download.bin";
    if (downloadOnce(*bridge, 1, file, failure)) {
      std::printf("bytes %lld\nVmHWM %ld kB\n", static_cast<long long>(fs::file_size(file)), peakResidentKilobytes());
    } else {
      std::fprintf(stderr, "download failed: %s\n", failure.c_str());
      status = 1;
    }
  } else {
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::error_code ec;
  fs::remove_all(gHome, ec);
  std::fflush(stdout);
  // Queue threads are still running: leave without static destructors.
  _exit(status);
}
