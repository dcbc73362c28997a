#pragma once
// The widget's text, measured and drawn through the platform's one text layout. A
// font family that the system does not have falls back to a bold face that it does,
// logged once; characters that face lacks come from the layout's chain of families.
// Text beyond its line limit ends in an ellipsis right after the last visible character.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/swiftui/Layout.h"
#include "platform/uikit/TextLayout.h"

typedef struct _cairo cairo_t;

namespace swiftui {

// The families tried, in order, for characters the requested family lacks.
using uikit::kFontFallbackChain;

// A layout pass asks for the same text at the same width many times (stacks
// probe their children at several proposals), and a long text fitted into few
// lines costs one layout per step of the ellipsis search, so sizes are kept: the
// most recently used, at most `kCacheEntries` of them and `kCacheBytes` of text.
class PangoTextMeasurer : public TextMeasurer {
 public:
  static constexpr std::size_t kCacheEntries = 512;
  static constexpr std::size_t kCacheBytes = 1 << 20;

  CGSize measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) override;

  // Measurements that laid the text out (not answered from the cache).
  std::size_t layoutsMade() const;
  std::size_t cachedEntries() const;

 private:
  struct Key {
    std::string text, family;
    CGFloat size = 0, maxWidth = 0;
    int weight = 0, lineLimit = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  using Recency = std::list<std::pair<Key, CGSize>>;

  mutable std::mutex mutex_;
  Recency recency_;  // most recent first
  std::unordered_map<Key, Recency::iterator, KeyHash> index_;
  std::size_t cachedBytes_ = 0;
  std::size_t layoutsMade_ = 0;
};

// The family that will be drawn for the requested one.
std::string resolveFontFamily(const std::string& requested);
// Draws text at the rectangle's origin, wrapped at its width.
void drawText(cairo_t* cr, const std::string& text, const Font& font, const CGRect& rect, int lineLimit,
              const Color& color);

// The lines as they are drawn (after truncation) in a context of that scale, with
// their widths in points.
using uikit::TextLine;
std::vector<TextLine> layoutLines(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit,
                                  CGFloat scale = 1);
// How many characters of the text no font of the chain has (each would be drawn as a box).
int unknownGlyphCount(const std::string& text, const Font& font);
// The families that pango chose for the text's runs, in order.
std::vector<std::string> familiesUsed(const std::string& text, const Font& font);

}  // namespace swiftui
