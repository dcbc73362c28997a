// The content hash of an update package folder and the unpacking of its archive.
//
//   update_bench --generate=DIR            writes the sample package and exits
//   update_bench --package=DIR --archive=ZIP [--bomb=ZIP] [benchmark flags]
//
// --bomb names an unsigned archive (Info-ZIP "zip -9" of 900 MB of zeros as
// Zerlin/main.jsbundle); BM_RefuseUnsignedBomb times its refusal with a public
// key configured, the whole step after the download. Without it that one is skipped.
//
// Without --package the sample is generated in a temporary folder; without
// --archive the archive benchmark is skipped. bench/compare_update.sh runs the
// same work with sha256sum and unzip and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "update/ZerlinPackage.h"
#include "update/ZerlinPackageDownload.h"
#include "update/ZerlinUnzip.h"
#include "update/ZerlinUpdateUtils.h"

namespace {

namespace fs = std::filesystem;

std::string gPackage;
std::string gArchive;
std::string gBomb;
std::string gScratch;

// About 2,000 files and 60 MB: many small files, some medium, a few large; half
// of each file is noise and half is text, so that the archive compresses as a
// real bundle's assets would.
void generatePackage(const std::string& root) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  const std::string text = "export function render(props) { return createElement(View, props); }\n";
  for (int i = 0; i < 2000; ++i) {
    size_t size = i < 1700 ? 2048 * (1 + i % 4) : i < 1970 ? 100 * 1024 : 800 * 1024;
    std::string contents;
    contents.reserve(size);
    while (contents.size() < size / 2) {
      std::uint64_t v = next();
      contents.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    while (contents.size() < size) contents += text;
    contents.resize(size);
    std::string relative = i == 0 ? "Zerlin/main.jsbundle"
                                  : "Zerlin/assets/group" + std::to_string(i % 40) + "/item" + std::to_string(i) +
                                        (i % 3 == 0 ? ".png" : ".json");
    fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
}

void BM_ContentHash(benchmark::State& state) {
  for (auto _ : state) {
    ZerlinUpdateUtils::Manifest manifest;
    std::optional<foundation::NSError> error;
    if (!ZerlinUpdateUtils::addContentsOfFolderToManifest(gPackage, "", manifest, &error)) {
      state.SkipWithError("the package could not be hashed");
      return;
    }
    auto hash = ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, &error);
    benchmark::DoNotOptimize(hash);
  }
}

void BM_Unzip(benchmark::State& state) {
  if (gArchive.empty()) {
    state.SkipWithError("no --archive given");
    return;
  }
  std::string out = gScratch + "/unzipped";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    std::optional<foundation::NSError> error;
    if (!ZerlinUnzip::unzipFileAtPath(gArchive, out, &error)) {
      state.SkipWithError("the archive could not be unpacked");
      return;
    }
  }
  fs::remove_all(out);
}

void BM_RefuseUnsignedBomb(benchmark::State& state) {
  if (gBomb.empty()) {
    state.SkipWithError("no --bomb given");
    return;
  }
  foundation::DeviceHome::set(gScratch + "/home");
  fs::create_directories(ZerlinPackage::getZerlinPath());
  const foundation::Value package = {{"packageHash", std::string(64, 'b')}, {"downloadUrl", "https://cdn.example/b.zip"}};
  const std::string anyKey = "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(gBomb, ZerlinPackage::getDownloadFilePath(), fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto error = ZerlinPackageDownload::unpackDownloadedPackage(package, true, "main.jsbundle", anyKey);
    if (!error) {
      state.SkipWithError("the unsigned archive was accepted");
      return;
    }
  }
}

BENCHMARK(BM_ContentHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefuseUnsignedBomb)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string argument(int& argc, char** argv, const std::string& name) {
  std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind(prefix, 0) != 0) continue;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return arg.substr(prefix.size());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string generate = argument(argc, argv, "generate");
  if (!generate.empty()) {
    generatePackage(generate);
    return 0;
  }
  gPackage = argument(argc, argv, "package");
  gArchive = argument(argc, argv, "archive");
  gBomb = argument(argc, argv, "bomb");
  char pattern[] = "/tmp/update-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  gScratch = pattern;
  if (gPackage.empty()) {
    gPackage = gScratch + "/package";
    generatePackage(gPackage);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gScratch);
  return 0;
}
