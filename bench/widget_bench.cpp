// The widget's work for the medium family: one refresh, layout, drawing and the
// PNG, in process; and the whole widget program from its start to its PNG.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuorviWidgetExtension/QuorviWidget.h"
#include "platform/coregraphics/CGContext.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/swiftui/Layout.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/uikit/UIImage.h"

namespace {
std::string gHome;

// A home whose record has five items with 600 x 600 pictures on disk.
void prepareHome() {
  if (!gHome.empty()) {
    foundation::DeviceHome::set(gHome);
    return;
  }
  gHome = (std::filesystem::temp_directory_path() / "quorvi-widget-bench").string();
  std::filesystem::create_directories(gHome);
  if (!dispatch::executorPtr()) dispatch::setExecutor(std::make_shared<dispatch::ThreadedExecutor>());
  foundation::DeviceHome::set(gHome);
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    auto context = coregraphics::CGContext::createBitmap(600, 600, 1, true);
    context->setFillColor({i / 5.0, 0.3, 0.6, 1});
    context->fillRect({{0, 0}, {600, 600}});
    auto jpeg = uikit::UIImageJPEGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1), 0.8);
    std::string path = gHome + "/art" + std::to_string(i) + ".jpg";
    foundation::NSFileManager::writeAtomically(path, jpeg->data(), jpeg->size(), nullptr);
    items.push_back({{"id", std::to_string(i)}, {"url", foundation::NSURL::fileURLWithPath(path).absoluteString()},
                     {"name", "Album " + std::to_string(i)}, {"deeplink", "quorvimusic://app/album/" + std::to_string(i)},
                     {"isArtist", i == 2}, {"artistName", "Artist"}});
  }
  nlohmann::json record{{"items", items}, {"texts", {{"widgetOpenApp", "Open Quorvi"}}}};
  foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")->setObject(record.dump(), "quorviWidgetData");
}

void BM_MediumWidgetInProcess(benchmark::State& state) {
  prepareHome();
  auto configuration = QuorviWidget().body();
  auto size = widgetkit::widgetFamilySize(widgetkit::WidgetFamily::systemMedium);
  swiftui::PangoTextMeasurer measurer;
  for (auto _ : state) {
    ImageCache::shared().clear();  // a new process has an empty cache
    SimpleEntry entry = Provider::refresh();
    swiftui::LayoutEngine engine(measurer);
    auto placed = engine.layout(configuration.content(entry, widgetkit::WidgetFamily::systemMedium, size), size);
    auto bitmap = coregraphics::CGContext::createBitmap(338, 158, 1, false);
    swiftui::render(placed, *bitmap);
    auto png = uikit::UIImagePNGRepresentation(*uikit::UIImage::imageWithCGImage(bitmap->makeImage(), 1));
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_MediumWidgetInProcess)->Unit(benchmark::kMillisecond);

void BM_MediumWidgetProgram(benchmark::State& state) {
  prepareHome();
  std::string command = std::string(QUORVI_BUILD_DIR) + "/QuorviWidgetExtension/QuorviWidgetExtension --home " + gHome +
                        " --family systemMedium --snapshot --png " + gHome + "/medium.png > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("the widget program failed");
}
BENCHMARK(BM_MediumWidgetProgram)->Unit(benchmark::kMillisecond)->Iterations(20);

// A home whose record has nine items with 6000 x 4000 JPEG covers on disk (made once
// and kept) and a Japanese title first: what a refresh of the large family reads.
std::string gLargeHome;
void prepareLargeHome() {
  if (!gLargeHome.empty()) return;
  gLargeHome = (std::filesystem::temp_directory_path() / "quorvi-widget-bench-large").string();
  std::filesystem::create_directories(gLargeHome);
  if (!dispatch::executorPtr()) dispatch::setExecutor(std::make_shared<dispatch::ThreadedExecutor>());
  foundation::DeviceHome::set(gLargeHome);
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 9; ++i) {
    std::string path = gLargeHome + "/cover" + std::to_string(i) + ".jpg";
    if (!std::filesystem::exists(path)) {
      auto context = coregraphics::CGContext::createBitmap(6000, 4000, 1, true);
      for (int band = 0; band < 40; ++band) {  // bands of colour, so the covers are not flat
        context->setFillColor({(i * 28 % 256) / 255.0, band / 40.0, 0.5 + (band % 5) / 10.0, 1});
        context->fillRect({{0, band * 100.0}, {6000, 100}});
      }
      auto jpeg = uikit::UIImageJPEGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1), 0.85);
      foundation::NSFileManager::writeAtomically(path, jpeg->data(), jpeg->size(), nullptr);
    }
    items.push_back({{"id", std::to_string(i)}, {"url", foundation::NSURL::fileURLWithPath(path).absoluteString()},
                     {"name", i == 0 ? "\u591c\u306b\u99c6\u3051\u308b" : "Album " + std::to_string(i)},
                     {"deeplink", "quorvimusic://app/album/" + std::to_string(i)}, {"isArtist", false},
                     {"artistName", i == 0 ? "\u30e8\u30a2\u30bd\u30d3" : "Artist"}});
  }
  nlohmann::json record{{"items", items}, {"texts", {{"widgetOpenApp", "Open Quorvi"}}}};
  foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")->setObject(record.dump(), "quorviWidgetData");
}

// A home whose record has fifty items, each with a cover of its own path: copies of
// the nine 6000 x 4000 covers above, so that every item is a different URL.
std::string gFiftyHome;
void prepareFiftyHome() {
  if (!gFiftyHome.empty()) return;
  prepareLargeHome();
  gFiftyHome = (std::filesystem::temp_directory_path() / "quorvi-widget-bench-fifty").string();
  std::filesystem::create_directories(gFiftyHome);
  foundation::DeviceHome::set(gFiftyHome);
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) {
    const std::string path = gFiftyHome + "/cover" + std::to_string(i) + ".jpg";
    if (!std::filesystem::exists(path))
      std::filesystem::copy_file(gLargeHome + "/cover" + std::to_string(i % 9) + ".jpg", path);
    items.push_back({{"id", std::to_string(i)}, {"url", foundation::NSURL::fileURLWithPath(path).absoluteString()},
                     {"name", "Album " + std::to_string(i)}, {"deeplink", "quorvimusic://app/album/" + std::to_string(i)},
                     {"isArtist", false}, {"artistName", "Artist"}});
  }
  nlohmann::json record{{"items", items}, {"texts", {{"widgetOpenApp", "Open Quorvi"}}}};
  foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")->setObject(record.dump(), "quorviWidgetData");
}

// A home whose record's first item is the 3000 x 3000 progressive 4:4:4 cover of the
// codec's fixtures (its coefficients need the large decode slot), followed by eight of
// the 6000 x 4000 covers above.
std::string gProgressiveHome;
void prepareProgressiveHome() {
  if (!gProgressiveHome.empty()) return;
  prepareLargeHome();
  gProgressiveHome = (std::filesystem::temp_directory_path() / "quorvi-widget-bench-progressive").string();
  std::filesystem::create_directories(gProgressiveHome);
  foundation::DeviceHome::set(gProgressiveHome);
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 9; ++i) {
    const std::string path = i == 0 ? std::string(QUORVI_UIKIT_FIXTURES) + "/progressive-444-3000.jpg"
                                    : gLargeHome + "/cover" + std::to_string(i) + ".jpg";
    items.push_back({{"id", std::to_string(i)}, {"url", foundation::NSURL::fileURLWithPath(path).absoluteString()},
                     {"name", "Album " + std::to_string(i)}, {"deeplink", "quorvimusic://app/album/" + std::to_string(i)},
                     {"isArtist", false}, {"artistName", "Artist"}});
  }
  nlohmann::json record{{"items", items}, {"texts", {{"widgetOpenApp", "Open Quorvi"}}}};
  foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")->setObject(record.dump(), "quorviWidgetData");
}

// Runs the whole widget program over `home` once per iteration, and reports the peak
// resident memory of its process (ru_maxrss of the child). Argument 0: the timeline
// only (the refresh); 1: the medium family drawn to a PNG; 2: the large one.
void runProgram(benchmark::State& state, const std::string& home) {
  const std::string program = std::string(QUORVI_BUILD_DIR) + "/QuorviWidgetExtension/QuorviWidgetExtension";
  const std::string png = home + "/drawn.png";
  const char* family = state.range(0) == 1 ? "systemMedium" : "systemLarge";
  const bool draw = state.range(0) != 0;
  double peakMegabytes = 0;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (draw)
        ::execl(program.c_str(), program.c_str(), "--home", home.c_str(), "--family", family, "--png", png.c_str(),
                static_cast<char*>(nullptr));
      else
        ::execl(program.c_str(), program.c_str(), "--home", home.c_str(), "--family", family,
                static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the widget program failed");
      break;
    }
    peakMegabytes = std::max(peakMegabytes, usage.ru_maxrss / 1024.0);
  }
  state.SetLabel(draw ? std::string(family) + " to PNG" : "timeline only");
  state.counters["peak_rss_MB"] = peakMegabytes;
}

// The whole widget program over nine 6000 x 4000 covers: its time and its peak memory.
void BM_NineLargeCoversProgram(benchmark::State& state) {
  prepareLargeHome();
  runProgram(state, gLargeHome);
}
BENCHMARK(BM_NineLargeCoversProgram)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same over a fifty-item record: only the nine items a family draws are read.
void BM_FiftyItemsProgram(benchmark::State& state) {
  prepareFiftyHome();
  runProgram(state, gFiftyHome);
}
BENCHMARK(BM_FiftyItemsProgram)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same with a 3000 x 3000 progressive 4:4:4 cover first.
void BM_ProgressiveFirstProgram(benchmark::State& state) {
  prepareProgressiveHome();
  runProgram(state, gProgressiveHome);
}
BENCHMARK(BM_ProgressiveFirstProgram)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);
}  // namespace

BENCHMARK_MAIN();
