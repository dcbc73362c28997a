#pragma once
// Widget declarations, families, timelines and the provider protocol.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"

namespace swiftui {
class View;
}

namespace widgetkit {

using Date = std::chrono::system_clock::time_point;

enum class WidgetFamily { accessoryCircular, systemSmall, systemMedium, systemLarge };

// The family's name as the widget gallery writes it ("systemSmall", ...); nullopt for an unknown name.
std::optional<WidgetFamily> widgetFamilyNamed(const std::string& name);
std::string widgetFamilyName(WidgetFamily family);
// The size in points the system offers a family (those of a 6.1-inch phone).
coregraphics::CGSize widgetFamilySize(WidgetFamily family);

struct TimelineReloadPolicy {
  enum class Kind { atEnd, never, after } kind = Kind::atEnd;
  Date date{};
  static TimelineReloadPolicy atEnd() { return {}; }
};

template <class Entry>
struct Timeline {
  std::vector<Entry> entries;
  TimelineReloadPolicy policy;
};

struct TimelineProviderContext {
  WidgetFamily family = WidgetFamily::systemSmall;
  coregraphics::CGSize displaySize;
  bool isPreview = false;
};

template <class Entry>
class TimelineProvider {
 public:
  virtual ~TimelineProvider() = default;
  virtual Entry placeholder(const TimelineProviderContext& context) = 0;
  virtual void getSnapshot(const TimelineProviderContext& context, std::function<void(Entry)> completion) = 0;
  virtual void getTimeline(const TimelineProviderContext& context, std::function<void(Timeline<Entry>)> completion) = 0;
};

// A widget with no user-editable options.
template <class Entry>
struct StaticConfiguration {
  std::string kind;
  std::shared_ptr<TimelineProvider<Entry>> provider;
  std::function<swiftui::View(const Entry&, WidgetFamily, coregraphics::CGSize)> content;
  std::string configurationDisplayName;
  std::string description;
  std::vector<WidgetFamily> supportedFamilies;
  bool contentMarginsDisabled = false;
};

}  // namespace widgetkit
