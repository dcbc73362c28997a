#pragma once
// What the system's widget host does around a widget's content: the content margins
// of the running system and the container background behind them.
#include <functional>

#include "platform/swiftui/Layout.h"
#include "platform/widgetkit/Widget.h"

namespace widgetkit {

// The margins put around the content of a widget of the family. Before iOS 17 the
// system has none; from iOS 17 system families get 16 points on each edge (accessory
// families none) unless the configuration disables them.
swiftui::EdgeInsets contentMargins(WidgetFamily family, bool contentMarginsDisabled);

// Lays a widget out at the family's size: the content is made for the size inside the
// margins and placed there; its container background (iOS 17 and later) goes behind,
// over the whole widget.
swiftui::Placed layoutWidget(swiftui::LayoutEngine& engine,
                             const std::function<swiftui::View(coregraphics::CGSize)>& content, WidgetFamily family,
                             coregraphics::CGSize size, bool contentMarginsDisabled);

}  // namespace widgetkit
