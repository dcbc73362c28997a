/*
 * Describes the one static widget: its provider, the entry view that draws each entry for a family
 * and size, the localized gallery texts and the four families it supports.
 */
#include "QuorviWidgetExtension/QuorviWidget.h"

#include "QuorviWidgetExtension/QuorviWidgetEntryView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/swiftui/View.h"

// Any value other than widgetTitle maps to "widgetSubtitle".
std::string rawValue(HomeString value) { return value == HomeString::widgetTitle ? "widgetTitle" : "widgetSubtitle"; }

std::string localized(HomeString value) {
  // Looks up keys such as "HomeString_widgetTitle".
  return foundation::NSBundle::mainBundle().localizedStringForKey("HomeString_" + rawValue(value), "", "");
}

widgetkit::StaticConfiguration<SimpleEntry> QuorviWidget::body() const {
  widgetkit::StaticConfiguration<SimpleEntry> configuration;
  configuration.kind = kind;
  configuration.provider = std::make_shared<Provider>();
  configuration.content = [](const SimpleEntry& entry, widgetkit::WidgetFamily family, coregraphics::CGSize size) {
    return QuorviWidgetEntryView{entry, family}.body(size);
  };
  configuration.configurationDisplayName = localized(HomeString::widgetTitle);
  // The subtitle gains a trailing period in the gallery.
  configuration.description = localized(HomeString::widgetSubtitle) + ".";
  configuration.supportedFamilies = {widgetkit::WidgetFamily::accessoryCircular, widgetkit::WidgetFamily::systemSmall,
                                     widgetkit::WidgetFamily::systemMedium, widgetkit::WidgetFamily::systemLarge};
  // Content margins are off only on systems at 17.0 or later, the same check under which the entry
  // view declares its container background.
  configuration.contentMarginsDisabled = foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({17, 0, 0});
  return configuration;
}

