#include "platform/swiftui/PangoTextMeasurer.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>
#include <set>

#include "platform/foundation/NSLog.h"

namespace swiftui {
namespace {
constexpr const char* kFallbackFamily = "DejaVu Sans";

std::mutex gFontMutex;

PangoLayout* makeLayout(cairo_t* cr, const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, resolveFontFamily(font.family).c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(static_cast<int>(font.weight)));
  // Sizes are in points, as the context's units are.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (std::isfinite(maxWidth)) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(maxWidth * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  pango_layout_set_height(layout, lineLimit > 0 ? -lineLimit : -1000);
  return layout;
}

// A context for measuring only.
cairo_t* measuringContext() {
  thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  thread_local cairo_t* cr = cairo_create(surface);
  return cr;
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

CGSize PangoTextMeasurer::measure(const std::string& text, const Font& font, CGFloat maxWidth, int lineLimit) {
  PangoLayout* layout = makeLayout(measuringContext(), text, font, maxWidth, lineLimit);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  CGFloat width = static_cast<CGFloat>(logical.width) / PANGO_SCALE;
  if (std::isfinite(maxWidth)) width = std::min(width, maxWidth);
  return {std::ceil(width), std::ceil(static_cast<CGFloat>(logical.height) / PANGO_SCALE)};
}

void drawText(cairo_t* cr, const std::string& text, const Font& font, const CGRect& rect, int lineLimit,
              const Color& color) {
  PangoLayout* layout = makeLayout(cr, text, font, rect.size.width, lineLimit);
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_move_to(cr, rect.origin.x, rect.origin.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace swiftui
