/*
 * Reproduces what the widget host does around a widget's content: it computes the content margins
 * and lays the widget out inside them. layoutWidget calls the content closure once, with the size
 * left inside the margins, and then stacks that content over any container background found in the
 * content's view tree. The margins and the background both depend on the running system version
 * through hasContentMargins, so they appear and disappear together.
 */
#include "platform/widgetkit/WidgetHost.h"

#include <algorithm>

#include "platform/foundation/NSProcessInfo.h"

namespace widgetkit {
namespace {
constexpr double kSystemContentMargin = 16;

// True from version 17.0.0 onward. Both the margins and the drawing of the container background
// depend on this one check.
bool hasContentMargins() { return foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({17, 0, 0}); }

// The container background that the content declares, through its chain of modifiers and stacks.
std::optional<swiftui::View> containerBackgroundOf(const swiftui::View& view, int depth = 0) {
  constexpr int kMaxDepth = 256;
  // The depth limit stops the search past 256 nested levels and treats deeper trees as having no
  // background.
  if (!view.ptr() || depth > kMaxDepth) return std::nullopt;
  const swiftui::Node& node = view.node();
  // The search is pre-order and depth-first, so the first containerBackground met wins. Its
  // secondary view is the background itself.
  if (node.kind == swiftui::NodeKind::containerBackground) return node.secondary;
  for (const auto& child : node.children)
    if (auto found = containerBackgroundOf(child, depth + 1)) return found;
  return std::nullopt;
}
}  // namespace

swiftui::EdgeInsets contentMargins(WidgetFamily family, bool contentMarginsDisabled) {
  if (!hasContentMargins() || contentMarginsDisabled || family == WidgetFamily::accessoryCircular) return {};
  return swiftui::EdgeInsets::all(kSystemContentMargin);
}

swiftui::Placed layoutWidget(swiftui::LayoutEngine& engine,
                             const std::function<swiftui::View(coregraphics::CGSize)>& content, WidgetFamily family,
                             coregraphics::CGSize size, bool contentMarginsDisabled) {
  using namespace swiftui;
  const EdgeInsets margins = contentMargins(family, contentMarginsDisabled);
  // Each dimension is clamped at zero. For example, a widget 20 points wide with 16-point margins
  // offers its content a width of 0, not -12.
  const CGSize inner{std::max(0.0, size.width - margins.leading - margins.trailing),
                     std::max(0.0, size.height - margins.top - margins.bottom)};
  const View view = content(inner);
  std::vector<View> layers;
  if (hasContentMargins())
    if (auto background = containerBackgroundOf(view)) layers.push_back(background->frame(size.width, size.height));
  layers.push_back(view.frame(inner.width, inner.height).padding(margins));
  return engine.layout(ZStack(Alignment::center(), layers).frame(size.width, size.height), size);
}

}  // namespace widgetkit
