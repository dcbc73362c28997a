/*
 * Builds the immutable view tree. Each constructor makes one node of its kind, and each modifier
 * wraps the current view as children[0] of a new node whose fields it sets through a configure
 * callback. Nodes are held by shared pointers, so a view used in several places shares one node,
 * and no modifier changes the node it wraps. resizable and aspectRatio add no layer: they copy the
 * node and set a field on the copy. Link checks its URL when the view is built and may return the
 * bare label.
 */
#include "platform/swiftui/View.h"

#include "platform/foundation/NSURL.h"

namespace swiftui {
namespace {
// A default node with only its kind set; callers fill in the fields that kind uses.
std::shared_ptr<Node> make(NodeKind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  return node;
}
// The content is pushed before configure runs, so the new node's children[0] is always the wrapped
// view.
View wrap(NodeKind kind, const View& content, const std::function<void(Node&)>& configure) {
  auto node = make(kind);
  node->children.push_back(content);
  configure(*node);
  return View(node);
}
}  // namespace

View View::frame(std::optional<CGFloat> width, std::optional<CGFloat> height, Alignment alignment) const {
  return wrap(NodeKind::frame, *this, [&](Node& n) {
    n.width = width;
    n.height = height;
    n.alignment = alignment;
  });
}

// The maxima go into the same width and height fields as frame; only the kind flexibleFrame tells
// layout to treat them as limits.
View View::maxFrame(CGFloat maxWidth, CGFloat maxHeight, Alignment alignment) const {
  return wrap(NodeKind::flexibleFrame, *this, [&](Node& n) {
    n.width = maxWidth;
    n.height = maxHeight;
    n.alignment = alignment;
  });
}

View View::padding(EdgeInsets insets) const {
  return wrap(NodeKind::padding, *this, [&](Node& n) { n.insets = insets; });
}

// The background goes into secondary, so children[0] stays the view it is drawn behind.
View View::background(View content, Alignment alignment) const {
  return wrap(NodeKind::background, *this, [&](Node& n) {
    n.secondary = std::move(content);
    n.alignment = alignment;
  });
}

View View::clipShape(Shape shape) const {
  return wrap(NodeKind::clip, *this, [&](Node& n) { n.shape = shape; });
}

View View::foregroundColor(Color color) const {
  return wrap(NodeKind::foreground, *this, [&](Node& n) { n.color = color; });
}

View View::font(Font value) const {
  return wrap(NodeKind::font, *this, [&](Node& n) { n.fontValue = value; });
}

View View::lineLimit(int lines) const {
  return wrap(NodeKind::lineLimit, *this, [&](Node& n) { n.lines = lines; });
}

View View::opacity(CGFloat value) const {
  return wrap(NodeKind::opacity, *this, [&](Node& n) { n.opacityValue = value; });
}

View View::widgetURL(std::optional<std::string> url) const {
  return wrap(NodeKind::widgetURL, *this, [&](Node& n) { n.url = std::move(url); });
}

// Stored like background, under its own kind.
View View::containerBackground(View content, Alignment alignment) const {
  return wrap(NodeKind::containerBackground, *this, [&](Node& n) {
    n.secondary = std::move(content);
    n.alignment = alignment;
  });
}

View View::resizable() const {
  // Copies the node rather than wrapping it, so the flag lands on the image node itself when
  // called directly on Image(...); the original view is unchanged.
  auto node = std::make_shared<Node>(*node_);
  node->resizable = true;
  return View(node);
}

View View::aspectRatio(ContentMode mode) const {
  // Same copy-and-set as resizable, so the content mode sits beside the resizable flag on one
  // node.
  auto node = std::make_shared<Node>(*node_);
  node->contentMode = mode;
  return View(node);
}

View Text(std::string text) {
  auto node = make(NodeKind::text);
  node->text = std::move(text);
  return View(node);
}

View Image(std::shared_ptr<uikit::UIImage> image) {
  auto node = make(NodeKind::image);
  node->image = std::move(image);
  return View(node);
}

View Spacer() { return View(make(NodeKind::spacer)); }
View EmptyView() { return View(make(NodeKind::empty)); }

// Relies on Shape's default kind, rectangle.
View Rectangle() { return View(make(NodeKind::shape)); }
View RoundedRectangle(CGFloat cornerRadius) {
  auto node = make(NodeKind::shape);
  node->shape = Shape{ShapeKind::roundedRectangle, cornerRadius};
  return View(node);
}
View Circle() {
  auto node = make(NodeKind::shape);
  // The radius stays 0; the circle's radius comes from its frame when drawn.
  node->shape = Shape{ShapeKind::circle, 0};
  return View(node);
}

View HStack(VerticalAlignment alignment, CGFloat spacing, std::vector<View> children) {
  auto node = make(NodeKind::hstack);
  // Only the vertical part is set; the horizontal part keeps its default.
  node->alignment.vertical = alignment;
  node->spacing = spacing;
  node->children = std::move(children);
  return View(node);
}

View VStack(HorizontalAlignment alignment, CGFloat spacing, std::vector<View> children) {
  auto node = make(NodeKind::vstack);
  node->alignment.horizontal = alignment;
  node->spacing = spacing;
  node->children = std::move(children);
  return View(node);
}

View ZStack(Alignment alignment, std::vector<View> children) {
  auto node = make(NodeKind::zstack);
  node->alignment = alignment;
  node->children = std::move(children);
  return View(node);
}

View Link(std::optional<std::string> url, View label) {
  // A destination that is not a URL leaves only the label, without a link.
  if (!url || !foundation::NSURL::URLWithString(*url)) return label;
  // The URL is kept and the label becomes children[0].
  auto node = make(NodeKind::link);
  node->url = std::move(url);
  node->children.push_back(std::move(label));
  return View(node);
}

}  // namespace swiftui
