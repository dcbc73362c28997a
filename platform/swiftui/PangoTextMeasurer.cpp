#include "platform/swiftui/PangoTextMeasurer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/foundation/NSLog.h"

namespace swiftui {
namespace {
constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026

std::mutex gFontMutex;

uikit::TextLayoutStyle styleOf(const Font& font) {
  uikit::TextLayoutStyle style;
  style.family = resolveFontFamily(font.family);
  style.pointSize = font.size;
  style.weight = static_cast<int>(font.weight);
  return style;
}

using LayoutPtr = uikit::TextLayoutPtr;

// A layout of exactly this text, never ellipsized by pango.
LayoutPtr plainLayout(cairo_t* cr, const std::string& text, const Font& font, CGFloat maxWidth) {
  return uikit::makeTextLayout(cr, text, styleOf(font), maxWidth);
}

bool isTrailingSpace(const std::string& text, std::size_t end, std::size_t* start) {
  // ASCII white space, no-break space (C2 A0) and the ideographic space (E3 80 80).
  if (end >= 1 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' || text[end - 1] == '\r')) {
    *start = end - 1;
    return true;
  }
  if (end >= 2 && text.compare(end - 2, 2, "\xC2\xA0") == 0) {
    *start = end - 2;
    return true;
  }
  if (end >= 3 && text.compare(end - 3, 3, "\xE3\x80\x80") == 0) {
    *start = end - 3;
    return true;
  }
  return false;
}

std::string withoutTrailingSpace(const std::string& text) {
  std::size_t end = text.size(), start = 0;
  while (isTrailingSpace(text, end, &start)) end = start;
  return text.substr(0, end);
}

// The text as drawn within `lineLimit` lines: when it needs more, the lines before the
// last stay, and the last keeps as many characters as fit with the ellipsis after them.
// Breaking a text costs more the longer it is, and only the lines up to the limit
// matter: a prefix is laid out, doubled until it reaches two lines past the limit
// (its first lines are then those of the whole text) or is the whole text.
std::string fittedText(cairo_t* cr, const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) {
  if (lineLimit <= 0 || !std::isfinite(maxWidth)) return text;
  const long limit = lineLimit;
  std::size_t budget = 256 * static_cast<std::size_t>(lineLimit);
  std::size_t cut = 0;
  LayoutPtr full;
  long lines = 0;
  for (;;) {
    cut = std::min(budget, text.size());
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    full = plainLayout(cr, text.substr(0, cut), font, maxWidth);
    lines = pango_layout_get_line_count(full.get());
    if (cut == text.size() || lines >= limit + 2) break;
    budget *= 2;
  }
  if (cut == text.size() && lines <= limit) return text;
  const std::size_t lastStart = static_cast<std::size_t>(pango_layout_get_line_readonly(full.get(), lineLimit - 1)->start_index);
  // A prefix reaching past the line after the last cannot fit: it holds two whole lines.
  const std::size_t furthest =
      lines >= limit + 2 ? static_cast<std::size_t>(pango_layout_get_line_readonly(full.get(), lineLimit + 1)->start_index) : cut;
  // Where a prefix of the last line may end: at character boundaries.
  std::vector<std::size_t> ends;
  int count = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(full.get(), &count);
  const char* begin = text.c_str();
  const char* p = begin;
  for (int i = 0; i < count && static_cast<std::size_t>(p - begin) <= furthest; ++i) {
    const std::size_t offset = static_cast<std::size_t>(p - begin);
    if (offset > lastStart && attrs[i].is_cursor_position) ends.push_back(offset);
    if (offset >= furthest) break;
    p = g_utf8_next_char(p);
  }
  const std::string head = text.substr(0, lastStart);
  auto candidate = [&](std::size_t end) {
    return withoutTrailingSpace(head + text.substr(lastStart, end - lastStart)) + kEllipsis;
  };
  auto fits = [&](const std::string& shown) {
    return pango_layout_get_line_count(plainLayout(cr, shown, font, maxWidth).get()) <= lineLimit;
  };
  // The longest prefix that fits with the ellipsis (more characters never take fewer lines).
  std::size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (fits(candidate(ends[mid])))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? withoutTrailingSpace(head) + kEllipsis : candidate(ends[lo - 1]);
}

// Pango draws each byte that is not UTF-8 as a replacement character, but the cut
// for the ellipsis walks characters: both see the same text once each such byte
// is that character.
std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

LayoutPtr makeLayout(cairo_t* cr, const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) {
  const std::string valid = validUtf8(text);
  return plainLayout(cr, fittedText(cr, valid, font, maxWidth, lineLimit), font, maxWidth);
}

}  // namespace

std::string resolveFontFamily(const std::string& requested) {
  if (requested.empty()) return kFallbackFamily;
  std::lock_guard<std::mutex> lock(gFontMutex);
  static std::set<std::string> available = [] {
    std::set<std::string> names;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    for (int i = 0; i < count; ++i) names.insert(pango_font_family_get_name(families[i]));
    g_free(families);
    return names;
  }();
  static std::set<std::string> reported;
  if (available.count(requested)) return requested;
  if (reported.insert(requested).second)
    foundation::NSLog("Font \"" + requested + "\" is not available; drawing with " + kFallbackFamily + " instead");
  return kFallbackFamily;
}

std::size_t PangoTextMeasurer::KeyHash::operator()(const Key& key) const {
  std::size_t h = std::hash<std::string>()(key.text);
  for (std::size_t part : {std::hash<std::string>()(key.family), std::hash<CGFloat>()(key.size),
                           std::hash<CGFloat>()(key.maxWidth), std::hash<int>()(key.weight),
                           std::hash<int>()(key.lineLimit)})
    h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

CGSize PangoTextMeasurer::measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) {
  Key key{text, font.family, font.size, maxWidth, static_cast<int>(font.weight), lineLimit};
  // A text too long to keep, or a width that equals nothing, is measured each time.
  const std::size_t bytes = text.size() + font.family.size();
  const bool cacheable = bytes <= kCacheBytes / 8 && !std::isnan(maxWidth) && !std::isnan(font.size);
  if (cacheable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
      recency_.splice(recency_.begin(), recency_, found->second);
      return found->second->second;
    }
  }

  LayoutPtr layout = makeLayout(uikit::textMeasuringContext(), text, font, maxWidth, lineLimit);
  auto [width, height] = uikit::textLayoutSize(layout.get());
  if (std::isfinite(maxWidth)) width = std::min(width, maxWidth);
  const CGSize size{std::ceil(width), std::ceil(height)};

  std::lock_guard<std::mutex> lock(mutex_);
  ++layoutsMade_;
  if (!cacheable || index_.count(key)) return size;
  recency_.emplace_front(std::move(key), size);
  index_.emplace(recency_.front().first, recency_.begin());
  cachedBytes_ += bytes;
  while (recency_.size() > kCacheEntries || cachedBytes_ > kCacheBytes) {
    const Key& oldest = recency_.back().first;
    cachedBytes_ -= oldest.text.size() + oldest.family.size();
    index_.erase(oldest);
    recency_.pop_back();
  }
  return size;
}

std::size_t PangoTextMeasurer::layoutsMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layoutsMade_;
}

std::size_t PangoTextMeasurer::cachedEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recency_.size();
}

void drawText(cairo_t* cr, const std::string& text, const Font& font, const CGRect& rect, int lineLimit,
              const Color& color) {
  LayoutPtr layout = makeLayout(cr, text, font, rect.size.width, lineLimit);
  uikit::drawTextLayout(cr, layout.get(), rect.origin, color);
}

std::vector<TextLine> layoutLines(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit,
                                  CGFloat scale) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  LayoutPtr layout = makeLayout(cr, text, font, maxWidth, lineLimit);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return uikit::textLayoutLines(layout.get());
}

int unknownGlyphCount(const std::string& text, const Font& font) {
  return uikit::textUnknownGlyphCount(text, styleOf(font));
}

std::vector<std::string> familiesUsed(const std::string& text, const Font& font) {
  return uikit::textFamiliesUsed(text, styleOf(font));
}

}  // namespace swiftui
