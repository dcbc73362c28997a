#pragma once
// The widget bundle's one widget: its kind, provider, content and families.
#include <string>

#include "QuorviWidgetExtension/Provider.h"
#include "platform/widgetkit/Widget.h"

// Texts of the widget gallery, looked up in the extension's strings.
enum class HomeString { widgetTitle, widgetSubtitle };
std::string rawValue(HomeString value);
std::string localized(HomeString value);

struct QuorviWidget {
  static constexpr const char* kind = "QuorviWidget";
  widgetkit::StaticConfiguration<SimpleEntry> body() const;
};

// The extension's entry type: its body is the one widget.
struct QuorviWidgetBundle {
  QuorviWidget body() const { return QuorviWidget{}; }
};
