// The widget's work for the medium family: one refresh, layout, drawing and the
// PNG, in process; and the whole widget program from its start to its PNG.
#include <benchmark/benchmark.h>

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
  if (!gHome.empty()) return;
  gHome = (std::filesystem::temp_directory_path() / "quorvi-widget-bench").string();
  std::filesystem::create_directories(gHome);
  dispatch::setExecutor(std::make_shared<dispatch::ThreadedExecutor>());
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
}  // namespace

BENCHMARK_MAIN();
