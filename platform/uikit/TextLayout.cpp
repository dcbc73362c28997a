/*
 * Builds pango layouts on cairo contexts and reads their measures, lines and chosen fonts back.
 * makeTextLayout is the single place a layout's options are set: metric hinting and glyph-position
 * rounding are off, so widths measured on the scale-1 measuring context agree with those drawn at
 * another scale. The measuring helpers share textMeasuringContext, a per-thread 1x1 surface kept
 * for the rest of the thread, while textLines builds a throwaway context at the scale asked for.
 * Layouts are owned by TextLayoutPtr, which drops the pango reference.
 */
#include "platform/uikit/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace uikit {

void TextLayoutDeleter::operator()(PangoLayout* layout) const { g_object_unref(layout); }

TextLayoutPtr makeTextLayout(cairo_t* cr, const std::string& text, const TextLayoutStyle& style, CGFloat wrapWidth) {
  TextLayoutPtr layout(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(layout.get());
  // set_font_options copies the options into the pango context, so they are destroyed right after.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  // The layout caches context state; this makes it pick up the new font options and rounding
  // before any text is set.
  pango_layout_context_changed(layout.get());

  PangoFontDescription* description = pango_font_description_new();
  // The caller's family leads and the chain follows, so a chain family is used only for characters
  // the first lacks; an empty family gives the chain alone.
  const std::string families = style.family.empty() ? std::string(kFontFallbackChain)
                                                    : style.family + "," + kFontFallbackChain;
  pango_font_description_set_family(description, families.c_str());
  // Clamped to pango's weight range: 1200 becomes 1000, 50 becomes 100.
  pango_font_description_set_weight(description, static_cast<PangoWeight>(std::clamp(style.weight, 100, 1000)));
  // A non-finite or non-positive size becomes 0. The absolute size is in the context's user units
  // times PANGO_SCALE, e.g. 12 points is 12288.
  const CGFloat size = std::isfinite(style.pointSize) && style.pointSize > 0 ? style.pointSize : 0;
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);

  PangoAttrList* attributes = pango_attr_list_new();
  // Stops pango inserting a hyphen when it breaks inside a word, so PANGO_WRAP_WORD_CHAR breaks
  // show none.
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout.get(), attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  // Without a width pango never wraps, so an infinite wrapWidth leaves one line per paragraph. The
  // width is floored in pango units, e.g. 100.5 points is 102912; a negative width becomes 0.
  if (std::isfinite(wrapWidth)) {
    pango_layout_set_width(layout.get(), static_cast<int>(std::floor(std::max<CGFloat>(0, wrapWidth) * PANGO_SCALE)));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  switch (style.alignment) {
    case TextLayoutAlignment::Left: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    case TextLayoutAlignment::Center: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case TextLayoutAlignment::Right: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
  }
  return layout;
}

cairo_t* textMeasuringContext() {
  // Created once per thread on first use and kept, so repeated measurements reuse one surface at
  // scale 1.
  thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  thread_local cairo_t* cr = cairo_create(surface);
  return cr;
}

coregraphics::CGSize textLayoutSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // The widest line, not the wrap width that centred or right-aligned lines report.
  int widest = 0;
  for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
    PangoRectangle lineLogical;
    pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(line->data), nullptr, &lineLogical);
    widest = std::max(widest, lineLogical.width);
  }
  // Pango units back to points, e.g. 20480 becomes 20.
  return {CGFloat(widest) / PANGO_SCALE, CGFloat(logical.height) / PANGO_SCALE};
}

std::vector<TextLine> textLayoutLines(PangoLayout* layout) {
  const char* shown = pango_layout_get_text(layout);
  std::vector<TextLine> lines;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    auto* line = static_cast<PangoLayoutLine*>(l->data);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    // start_index and length are byte offsets into the layout's own text, so each entry holds
    // exactly the bytes pango placed on that line.
    lines.push_back({std::string(shown + line->start_index, static_cast<std::size_t>(line->length)),
                     CGFloat(logical.width) / PANGO_SCALE});
  }
  return lines;
}

void drawTextLayout(cairo_t* cr, PangoLayout* layout, coregraphics::CGPoint origin, const coregraphics::CGColor& color) {
  // NaN or infinite components become 0, others are clamped, e.g. a red of 1.5 gives 1.
  auto unit = [](CGFloat v) { return std::isfinite(v) ? std::clamp<CGFloat>(v, 0, 1) : 0.0; };
  // The save and restore keep the source colour and current point from leaking into the caller's
  // context; show_layout puts the layout's top left at the current point.
  cairo_save(cr);
  cairo_set_source_rgba(cr, unit(color.red), unit(color.green), unit(color.blue), unit(color.alpha));
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

std::vector<TextLine> textLines(const std::string& text, const TextLayoutStyle& style, CGFloat wrapWidth,
                                CGFloat scale) {
  // The layout takes the context's scale when it is created, so the context and surface are
  // released before its lines are read.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  TextLayoutPtr layout = makeTextLayout(cr, text, style, wrapWidth);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return textLayoutLines(layout.get());
}

int textUnknownGlyphCount(const std::string& text, const TextLayoutStyle& style) {
  // No wrapping: only the count of characters pango found in no family matters, not line breaks.
  TextLayoutPtr layout = makeTextLayout(textMeasuringContext(), text, style, INFINITY);
  return pango_layout_get_unknown_glyphs_count(layout.get());
}

std::vector<std::string> textFamiliesUsed(const std::string& text, const TextLayoutStyle& style) {
  TextLayoutPtr layout = makeTextLayout(textMeasuringContext(), text, style, INFINITY);
  std::vector<std::string> out;
  // The iterator yields a null run at each line's end; continue in a do-while still reaches
  // next_run, so those ends are skipped and iteration goes on.
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    // pango_font_describe returns a new description; its family is copied into a string before it
    // is freed.
    PangoFontDescription* description = pango_font_describe(run->item->analysis.font);
    out.emplace_back(pango_font_description_get_family(description));
    pango_font_description_free(description);
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return out;
}

}  // namespace uikit
