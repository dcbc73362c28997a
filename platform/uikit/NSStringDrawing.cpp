#include "platform/uikit/NSStringDrawing.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIGraphics.h"

namespace uikit {
namespace {

// Longer texts are cut: drawing is bounded whatever the bundle sends.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

std::string bounded(const std::string& text) {
  if (text.size() <= kMaxTextBytes) return text;
  std::size_t end = kMaxTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // keep whole characters
  return text.substr(0, end);
}

PangoLayout* makeLayout(cairo_t* cr, const std::string& text, CGFloat width, const NSStringAttributes& attributes) {
  auto font = attributes.font ? attributes.font : UIFont::systemFontOfSize(kUIFontDefaultPointSize);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font->familyName().c_str());
  pango_font_description_set_weight(description, font->isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(description, font->pointSize() * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  const std::string body = bounded(text);
  pango_layout_set_text(layout, body.c_str(), static_cast<int>(body.size()));
  if (std::isfinite(width) && width > 0) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(width * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  switch (attributes.alignment) {
    case NSTextAlignment::Left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    case NSTextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case NSTextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
  }
  return layout;
}

cairo_t* measuringContext() {
  thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  thread_local cairo_t* cr = cairo_create(surface);
  return cr;
}

}  // namespace

coregraphics::CGRect NSStringBoundingRectWithSize(const std::string& text, coregraphics::CGSize size,
                                                  const NSStringAttributes& attributes) {
  if (text.empty()) return {};
  PangoLayout* layout = makeLayout(measuringContext(), text, size.width, attributes);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  // The widest line, not the wrap width that centring lines would report.
  int widest = 0;
  for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
    PangoRectangle lineLogical;
    pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(line->data), nullptr, &lineLogical);
    widest = std::max(widest, lineLogical.width);
  }
  g_object_unref(layout);
  CGFloat width = CGFloat(widest) / PANGO_SCALE;
  CGFloat height = CGFloat(logical.height) / PANGO_SCALE;
  if (std::isfinite(size.width) && size.width > 0) width = std::min(width, size.width);
  if (std::isfinite(size.height) && size.height > 0) height = std::min(height, size.height);
  return {{0, 0}, {std::ceil(width), std::ceil(height)}};
}

void NSStringDrawInRect(const std::string& text, const coregraphics::CGRect& rect,
                        const NSStringAttributes& attributes) {
  auto context = UIGraphicsGetCurrentContext();
  if (!context || text.empty()) return;
  const auto r = rect.standardized();
  if (r.isEmpty()) return;
  cairo_t* cr = context->cairoContext();
  PangoLayout* layout = makeLayout(cr, text, r.width(), attributes);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(cr);
  const auto& c = attributes.foregroundColor;
  auto unit = [](CGFloat v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
  cairo_move_to(cr, r.origin.x, r.origin.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace uikit
