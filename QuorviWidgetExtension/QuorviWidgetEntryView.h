#pragma once
// Draws one timeline entry in one widget family: a pure function of the entry,
// the family and the offered size.
#include "QuorviWidgetExtension/Provider.h"
#include "platform/swiftui/View.h"
#include "platform/widgetkit/Widget.h"

struct QuorviWidgetEntryView {
  SimpleEntry entry;
  widgetkit::WidgetFamily family = widgetkit::WidgetFamily::systemSmall;

  swiftui::View body(coregraphics::CGSize size) const;

 private:
  swiftui::View familyBody(coregraphics::CGSize size) const;
};

// The font every text of the widget is drawn in, before its size is set.
swiftui::Font widgetBaseFont();
// The item's subtitle: its description, else its artist name, else none.
std::optional<std::string> subtitleOf(const Item& item);
// The item's own picture, when its index names one.
std::shared_ptr<uikit::UIImage> pictureOf(const Item& item, const SimpleEntry& entry);
