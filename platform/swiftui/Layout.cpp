/*
 * Measures and places a tree of view nodes in two passes. sizeThatFits answers the size a node
 * wants for a proposed width and height, where a missing dimension means no limit. place turns a
 * given rectangle into a Placed tree, measuring again the children that do not simply fill their
 * parent. Colour, font, line limit and opacity flow down through inherit on both passes. layout
 * runs the two passes for a root, and hitTest and findAll then walk the Placed tree.
 */
#include "platform/swiftui/Layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/uikit/UIImage.h"

namespace swiftui {
namespace {

bool isFinite(std::optional<CGFloat> v) { return v && std::isfinite(*v); }

Environment inherit(const Node& node, Environment env) {
  switch (node.kind) {
    case NodeKind::foreground: env.foreground = node.color; break;
    case NodeKind::font: env.font = node.fontValue; break;
    case NodeKind::lineLimit: env.lineLimit = node.lines; break;
    case NodeKind::opacity: env.opacity *= node.opacityValue; break;
    default: break;
  }
  return env;
}

// With origin 10, available 100 and size 40: start gives 10, end gives 70 and centre gives 10 + 60
// / 2 = 40.
CGFloat aligned(CGFloat origin, CGFloat available, CGFloat size, int where) {
  // where: -1 start, 0 centre, 1 end
  if (where < 0) return origin;
  if (where > 0) return origin + available - size;
  return origin + (available - size) / 2;
}
// Any alignment other than leading or trailing, or top or bottom, maps to 0 and centres.
int hx(HorizontalAlignment a) { return a == HorizontalAlignment::leading ? -1 : a == HorizontalAlignment::trailing ? 1 : 0; }
int vy(VerticalAlignment a) { return a == VerticalAlignment::top ? -1 : a == VerticalAlignment::bottom ? 1 : 0; }

CGRect alignIn(const CGRect& bounds, CGSize size, Alignment alignment) {
  return CGRect{{aligned(bounds.origin.x, bounds.size.width, size.width, hx(alignment.horizontal)),
                 aligned(bounds.origin.y, bounds.size.height, size.height, vy(alignment.vertical))},
                size};
}

CGFloat offered(std::optional<CGFloat> proposal, CGFloat fallback) {
  return proposal ? *proposal : fallback;
}

}  // namespace

CGSize LayoutEngine::stackSize(const Node& node, Proposal proposal, const Environment& env,
                               std::vector<CGSize>* sizes) {
  const bool horizontal = node.kind == NodeKind::hstack;
  const size_t n = node.children.size();
  std::vector<CGSize> result(n);
  if (n == 0) {
    if (sizes) *sizes = result;
    return {0, 0};
  }
  auto axisOf = [&](CGSize s) { return horizontal ? s.width : s.height; };
  auto crossOf = [&](CGSize s) { return horizontal ? s.height : s.width; };
  auto propose = [&](std::optional<CGFloat> axis) {
    return horizontal ? Proposal{axis, proposal.height} : Proposal{proposal.width, axis};
  };
  // Spacing goes only between children, so three children with spacing 8 reserve 16.
  const CGFloat spacing = node.spacing * static_cast<CGFloat>(n - 1);
  std::optional<CGFloat> axisProposal = horizontal ? proposal.width : proposal.height;
  if (!axisProposal) {
    for (size_t i = 0; i < n; ++i) result[i] = sizeThatFits(node.children[i], propose(std::nullopt), env);
  } else {
    // Least flexible children first, each offered an equal share of what is left.
    std::vector<CGFloat> flexibility(n);
    // Flexibility is how far a child's length along the axis moves between a zero and an infinite
    // proposal: a non-resizable image gives 0, while a spacer gives an infinite amount.
    for (size_t i = 0; i < n; ++i) {
      CGFloat least = axisOf(sizeThatFits(node.children[i], propose(0.0), env));
      CGFloat most = axisOf(sizeThatFits(node.children[i], propose(infinity), env));
      flexibility[i] = most - least;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equally flexible children in source order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return flexibility[a] < flexibility[b]; });
    CGFloat remaining = *axisProposal - spacing;
    size_t left = n;
    for (size_t i : order) {
      // With 200 points, no spacing, a 50-wide non-resizable image and two spacers, the image goes
      // first and is offered 200 / 3 but takes 50, leaving 150; each spacer is then offered 150 /
      // 2 = 75 and takes it. An infinite remainder is passed on unchanged, and a negative share is
      // clamped to 0.
      CGFloat share = std::isfinite(remaining) ? std::max<CGFloat>(0, remaining / static_cast<CGFloat>(left)) : remaining;
      result[i] = sizeThatFits(node.children[i], propose(share), env);
      remaining -= axisOf(result[i]);
      // A spacer grows along its stack only.
      if (node.children[i].node().kind == NodeKind::spacer) (horizontal ? result[i].height : result[i].width) = 0;
      --left;
    }
  }
  CGFloat along = spacing, across = 0;
  for (auto& s : result) {
    along += axisOf(s);
    across = std::max(across, crossOf(s));
  }
  if (sizes) *sizes = result;
  return horizontal ? CGSize{along, across} : CGSize{across, along};
}

CGSize LayoutEngine::sizeThatFits(const View& view, Proposal proposal, const Environment& parentEnv) {
  const Node& node = view.node();
  Environment env = inherit(node, parentEnv);
  auto child = [&](Proposal p) { return sizeThatFits(node.children[0], p, env); };
  switch (node.kind) {
    case NodeKind::text: {
      // Text offered no width is measured without wrapping, and a negative width is clamped to 0
      // first.
      CGFloat width = proposal.width ? *proposal.width : infinity;
      return measurer_.measure(node.text, env.font, std::max<CGFloat>(0, width), env.lineLimit);
    }
    case NodeKind::image: {
      CGSize natural = node.image ? node.image->size() : CGSize{0, 0};
      // A non-resizable image ignores the proposal; a resizable one takes each finite proposed
      // dimension, or with a content mode scales its natural size uniformly, fit by the smaller
      // ratio and fill by the larger: natural 100x50 offered 200x200 gives 200x100 for fit and
      // 400x200 for fill.
      if (!node.resizable) return natural;
      CGFloat w = isFinite(proposal.width) ? *proposal.width : natural.width;
      CGFloat h = isFinite(proposal.height) ? *proposal.height : natural.height;
      // A zero natural size would divide by zero in the ratios, so such an image just takes w by
      // h.
      if (!node.contentMode || natural.width <= 0 || natural.height <= 0) return {w, h};
      CGFloat sx = w / natural.width, sy = h / natural.height;
      CGFloat s = *node.contentMode == ContentMode::fit ? std::min(sx, sy) : std::max(sx, sy);
      return {natural.width * s, natural.height * s};
    }
    case NodeKind::spacer:
    case NodeKind::shape:
      return {offered(proposal.width, 0), offered(proposal.height, 0)};
    case NodeKind::empty:
      return {0, 0};
    case NodeKind::frame: {
      // A set width or height is proposed to the child and reported whatever the child answers,
      // while unset dimensions pass the proposal through and report the child's size.
      CGSize inner = child({node.width ? node.width : proposal.width, node.height ? node.height : proposal.height});
      return {node.width ? *node.width : inner.width, node.height ? *node.height : inner.height};
    }
    case NodeKind::flexibleFrame: {
      auto limit = [](std::optional<CGFloat> p, CGFloat max) -> std::optional<CGFloat> {
        if (!p) return std::nullopt;
        return std::min(*p, max);
      };
      // The proposal is capped at the node's width and height, and the frame reports the capped
      // value where it is finite: a proposed 300 under a maximum of 200 gives 200, and no proposal
      // gives the child's size.
      Proposal inner{limit(proposal.width, *node.width), limit(proposal.height, *node.height)};
      CGSize content = child(inner);
      return {inner.width && std::isfinite(*inner.width) ? *inner.width : content.width,
              inner.height && std::isfinite(*inner.height) ? *inner.height : content.height};
    }
    case NodeKind::padding: {
      const auto& in = node.insets;
      auto shrink = [](std::optional<CGFloat> p, CGFloat by) -> std::optional<CGFloat> {
        if (!p) return std::nullopt;
        return std::max<CGFloat>(0, *p - by);
      };
      // Width 100 with 10 on each side offers the child 80, and a child answering 50 makes the
      // padded size 70.
      CGSize inner = child({shrink(proposal.width, in.leading + in.trailing), shrink(proposal.height, in.top + in.bottom)});
      return {inner.width + in.leading + in.trailing, inner.height + in.top + in.bottom};
    }
    case NodeKind::hstack:
    case NodeKind::vstack:
      return stackSize(node, proposal, env, nullptr);
    case NodeKind::zstack: {
      // Each dimension is the largest among the children, taken separately: children of 100x10 and
      // 20x50 give 100x50.
      CGSize size{0, 0};
      for (auto& c : node.children) {
        CGSize s = sizeThatFits(c, proposal, env);
        size = {std::max(size.width, s.width), std::max(size.height, s.height)};
      }
      return size;
    }
    default:  // background, clip, link, environment modifiers, widgetURL: the content's size
      return child(proposal);
  }
}

Placed LayoutEngine::place(const View& view, CGRect bounds, const Environment& parentEnv) {
  const Node& node = view.node();
  Placed placed;
  placed.node = view.ptr();
  placed.frame = bounds;
  placed.environment = inherit(node, parentEnv);
  const Environment& env = placed.environment;
  Proposal offer{bounds.size.width, bounds.size.height};
  switch (node.kind) {
    case NodeKind::frame:
    case NodeKind::flexibleFrame: {
      CGSize inner = sizeThatFits(node.children[0], offer, env);
      placed.children.push_back(place(node.children[0], alignIn(bounds, inner, node.alignment), env));
      break;
    }
    case NodeKind::padding: {
      const auto& in = node.insets;
      // Insets larger than the bounds leave a zero-sized inner rectangle, not a negative one.
      CGRect inner{{bounds.origin.x + in.leading, bounds.origin.y + in.top},
                   {std::max<CGFloat>(0, bounds.size.width - in.leading - in.trailing),
                    std::max<CGFloat>(0, bounds.size.height - in.top - in.bottom)}};
      placed.children.push_back(place(node.children[0], inner, env));
      break;
    }
    case NodeKind::background: {
      // The background is pushed before the content, so in traversal order it comes first and lies
      // beneath, which collectLink relies on when a later link wins.
      CGSize behind = sizeThatFits(node.secondary, offer, env);
      placed.children.push_back(place(node.secondary, alignIn(bounds, behind, node.alignment), env));
      placed.children.push_back(place(node.children[0], bounds, env));
      break;
    }
    case NodeKind::hstack:
    case NodeKind::vstack: {
      std::vector<CGSize> sizes;
      // The sizes come from the same stackSize the measuring pass used; the cursor then advances
      // by each child's length plus spacing, and the cross position follows the stack's alignment.
      stackSize(node, offer, env, &sizes);
      const bool horizontal = node.kind == NodeKind::hstack;
      CGFloat cursor = horizontal ? bounds.origin.x : bounds.origin.y;
      for (size_t i = 0; i < node.children.size(); ++i) {
        CGRect rect;
        rect.size = sizes[i];
        if (horizontal) {
          rect.origin = {cursor, aligned(bounds.origin.y, bounds.size.height, sizes[i].height, vy(node.alignment.vertical))};
          cursor += sizes[i].width + node.spacing;
        } else {
          rect.origin = {aligned(bounds.origin.x, bounds.size.width, sizes[i].width, hx(node.alignment.horizontal)), cursor};
          cursor += sizes[i].height + node.spacing;
        }
        placed.children.push_back(place(node.children[i], rect, env));
      }
      break;
    }
    case NodeKind::zstack:
      for (auto& c : node.children)
        placed.children.push_back(place(c, alignIn(bounds, sizeThatFits(c, offer, env), node.alignment), env));
      break;
    case NodeKind::text:
    case NodeKind::image:
    case NodeKind::spacer:
    case NodeKind::shape:
    case NodeKind::empty:
      break;
    // Any other modifier gives its single child the whole rectangle.
    default:
      placed.children.push_back(place(node.children[0], bounds, env));
  }
  return placed;
}

Placed LayoutEngine::layout(const View& root, CGSize size) {
  Environment env;
  // The root is measured against the full size and then centred in it, so a smaller root gets
  // equal margins.
  CGSize fitted = sizeThatFits(root, {size.width, size.height}, env);
  return place(root, alignIn(CGRect{{0, 0}, size}, fitted, Alignment::center()), env);
}

namespace {
bool contains(const CGRect& r, CGPoint p) {
  // The test is half-open: a point on the right or bottom edge is outside, so two frames that
  // touch never both contain it.
  return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

void collectLink(const Placed& placed, CGPoint point, std::optional<std::string>& link,
                 std::optional<std::string>& widgetURL) {
  // The first widgetURL in depth-first order becomes the fallback, wherever the point lies.
  if (placed.node->kind == NodeKind::widgetURL && placed.node->url && !widgetURL) widgetURL = placed.node->url;
  if (placed.node->kind == NodeKind::link && contains(placed.frame, point)) link = placed.node->url;  // later wins: on top
  for (auto& c : placed.children) collectLink(c, point, link, widgetURL);
}

void collect(const Placed& placed, NodeKind kind, std::vector<const Placed*>& out) {
  if (placed.node->kind == kind) out.push_back(&placed);
  for (auto& c : placed.children) collect(c, kind, out);
}
}  // namespace

std::optional<std::string> hitTest(const Placed& root, CGPoint point) {
  // A point that is not a number or lies outside the view opens nothing.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !contains(root.frame, point)) return std::nullopt;
  // A link containing the point beats any widgetURL, and when several links contain it, the last
  // one visited, the topmost, wins.
  std::optional<std::string> link, widgetURL;
  collectLink(root, point, link, widgetURL);
  return link ? link : widgetURL;
}

// The pointers refer into root's tree and are valid only while it lives; they come in depth-first
// pre-order.
std::vector<const Placed*> findAll(const Placed& root, NodeKind kind) {
  std::vector<const Placed*> out;
  collect(root, kind, out);
  return out;
}

}  // namespace swiftui
