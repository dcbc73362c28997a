/*
 * Renders the CarPlay icon set as PNG files: each named asset pairs a glyph, drawn with cairo
 * paths on a 24-unit grid, with a side in points and a flag for a tinted square background.
 * drawAsset looks the glyph up by name, makes a bitmap of side times scale pixels, paints the
 * optional background, sets the colour for the light or dark style and scales the grid to the side
 * before running the glyph. writeAssets repeats this for every asset, both styles and each
 * requested scale, and stops at the first failure with a message.
 */
#include "media/tools/CarPlayAssetArt.h"

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>

#include "platform/coregraphics/CGContext.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/UIImage.h"

namespace carplay_assets {

using coregraphics::CGColor;
using coregraphics::CGFloat;
using uikit::UIUserInterfaceStyle;

namespace {

// The glyphs are drawn on a 24-unit grid, scaled to the asset's side.
constexpr CGFloat kGrid = 24;
constexpr CGFloat kPi = std::numbers::pi;

// Only adds a segment to the path; the caller strokes it, so several lines can share one stroke
// call.
void line(cairo_t* cr, CGFloat x0, CGFloat y0, CGFloat x1, CGFloat y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}
// Round caps and joins give every stroked glyph rounded ends and corners; the stroke consumes the
// pending path.
void stroke(cairo_t* cr, CGFloat width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}
// Fills at once, so any path still pending would be filled with it; callers stroke their lines
// first.
void triangle(cairo_t* cr, CGFloat x0, CGFloat y0, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_close_path(cr);
  cairo_fill(cr);
}
// A new sub-path keeps the arc from being joined to the current point by a line, so several
// circles can be filled together, as noteGlyph does.
void circle(cairo_t* cr, CGFloat cx, CGFloat cy, CGFloat r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

// Closed outline from the bottom tip at (12, 21) round both lobes, meeting at (12, 5.5); callers
// fill or stroke it.
void heartPath(cairo_t* cr) {
  cairo_move_to(cr, 12, 21);
  cairo_curve_to(cr, 5, 15.5, 2, 12, 2, 8.5);
  cairo_curve_to(cr, 2, 5.5, 4.5, 3, 7.5, 3);
  cairo_curve_to(cr, 9.5, 3, 11, 4, 12, 5.5);
  cairo_curve_to(cr, 13, 4, 14.5, 3, 16.5, 3);
  cairo_curve_to(cr, 19.5, 3, 22, 5.5, 22, 8.5);
  cairo_curve_to(cr, 22, 12, 19, 15.5, 12, 21);
  cairo_close_path(cr);
}

// Two crossing lanes with arrowheads, between x0 and x1.
void shuffleArrows(cairo_t* cr, CGFloat x0, CGFloat x1) {
  // The two curves cross at mid. For ShuffleIcon, x0 2 and x1 20 give mid 11, lines ending at 18
  // and arrow tips at 21.5, just past x1.
  const CGFloat mid = (x0 + x1) / 2, end = x1 - 2;
  cairo_move_to(cr, x0, 7);
  cairo_curve_to(cr, mid, 7, mid, 17, end, 17);
  cairo_move_to(cr, x0, 17);
  cairo_curve_to(cr, mid, 17, mid, 7, end, 7);
  stroke(cr, 2);
  triangle(cr, end - 1, 3.5, x1 + 1.5, 7, end - 1, 10.5);
  triangle(cr, end - 1, 13.5, x1 + 1.5, 17, end - 1, 20.5);
}

// Two filled heads, two stems stroked together, then the beam filled as a slanted quadrilateral
// joining the stem tops.
void noteGlyph(cairo_t* cr) {
  circle(cr, 7.5, 17.5, 3);
  circle(cr, 17, 15.5, 3);
  cairo_fill(cr);
  line(cr, 10, 17.5, 10, 6);
  line(cr, 19.5, 15.5, 19.5, 4);
  stroke(cr, 1.8);
  cairo_move_to(cr, 9.1, 5);
  cairo_line_to(cr, 20.4, 2.6);
  cairo_line_to(cr, 20.4, 6.4);
  cairo_line_to(cr, 9.1, 8.8);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Both hands form one path, so the round join sits at the centre; the stroke happens here, not in
// the caller.
void clockHands(cairo_t* cr) {
  line(cr, 12, 7, 12, 12);
  cairo_line_to(cr, 15.5, 14);
  stroke(cr, 2);
}

using Glyph = std::function<void(cairo_t*)>;

// Linear search by name through a table built on the first call; an unknown name gives nullptr,
// which drawAsset turns into no image.
const Glyph* glyphFor(const std::string& name) {
  static const std::vector<std::pair<std::string, Glyph>> glyphs = {
      {"Placeholder", [](cairo_t* cr) {
         // The note at half size in the middle of the square.
         cairo_translate(cr, 6, 6);
         // After translating by 6 and halving, grid point x maps to 6 + x/2, so the full 0 to 24
         // grid lands between 6 and 18.
         cairo_scale(cr, 0.5, 0.5);
         noteGlyph(cr);
       }},
      {"PlayShuffleIcon", [](cairo_t* cr) {
         triangle(cr, 1.5, 6, 1.5, 18, 9, 12);
         shuffleArrows(cr, 10, 21);
       }},
      {"HeartIcon", [](cairo_t* cr) {
         heartPath(cr);
         cairo_fill(cr);
       }},
      {"HeartOutlinedIcon", [](cairo_t* cr) {
         heartPath(cr);
         stroke(cr, 2);
       }},
      {"ClockNowIcon", [](cairo_t* cr) {
         circle(cr, 12, 12, 9);
         stroke(cr, 2);
         clockHands(cr);
       }},
      {"ArrowDownCircleIcon", [](cairo_t* cr) {
         circle(cr, 12, 12, 9);
         stroke(cr, 2);
         line(cr, 12, 7, 12, 16.5);
         cairo_move_to(cr, 8, 12.5);
         cairo_line_to(cr, 12, 16.5);
         cairo_line_to(cr, 16, 12.5);
         stroke(cr, 2);
       }},
      {"CloseIcon", [](cairo_t* cr) {
         line(cr, 6, 6, 18, 18);
         line(cr, 18, 6, 6, 18);
         stroke(cr, 2.4);
       }},
      {"RepeatIcon", [](cairo_t* cr) {
         cairo_move_to(cr, 4, 11.5);
         cairo_line_to(cr, 4, 9);
         cairo_arc(cr, 7, 9, 3, kPi, 1.5 * kPi);
         cairo_line_to(cr, 17, 6);
         cairo_move_to(cr, 20, 12.5);
         cairo_line_to(cr, 20, 15);
         cairo_arc(cr, 17, 15, 3, 0, 0.5 * kPi);
         cairo_line_to(cr, 7, 18);
         stroke(cr, 2);
         triangle(cr, 16, 2.5, 21, 6, 16, 9.5);
         triangle(cr, 8, 14.5, 3, 18, 8, 21.5);
       }},
      {"ShuffleIcon", [](cairo_t* cr) { shuffleArrows(cr, 2, 20); }},
      {"HomeIcon", [](cairo_t* cr) {
         cairo_move_to(cr, 2.5, 11);
         cairo_line_to(cr, 12, 2.5);
         cairo_line_to(cr, 21.5, 11);
         cairo_line_to(cr, 19.5, 11);
         cairo_line_to(cr, 19.5, 21);
         cairo_line_to(cr, 14.5, 21);
         cairo_line_to(cr, 14.5, 15);
         cairo_line_to(cr, 9.5, 15);
         cairo_line_to(cr, 9.5, 21);
         cairo_line_to(cr, 4.5, 21);
         cairo_line_to(cr, 4.5, 11);
         cairo_close_path(cr);
         cairo_fill(cr);
       }},
      {"ClockTabIcon", [](cairo_t* cr) {
         // A solid face with the hands cut out, unlike the Now Playing clock.
         circle(cr, 12, 12, 10);
         cairo_fill(cr);
         cairo_save(cr);
         // CLEAR makes the hand strokes erase the filled face to transparency; restore puts the
         // normal operator back.
         cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
         clockHands(cr);
         cairo_restore(cr);
       }},
      {"SearchIcon", [](cairo_t* cr) {
         circle(cr, 10.5, 10.5, 6.5);
         stroke(cr, 2.4);
         line(cr, 15.5, 15.5, 21, 21);
         stroke(cr, 2.8);
       }},
      {"MusicIcon", noteGlyph},
  };
  for (auto& [glyphName, glyph] : glyphs)
    if (glyphName == name) return &glyph;
  return nullptr;
}

// Channels from 0 to 255 become 0 to 1 with full opacity; 0x8E is 142, about 0.557.
CGColor rgb(int r, int g, int b) { return CGColor{r / 255.0, g / 255.0, b / 255.0, 1}; }

}  // namespace

const std::vector<AssetArt>& allAssets() {
  // Sides: the list's artwork and image-row tiles, the list icon, the Now Playing buttons, the tabs.
  static const std::vector<AssetArt> assets = {
      {"Placeholder", 100, true},        {"PlayShuffleIcon", 44, false},   {"HeartIcon", 40, false},
      {"HeartOutlinedIcon", 40, false},  {"ClockNowIcon", 40, false},      {"ArrowDownCircleIcon", 40, false},
      {"CloseIcon", 40, false},          {"RepeatIcon", 40, false},        {"ShuffleIcon", 40, false},
      {"HomeIcon", 30, false},           {"ClockTabIcon", 30, false},      {"SearchIcon", 30, false},
      {"MusicIcon", 30, false},
  };
  return assets;
}

CGColor glyphColor(const AssetArt& asset, UIUserInterfaceStyle style) {
  const bool dark = style == UIUserInterfaceStyle::Dark;
  // Background assets get a grey glyph over the grey square from backgroundColor; the rest are
  // black in light style and white in dark.
  if (asset.hasBackground) return dark ? rgb(0x98, 0x98, 0x9D) : rgb(0x8E, 0x8E, 0x93);
  return dark ? rgb(255, 255, 255) : rgb(0, 0, 0);
}

CGColor backgroundColor(UIUserInterfaceStyle style) {
  return style == UIUserInterfaceStyle::Dark ? rgb(0x2C, 0x2C, 0x2E) : rgb(0xE5, 0xE5, 0xEA);
}

coregraphics::CGImageRef drawAsset(const AssetArt& asset, UIUserInterfaceStyle style, CGFloat scale) {
  const Glyph* glyph = glyphFor(asset.name);
  // NaN fails scale > 0 and infinity fails isfinite, so neither reaches the pixel count.
  if (!glyph || !(scale > 0) || !std::isfinite(scale)) return nullptr;
  // Pixels per side are rounded: a 44-point icon gives 132 at scale 3 and 88 at scale 2.
  const auto pixels = static_cast<std::size_t>(std::lround(asset.side * scale));
  auto context = coregraphics::CGContext::createBitmap(pixels, pixels, scale, false);
  if (!context) return nullptr;
  if (asset.hasBackground) {
    context->setFillColor(backgroundColor(style));
    // The rect is in points, the same units the glyph transform below uses.
    context->fillRect({{0, 0}, {asset.side, asset.side}});
  }
  // The glyphs set no colour of their own, so every fill and stroke they make uses the context
  // state set here.
  context->setFillColor(glyphColor(asset, style));
  cairo_t* cr = context->cairoContext();
  cairo_save(cr);
  // Scales the 24-unit grid to the side: a 40-point asset draws at 40/24, about 1.67 points per
  // unit. The restore keeps this scaling from carrying past the glyph.
  cairo_scale(cr, asset.side / kGrid, asset.side / kGrid);
  (*glyph)(cr);
  cairo_restore(cr);
  return context->makeImage();
}

bool writeAssets(const std::string& folder, const std::vector<int>& scales, std::string& message) {
  std::error_code ec;
  // Missing parent folders are made too; a folder that already exists is not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    message = "cannot make " + folder + ": " + ec.message();
    return false;
  }
  for (const auto& asset : allAssets()) {
    for (auto style : {UIUserInterfaceStyle::Light, UIUserInterfaceStyle::Dark}) {
      for (int scale : scales) {
        // A null image, such as one from a nonpositive scale, leaves png empty and is reported
        // below as a write failure.
        auto image = drawAsset(asset, style, scale);
        auto png = image ? uikit::UIImagePNGRepresentation(uikit::UIImage::imageWithCGImage(image, scale)) : std::nullopt;
        const std::string file = folder + "/" + asset.name + (style == UIUserInterfaceStyle::Dark ? "~dark" : "") +
                                 (scale == 1 ? "" : "@" + std::to_string(scale) + "x") + ".png";
        std::optional<foundation::NSError> error;
        if (!png || !foundation::NSFileManager::writeAtomically(file, png->data(), png->size(), &error)) {
          // Returns at the first failure, so files written earlier stay on disk.
          message = "cannot write " + file + (error ? ": " + error->localizedDescription() : std::string());
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace carplay_assets
