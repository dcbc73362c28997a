#pragma once
// A small declarative view layer: a tree of views and modifiers, kept in the
// order the code writes them. Each modifier wraps the view it is applied to.
//
// Layout, in points, from the root's offered size downwards:
// - A view is offered a size (a dimension may be unspecified or infinite) and
//   answers the size it takes; its parent then places it.
// - Text takes the width of its measured lines (wrapped at the offered width,
//   at most `lineLimit` lines); shapes and resizable images take the offer
//   (a resizable image with an aspect ratio fits inside it or fills it,
//   overflowing it); a Spacer takes what its stack gives it along the axis.
// - `frame(width, height)` takes exactly the given dimensions (the others from
//   its content) and offers them to its content; `maxFrame(maxWidth, maxHeight)`
//   takes the offer limited by the maxima; the content is aligned inside.
// - `padding` shrinks the offer and grows the answer by its insets.
// - A stack offers its children, least flexible first, an equal share of what
//   is left along its axis, then places them in their order with its spacing,
//   aligned on the cross axis; a ZStack offers all the same and aligns them.
// - `background` is offered the size of the view it is behind.
// Drawing follows the same tree: backgrounds first, clips around their content.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"

namespace uikit {
class UIImage;
}

namespace swiftui {

using coregraphics::CGFloat;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using coregraphics::CGSize;
using Color = coregraphics::CGColor;

inline constexpr CGFloat infinity = std::numeric_limits<CGFloat>::infinity();

inline Color white(CGFloat opacity = 1) { return Color{1, 1, 1, opacity}; }
inline Color black(CGFloat opacity = 1) { return Color{0, 0, 0, opacity}; }

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;
  static Alignment center() { return {}; }
  static Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
  static Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
};

enum class FontWeight { regular = 400, medium = 500, bold = 700 };
struct Font {
  std::string family;
  CGFloat size = 12;
  FontWeight weight = FontWeight::regular;
  Font withSize(CGFloat s) const { return Font{family, s, weight}; }
  Font withWeight(FontWeight w) const { return Font{family, size, w}; }
  bool operator==(const Font&) const = default;
};

enum class ContentMode { fit, fill };
enum class ShapeKind { rectangle, roundedRectangle, circle };
struct Shape {
  ShapeKind kind = ShapeKind::rectangle;
  CGFloat cornerRadius = 0;
};

struct EdgeInsets {
  CGFloat top = 0, leading = 0, bottom = 0, trailing = 0;
  static EdgeInsets all(CGFloat v) { return {v, v, v, v}; }
};

enum class NodeKind {
  text, image, spacer, shape, empty, hstack, vstack, zstack, link,
  frame, flexibleFrame, padding, background, clip, foreground, font, lineLimit, opacity, widgetURL,
  containerBackground,
};

struct Node;
class View;

// A view: an immutable node shared by value. Modifiers return new views.
class View {
 public:
  View() = default;
  explicit View(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const Node& node() const { return *node_; }
  const std::shared_ptr<const Node>& ptr() const { return node_; }

  View frame(std::optional<CGFloat> width, std::optional<CGFloat> height, Alignment alignment = {}) const;
  // Takes the offered size limited by the maxima (infinity: all of the offer).
  View maxFrame(CGFloat maxWidth, CGFloat maxHeight, Alignment alignment = {}) const;
  View padding(EdgeInsets insets) const;
  View background(View content, Alignment alignment = {}) const;
  View clipShape(Shape shape) const;
  View foregroundColor(Color color) const;
  View font(Font font) const;
  View lineLimit(int lines) const;
  View opacity(CGFloat value) const;
  View widgetURL(std::optional<std::string> url) const;
  // The widget's background for the widget placement (from iOS 17): the widget host
  // draws `content` over the whole widget, behind the content and its margins. In
  // the layout of the view itself it takes no room.
  View containerBackground(View content, Alignment alignment = {}) const;
  // Images only.
  View resizable() const;
  View aspectRatio(ContentMode mode) const;

 private:
  std::shared_ptr<const Node> node_;
};

struct Node {
  NodeKind kind = NodeKind::empty;
  std::vector<View> children;  // stacks; a modifier's content is children[0]
  View secondary;              // background content, link label
  std::string text;            // text, link URL
  std::optional<std::string> url;
  std::shared_ptr<uikit::UIImage> image;
  bool resizable = false;
  std::optional<ContentMode> contentMode;
  Shape shape;
  CGFloat spacing = 0;
  Alignment alignment;
  std::optional<CGFloat> width, height;  // frame
  EdgeInsets insets;
  Color color;
  Font fontValue;
  int lines = 0;
  CGFloat opacityValue = 1;
};

View Text(std::string text);
View Image(std::shared_ptr<uikit::UIImage> image);
View Spacer();
View Rectangle();
View RoundedRectangle(CGFloat cornerRadius);
View Circle();
View EmptyView();
View HStack(VerticalAlignment alignment, CGFloat spacing, std::vector<View> children);
View VStack(HorizontalAlignment alignment, CGFloat spacing, std::vector<View> children);
View ZStack(Alignment alignment, std::vector<View> children);
// A tappable region that opens `url`; a URL that does not parse makes no link.
View Link(std::optional<std::string> url, View label);

}  // namespace swiftui
