#pragma once
// Layout of a view tree into placed frames, hit testing of links, and drawing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/CGImage.h"
#include "platform/swiftui/View.h"

namespace coregraphics {
class CGContext;
}

namespace swiftui {

// Measures text; behind an interface so that layout can be checked exactly.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size of the text wrapped at maxWidth (infinite: one line), in at most `lineLimit` lines (0: no limit).
  virtual CGSize measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) = 0;
};

// The inherited drawing state at a node.
struct Environment {
  Color foreground{0, 0, 0, 1};
  Font font{"", 12, FontWeight::regular};
  int lineLimit = 0;
  CGFloat opacity = 1;
};

struct Placed {
  std::shared_ptr<const Node> node;  // kept alive with the placed tree
  CGRect frame;
  Environment environment;
  std::vector<Placed> children;  // in drawing order
};

struct Proposal {
  std::optional<CGFloat> width, height;
};

class LayoutEngine {
 public:
  explicit LayoutEngine(TextMeasurer& measurer) : measurer_(measurer) {}
  Placed layout(const View& root, CGSize size);
  CGSize sizeThatFits(const View& view, Proposal proposal, const Environment& environment);

 private:
  Placed place(const View& view, CGRect bounds, const Environment& environment);
  CGSize stackSize(const Node& node, Proposal proposal, const Environment& env, std::vector<CGSize>* sizes);
  TextMeasurer& measurer_;
};

// The URL a tap at the point opens: the topmost link under it, else the widget URL;
// none for a point outside the root's frame or one that is not a number.
std::optional<std::string> hitTest(const Placed& root, CGPoint point);
// Every placed node of a kind, in drawing order (for checks of the layout).
std::vector<const Placed*> findAll(const Placed& root, NodeKind kind);
// The pointers would outlive a temporary tree.
std::vector<const Placed*> findAll(Placed&& root, NodeKind kind) = delete;

// Draws the placed tree into the context (points).
void render(const Placed& root, coregraphics::CGContext& context);
// The tree drawn into a picture of pixelWidth x pixelHeight at that scale, a band of
// `bandRows` rows at a time, so that only the picture and one band are ever held;
// the pixels are those of one render into a transparent bitmap (a picture sampled
// across a band's edge may differ by one level). Nullptr when a side is 0 or too
// large for a bitmap.
coregraphics::CGImageRef renderImage(const Placed& root, std::size_t pixelWidth, std::size_t pixelHeight,
                                     CGFloat scale, std::size_t bandRows = 128);

}  // namespace swiftui
