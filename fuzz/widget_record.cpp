// The widget data record as the widget reads it from the app-group suite, then
// laid out in every family with the widget's own text measurer.
#include "QuorviWidgetExtension/QuorviWidgetEntryView.h"
#include "QuorviWidgetExtension/Shared.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/swiftui/Layout.h"
#include "platform/swiftui/PangoTextMeasurer.h"

using namespace quorvi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home();
  auto suite = foundation::NSUserDefaults::initWithSuiteName(kWidgetSuiteName);
  require(suite != nullptr, "the app-group suite opens");
  // The input is stored as the record's string in the app-group suite, as the app would write it.
  suite->setObject(std::string(bytesOf(data, size)), kWidgetDataKey);
  // After the reset, the read below starts as a new process would, not from this process's state.
  foundation::NSUserDefaults::resetForNewProcess();

  auto text = foundation::NSUserDefaults::initWithSuiteName(kWidgetSuiteName)->stringForKey(kWidgetDataKey);
  // A missing string or a record that does not decode ends the run early.
  if (!text) return 0;
  auto record = Shared::decode(*text);
  if (!record) return 0;

  SimpleEntry entry;
  entry.items = record->items;
  entry.texts = record->texts;
  // Static, so the measurer is built once and shared by every run.
  static swiftui::PangoTextMeasurer measurer;
  swiftui::LayoutEngine engine(measurer);
  for (auto family : {widgetkit::WidgetFamily::accessoryCircular, widgetkit::WidgetFamily::systemSmall,
                      widgetkit::WidgetFamily::systemMedium, widgetkit::WidgetFamily::systemLarge}) {
    // Each family is laid out at its own size and then hit-tested at its centre point.
    auto size = widgetkit::widgetFamilySize(family);
    auto placed = engine.layout(QuorviWidgetEntryView{entry, family}.body(size), size);
    swiftui::hitTest(placed, {size.width / 2, size.height / 2});
  }
  return 0;
}
