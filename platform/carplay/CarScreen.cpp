/*
 * Builds a picture of the car screen in two stages: first a flat list of role-tagged elements
 * (fills, polygons, images and texts), then those elements painted with cairo and encoded as PNG.
 * layoutCarScreen sets up a Builder over a CarScreenLayout, fills the background, draws the top
 * template across the whole screen and then draws any presented template over it. Builder picks
 * one drawing routine per template kind by dynamic type, and each routine appends elements in
 * paint order, so later elements cover earlier ones. renderCarScreen replays that list into a
 * bitmap at the screen scale, and drawCarScreen joins both stages, returning either the PNG or a
 * failure text. The layout's role lookups (all, find, texts) let callers check what was drawn
 * without reading pixels.
 */
#include "platform/carplay/CarScreen.h"

#include <cairo.h>
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPContactTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"
#include "platform/coregraphics/CGContext.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/UIColor.h"

namespace carplay {
namespace {

using coregraphics::CGColor;
using coregraphics::CGFloat;
using coregraphics::CGPoint;
using coregraphics::CGRect;
using coregraphics::CGSize;
using swiftui::Font;
using swiftui::FontWeight;
using Element = CarScreenElement;
using Image = std::shared_ptr<uikit::UIImage>;

// The single family used both for measuring and for drawing every text, so a text's measured frame
// and its drawn glyphs agree.
constexpr const char* kFamily = "DejaVu Sans";

// Sizes in points.
constexpr CGFloat kBarHeight = 44;
constexpr CGFloat kTabBarHeight = 56;
constexpr CGFloat kInset = 16;
constexpr CGFloat kRowHeight = 56;
constexpr CGFloat kHeaderHeight = 30;
// Row artwork takes the largest image size a CPListItem allows, so an image at that maximum fills
// its square without scaling.
constexpr CGFloat kArtworkSide = CPListItem::maximumImageSize().width;
constexpr CGFloat kRowTitleHeight = 30;
// Tiles take the image row's maximum image width as their side, and imageRow works out how many
// fit from this value.
constexpr CGFloat kTileSide = CPListImageRowItem::maximumImageSize().width;
constexpr CGFloat kTileSpacing = 8;
constexpr CGFloat kMarkSide = 16;
constexpr CGFloat kCardWidth = 360;
constexpr CGFloat kCardPadding = 20;
constexpr CGFloat kActionHeight = 44;
constexpr CGFloat kLeastActionHeight = 28;
constexpr CGFloat kPanelWidth = 300;

// Turns 0–255 components into the 0–1 range CGColor holds; for example rgb(255, 59, 48) becomes
// about (1.0, 0.231, 0.188) at full alpha.
CGColor rgb(int r, int g, int b, CGFloat a = 1) { return CGColor{r / 255.0, g / 255.0, b / 255.0, a}; }

// The colours for one appearance, plus the trait collection used to resolve dynamic UIColors (the
// accent and the guidance background) in that same appearance.
struct Palette {
  CGColor background, bar, text, secondary, separator, accent, card, button, ground, destructive, pin;
  uikit::UITraitCollection traits;
};

// The accent is the only colour resolved from a system colour against the chosen traits. Every
// other colour is fixed per appearance, apart from `secondary`, which is the same in both.
Palette paletteFor(bool dark) {
  Palette p;
  p.traits.userInterfaceStyle = dark ? uikit::UIUserInterfaceStyle::Dark : uikit::UIUserInterfaceStyle::Light;
  p.accent = uikit::UIColor::systemBlueColor().resolvedColorWithTraitCollection(p.traits).CGColor();
  p.card = dark ? rgb(44, 44, 46) : rgb(255, 255, 255);
  p.secondary = rgb(142, 142, 147);
  if (dark) {
    p.background = rgb(0, 0, 0);
    p.bar = rgb(28, 28, 30);
    p.text = rgb(255, 255, 255);
    p.separator = rgb(56, 56, 58);
    p.button = rgb(72, 72, 74);
    p.ground = rgb(38, 42, 46);
    p.destructive = rgb(255, 69, 58);
  } else {
    p.background = rgb(255, 255, 255);
    p.bar = rgb(242, 242, 247);
    p.text = rgb(0, 0, 0);
    p.separator = rgb(198, 198, 200);
    p.button = rgb(229, 229, 234);
    p.ground = rgb(233, 229, 220);
    p.destructive = rgb(255, 59, 48);
  }
  // Unselected point-of-interest badges and pins share the destructive colour of the current
  // appearance.
  p.pin = p.destructive;
  return p;
}

// Multiplies alpha rather than replacing it: a colour at alpha 1 with 0.4 becomes 0.4, and one
// already at 0.5 becomes 0.2.
CGColor withAlpha(CGColor c, CGFloat alpha) {
  c.alpha *= alpha;
  return c;
}

// Shows the first of a template's text variants, or an empty text when there are none, which the
// text helpers then skip.
std::string first(const std::vector<std::string>& variants) { return variants.empty() ? std::string() : variants.front(); }

// m:ss, or h:mm:ss from an hour on; nothing that is not a time counts as 0.
std::string clock(double seconds) {
  // NaN, infinities and negative values all print as 0:00.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Capped at 359999 s, which prints as 99:59:59. Examples: 125 s gives "2:05", and 3725 s reaches
  // the hour form as "1:02:05".
  seconds = std::min(seconds, 359999.0);
  const long total = static_cast<long>(seconds);
  char out[32];
  if (total >= 3600)
    std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(out, sizeof out, "%ld:%02ld", total / 60, total % 60);
  return out;
}

// "1.2 km", "12.5 km", "350 m": one decimal, unless it is zero.
std::string distance(const foundation::MeasurementLength& length) {
  // A length that is not finite is treated as 0 of its unit.
  double v = std::isfinite(length.value) ? length.value : 0;
  char out[48];
  // Rounds to tenths and keeps the decimal only when the tenths digit is not zero. For example,
  // 1.24 km gives tenths 12 and prints "1.2 km", while 350 m gives 3500 and prints "350 m". 2.96
  // km rounds to 30 tenths, takes the whole-number branch and prints "3 km". The 1e15 bound keeps
  // values too large for exact tenths out of the decimal branch.
  const double tenths = std::round(v * 10);
  if (std::fabs(tenths) < 1e15 && std::fmod(std::fabs(tenths), 10) != 0)
    std::snprintf(out, sizeof out, "%.1f %s", tenths / 10, foundation::MeasurementLength::symbol(length.unit));
  else
    std::snprintf(out, sizeof out, "%.0f %s", v, foundation::MeasurementLength::symbol(length.unit));
  return out;
}

// Rounds up to whole minutes, so 61 s gives "2 min" and 0 s gives "0 min". Sixty minutes or more
// splits into hours: 3720 s is 62 minutes and gives "1 h 2 min".
std::string minutes(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long m = static_cast<long>(std::ceil(seconds / 60));
  if (m >= 60) return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
  return std::to_string(m) + " min";
}

// Indices 0 to 11 map to the table's titles. Any other value, negative ones included, gives an
// empty title, and the tab then shows no text.
const char* systemItemTitle(long item) {
  static const char* const titles[] = {"More",      "Favorites", "Featured", "Top Rated",   "Recents",    "Contacts",
                                       "History",   "Bookmarks", "Search",   "Downloads",   "Most Recent", "Most Viewed"};
  return item >= 0 && item < 12 ? titles[item] : "";
}

// Where a template image is shown as its shape: bars, tabs and buttons take the
// tint unless the image asks to keep its colours.
bool drawnAsTemplate(const Image& image, bool placeUsesTemplates) {
  // A null image is never drawn as a template. Automatic leaves the choice to the place: bars,
  // tabs and now-playing buttons pass true, while rows, tiles, grid art and map buttons pass
  // false.
  if (!image) return false;
  switch (image->renderingMode()) {
    case uikit::UIImageRenderingMode::AlwaysTemplate: return true;
    case uikit::UIImageRenderingMode::AlwaysOriginal: return false;
    case uikit::UIImageRenderingMode::Automatic: return placeUsesTemplates;
  }
  // Reached only by a rendering-mode value outside the three cases handled above.
  return false;
}

// A view's class without its namespace ("RootView").
std::string typeName(const uikit::UIView& view) {
  // Uses the view's dynamic type, so a subclass reports its own name rather than UIView.
  const char* mangled = typeid(view).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails, the raw mangled name is used; freeing a null result is harmless.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Keeps what follows the last "::", so "app::ui::RootView" becomes "RootView".
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Writes elements into the caller's layout in paint order. It holds references to the layout, the
// measurer and the window, so all three must outlive it. The palette is fixed at construction from
// layout.dark, so that flag must be set first, which layoutCarScreen does.
class Builder {
 public:
  Builder(CarScreenLayout& layout, swiftui::TextMeasurer& measurer, const CPWindow& window)
      : out_(layout), measurer_(measurer), window_(window), p_(paletteFor(layout.dark)) {}

  CGFloat width() const { return out_.size.width; }
  CGFloat height() const { return out_.size.height; }
  const Palette& palette() const { return p_; }

  // A radius of 0 gives square corners. Fills with an empty frame are kept in the list but skipped
  // when painting.
  void fill(const std::string& role, CGRect frame, CGColor color, CGFloat radius = 0) {
    Element e;
    e.kind = Element::Kind::Fill;
    e.role = role;
    e.frame = frame;
    e.color = color;
    e.cornerRadius = radius;
    out_.elements.push_back(std::move(e));
  }

  // An empty point list adds nothing. Painting also skips polygons with fewer than three points.
  void polygon(const std::string& role, std::vector<CGPoint> points, CGColor color) {
    if (points.empty()) return;
    Element e;
    e.kind = Element::Kind::Polygon;
    e.role = role;
    // The element's frame is the points' bounding box, so role lookups can read a polygon's extent
    // the same way as a rectangle's.
    CGFloat minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (auto& pt : points) {
      minX = std::min(minX, pt.x), maxX = std::max(maxX, pt.x);
      minY = std::min(minY, pt.y), maxY = std::max(maxY, pt.y);
    }
    e.frame = CGRect{{minX, minY}, {maxX - minX, maxY - minY}};
    e.points = std::move(points);
    e.color = color;
    out_.elements.push_back(std::move(e));
  }

  // An outline of `thickness` inside the frame.
  void outline(const std::string& role, CGRect r, CGFloat thickness, CGColor color) {
    // Four strips: the top and bottom span the full width, the sides the full height, and they
    // overlap at the corners.
    fill(role, {{r.origin.x, r.origin.y}, {r.size.width, thickness}}, color);
    fill(role, {{r.origin.x, r.maxY() - thickness}, {r.size.width, thickness}}, color);
    fill(role, {{r.origin.x, r.origin.y}, {thickness, r.size.height}}, color);
    fill(role, {{r.maxX() - thickness, r.origin.y}, {thickness, r.size.height}}, color);
  }

  // Adds nothing when the image or its bitmap is missing. Callers that want a placeholder in that
  // case check CGImage themselves and fill instead. The tint only counts when asTemplate is set.
  void image(const std::string& role, const Image& img, CGRect frame, CGFloat radius = 0, bool asTemplate = false,
             CGColor tint = {}, CGFloat opacity = 1) {
    if (!img || !img->CGImage()) return;
    Element e;
    e.kind = Element::Kind::Image;
    e.role = role;
    e.frame = frame;
    e.image = img;
    e.cornerRadius = radius;
    e.asTemplate = asTemplate;
    e.color = tint;
    e.opacity = opacity;
    out_.elements.push_back(std::move(e));
  }

  CGSize measure(const std::string& s, const Font& font, CGFloat wrap, int lines = 1) {
    // An empty text, or a wrap width that is zero, negative or NaN (the negated comparison catches
    // NaN), measures as zero without calling the measurer.
    if (s.empty() || !(wrap > 0)) return {0, 0};
    return measurer_.measure(s, font, wrap, lines);
  }

  enum class Align { leading, center, trailing };
  // A text measured within [x, x + wrap], its top at y; nothing for an empty text.
  CGRect text(const std::string& role, const std::string& s, const Font& font, CGColor color, CGFloat x, CGFloat y,
              CGFloat wrap, Align align = Align::leading, int lines = 1) {
    CGSize size = measure(s, font, wrap, lines);
    // A text that measures to nothing adds no element and returns a zero-size frame at (x, y), so
    // callers that add its height move down by their gap alone.
    if (size.width <= 0 && size.height <= 0) return {{x, y}, {0, 0}};
    CGFloat left = x;
    // Centred: with a wrap of 200 and a measured width of 80, the left edge sits 60 points in from
    // x. Trailing puts it 120 in.
    if (align == Align::center) left = x + (wrap - size.width) / 2;
    if (align == Align::trailing) left = x + wrap - size.width;
    Element e;
    e.kind = Element::Kind::Text;
    e.role = role;
    e.frame = CGRect{{left, y}, size};
    e.color = color;
    e.text = s;
    e.font = font;
    // The frame holds the measured size, while the wrap width is kept so painting breaks lines at
    // the same width the text was measured with.
    e.wrapWidth = wrap;
    e.lineLimit = lines;
    out_.elements.push_back(std::move(e));
    return CGRect{{left, y}, size};
  }
  // A one-line text centred vertically in a band.
  CGRect textInBand(const std::string& role, const std::string& s, const Font& font, CGColor color, CGFloat x,
                    CGFloat bandTop, CGFloat bandHeight, CGFloat wrap, Align align = Align::leading) {
    // Measured as one line. In a 44-point band, a 20-point-high text starts 12 points below the
    // band's top.
    CGFloat h = measure(s, font, wrap).height;
    return text(role, s, font, color, x, bandTop + (bandHeight - h) / 2, wrap, align);
  }

  static Font font(CGFloat size, FontWeight weight = FontWeight::regular) { return Font{kFamily, size, weight}; }

  // MARK: templates

  void templateIn(const std::shared_ptr<CPTemplate>& t, CGRect r) {
    // The first kind that matches is the one drawn, so the order of these casts decides. A
    // template of any other kind adds no element.
    if (!t) return;
    if (auto tabs = std::dynamic_pointer_cast<CPTabBarTemplate>(t)) return tabBar(*tabs, r);
    if (auto list = std::dynamic_pointer_cast<CPListTemplate>(t)) return listTemplate(*list, r);
    if (auto grid = std::dynamic_pointer_cast<CPGridTemplate>(t)) return gridTemplate(*grid, r);
    if (auto np = std::dynamic_pointer_cast<CPNowPlayingTemplate>(t)) return nowPlaying(*np, r);
    if (auto map = std::dynamic_pointer_cast<CPMapTemplate>(t)) return mapTemplate(*map, r);
    if (auto poi = std::dynamic_pointer_cast<CPPointOfInterestTemplate>(t)) return pointsOfInterest(*poi, r);
    if (auto search = std::dynamic_pointer_cast<CPSearchTemplate>(t)) return searchTemplate(*search, r);
    if (auto info = std::dynamic_pointer_cast<CPInformationTemplate>(t)) return information(*info, r);
    if (auto contact = std::dynamic_pointer_cast<CPContactTemplate>(t)) return contactTemplate(*contact, r);
    if (auto voice = std::dynamic_pointer_cast<CPVoiceControlTemplate>(t)) return voiceControl(*voice, r);
    if (auto alert = std::dynamic_pointer_cast<CPAlertTemplate>(t)) return alertCard(*alert, r);
    if (auto sheet = std::dynamic_pointer_cast<CPActionSheetTemplate>(t)) return actionSheetCard(*sheet, r);
    // A bare template shows nothing but the ground.
  }

  // Made once and shared by every layout in the process. This is a text button titled with a
  // chevron and "Back", with no handler attached here.
  static std::shared_ptr<CPBarButton> systemBackButton() {
    static const auto back = [] {
      auto b = std::make_shared<CPBarButton>(CPBarButtonType::Text, nullptr);
      b->setTitle("\u2039 Back");
      return b;
    }();
    return back;
  }

  // The navigation bar across the top of r; answers the height it takes.
  CGFloat navigationBar(const std::optional<std::string>& title, const CPBarButtonProviding* buttons, CGRect r,
                        bool floating = false) {
    // Floating bars, used over maps, leave out the bar fill and give each button its own
    // card-coloured background instead.
    const CGFloat top = r.origin.y;
    if (!floating) fill("navigationBar", {{r.origin.x, top}, {r.size.width, kBarHeight}}, p_.bar);
    // Leading buttons are packed rightwards from 8 points in, and trailing ones leftwards from 8
    // points before the right edge, with 4 points between buttons.
    CGFloat left = r.origin.x + 8, right = r.maxX() - 8;
    if (buttons) {
      CPBarButtons leading;
      // The car offers a way back only from a template above the root: the template's own
      // button, or the system's for kinds that have none (a list without one hid it).
      if (showsBackButton && buttons->backButton()) leading.push_back(buttons->backButton());
      else if (showsBackButton && !dynamic_cast<const CPListTemplate*>(buttons)) leading.push_back(systemBackButton());
      // The template's own leading buttons come after whichever back button was chosen.
      for (auto& b : buttons->leadingNavigationBarButtons()) leading.push_back(b);
      for (auto& b : leading) left += barButton(*b, left, top, floating, false) + 4;
      for (auto& b : buttons->trailingNavigationBarButtons()) right -= barButton(*b, right, top, floating, true) + 4;
    } else if (showsBackButton) {
      left += barButton(*systemBackButton(), left, top, floating, false) + 4;
    }
    if (title && !title->empty()) {
      // Centred on the screen, kept clear of the buttons.
      const Font f = font(17, FontWeight::bold);
      // The title gets the gap between the buttons minus 16 points. It is centred on the whole
      // bar, then pushed clear of them. Example: on an 800-wide bar with no buttons, a 100-wide
      // title starts at 350. If leading buttons end at 400, it is moved to 408 instead.
      const CGFloat room = std::max<CGFloat>(0, right - left - 16);
      const CGFloat w = measure(*title, f, room).width;
      CGFloat x = r.origin.x + (r.size.width - w) / 2;
      x = std::clamp(x, left + 8, std::max(left + 8, right - 8 - w));
      // The wrap width is the measured width (at least 1), so the text is measured again at
      // exactly its own width and stays on one line.
      textInBand("title", *title, f, p_.text, x, top, kBarHeight, std::max<CGFloat>(w, 1));
    }
    return kBarHeight;
  }

  // One bar button from `edge` (its left edge, or its right edge when trailing); its width.
  CGFloat barButton(const CPBarButton& b, CGFloat edge, CGFloat top, bool floating, bool trailing) {
    // Disabled buttons use the secondary colour, and disabled image buttons are also drawn at 0.4
    // opacity.
    const CGColor colour = b.isEnabled() ? p_.accent : p_.secondary;
    // Image buttons are a fixed 36 points wide with a 24-point icon centred. Text buttons are
    // measured against a 240-point limit and padded by 8 points on each side. The returned width
    // is what navigationBar advances by.
    if (b.buttonType() == CPBarButtonType::Image) {
      const CGFloat w = 36, side = 24;
      const CGFloat x = trailing ? edge - w : edge;
      if (floating) fill("barButtonBackground", {{x, top + 4}, {w, kBarHeight - 8}}, p_.card, 8);
      image("barButton", b.image(), {{x + (w - side) / 2, top + (kBarHeight - side) / 2}, {side, side}}, 0,
            drawnAsTemplate(b.image(), true), colour, b.isEnabled() ? 1 : 0.4);
      return w;
    }
    const std::string title = b.title().value_or("");
    const Font f = font(17);
    const CGFloat w = measure(title, f, 240).width + 16;
    const CGFloat x = trailing ? edge - w : edge;
    if (floating) fill("barButtonBackground", {{x, top + 4}, {w, kBarHeight - 8}}, p_.card, 8);
    textInBand("barButton", title, f, colour, x + 8, top, kBarHeight, 240);
    return w;
  }

  // MARK: lists

  void listTemplate(const CPListTemplate& list, CGRect r) {
    // The bar comes first, and the list's content starts below it.
    const CGFloat bar = navigationBar(list.title(), &list, r);
    CGRect content{{r.origin.x, r.origin.y + bar}, {r.size.width, r.size.height - bar}};
    // An itemCount of zero replaces the rows with the empty view, using the first title and
    // subtitle variants.
    if (list.itemCount() == 0) {
      emptyView(first(list.emptyViewTitleVariants()), first(list.emptyViewSubtitleVariants()), content);
      return;
    }
    CGFloat y = content.origin.y;
    for (auto& section : list.sections()) {
      if (!section) continue;
      // Rows stop once the running y reaches the content's bottom, without clipping, so the last
      // row drawn can reach past it. This check comes before the header, so a section that starts
      // at or below the bottom ends the whole list.
      if (y >= content.maxY()) return;
      if (section->header() && !section->header()->empty()) {
        textInBand("header", *section->header(), font(14, FontWeight::bold), p_.secondary, content.origin.x + kInset, y,
                   kHeaderHeight, content.size.width - 2 * kInset);
        y += kHeaderHeight;
      }
      for (auto& item : section->items()) {
        if (y >= content.maxY()) return;
        // Image rows are tried before plain list items. An item of any other kind takes no space
        // at all.
        if (auto row = std::dynamic_pointer_cast<CPListImageRowItem>(item))
          y += imageRow(*row, content.origin.x, y, content.size.width);
        else if (auto plain = std::dynamic_pointer_cast<CPListItem>(item))
          y += listItem(*plain, content.origin.x, y, content.size.width);
      }
    }
  }

  // The title is allowed two lines and the subtitle three. The 8-point gap appears only when both
  // are present, and the whole block is centred vertically in the content, 32 points in from each
  // side.
  void emptyView(const std::string& title, const std::string& subtitle, CGRect r) {
    const Font tf = font(20, FontWeight::bold), sf = font(15);
    const CGFloat wrap = r.size.width - 4 * kInset;
    const CGFloat th = measure(title, tf, wrap, 2).height, sh = measure(subtitle, sf, wrap, 3).height;
    const CGFloat gap = th > 0 && sh > 0 ? 8 : 0;
    CGFloat y = r.origin.y + (r.size.height - th - gap - sh) / 2;
    text("emptyTitle", title, tf, p_.text, r.origin.x + 2 * kInset, y, wrap, Align::center, 2);
    text("emptySubtitle", subtitle, sf, p_.secondary, r.origin.x + 2 * kInset, y + th + gap, wrap, Align::center, 3);
  }

  // A plain row at y; its height.
  CGFloat listItem(const CPListItem& item, CGFloat x0, CGFloat y, CGFloat w) {
    // The row's layout, from the left: artwork, then the playing mark if it is leading, then the
    // texts; from the right: the disclosure chevron, then the playing mark if it is trailing. The
    // texts get whatever width is left.
    fill("row", {{x0, y}, {w, kRowHeight}}, p_.background);
    CGFloat textX = x0 + kInset;
    if (item.image() && item.image()->CGImage()) {
      image("artwork", item.image(), {{textX, y + (kRowHeight - kArtworkSide) / 2}, {kArtworkSide, kArtworkSide}}, 4,
            drawnAsTemplate(item.image(), false), p_.text);
      textX += kArtworkSide + 12;
    }
    CGFloat right = x0 + w - kInset;
    if (item.isPlaying()) {
      if (item.playingIndicatorLocation() == CPListItemPlayingIndicatorLocation::Trailing) {
        playingMark(right - kMarkSide, y + (kRowHeight - kMarkSide) / 2);
        right -= kMarkSide + 8;
      } else {
        playingMark(textX, y + (kRowHeight - kMarkSide) / 2);
        textX += kMarkSide + 8;
      }
    }
    if (item.accessoryType() == CPListItemAccessoryType::DisclosureIndicator) {
      const CGFloat cx = right - 4, cy = y + kRowHeight / 2;
      // The chevron runs from cx − 6 to cx + 3 across and 7 points above and below the row's
      // middle, 4 points inside the right edge.
      polygon("disclosure", {{cx - 6, cy - 7}, {cx - 3, cy - 7}, {cx + 3, cy}, {cx - 3, cy + 7}, {cx - 6, cy + 7}, {cx, cy}},
              p_.secondary);
      right -= 16;
    }
    // The wrap is kept at 1 or more so that texts still get elements, with a measured size, when
    // the accessories take the whole row.
    const CGFloat wrap = std::max<CGFloat>(1, right - textX);
    const Font tf = font(17), df = font(14);
    const std::string title = item.text().value_or(""), detail = item.detailText().value_or("");
    const CGFloat th = measure(title, tf, wrap).height, dh = measure(detail, df, wrap).height;
    const CGFloat gap = th > 0 && dh > 0 ? 2 : 0;
    // The title and detail are centred as one block. With a 20-point title and a 17-point detail
    // the gap is 2, so the top sits (56 − 39) / 2 = 8.5 points into the row.
    const CGFloat top = y + (kRowHeight - th - gap - dh) / 2;
    text("itemText", title, tf, p_.text, textX, top, wrap);
    text("itemDetail", detail, df, p_.secondary, textX, top + th + gap, wrap);
    // The separator starts at the text's left edge, so it is indented past any artwork and leading
    // mark.
    fill("separator", {{textX, y + kRowHeight - 1}, {x0 + w - textX, 1}}, p_.separator);
    return kRowHeight;
  }

  // Three bars of a level meter in the tint, bottoms aligned in a square at (x, y).
  void playingMark(CGFloat x, CGFloat y) {
    const CGFloat heights[] = {8, 16, 11};
    for (int i = 0; i < 3; ++i)
      fill("playing", {{x + i * 6, y + kMarkSide - heights[i]}, {4, heights[i]}}, p_.accent, 1);
  }

  // A title over a strip of tiles: as many as fit, at most the car's maximum; its height.
  CGFloat imageRow(const CPListImageRowItem& row, CGFloat x0, CGFloat y, CGFloat w) {
    // A row's height is the 30-point title band, plus one tile, plus 10 points.
    const CGFloat height = kRowTitleHeight + kTileSide + 10;
    fill("row", {{x0, y}, {w, height}}, p_.background);
    textInBand("rowTitle", row.text().value_or(""), font(15, FontWeight::bold), p_.text, x0 + kInset, y, kRowTitleHeight,
               w - 2 * kInset);
    // A tile fits when its side plus 8 points of spacing fits, counting one spacing back for the
    // last tile. Were a tile 100 points wide in an 800-point row, (800 − 32 + 8) / 108 ≈ 7.2, so 7
    // tiles fit.
    const auto fit = static_cast<size_t>(std::max<CGFloat>(0, (w - 2 * kInset + kTileSpacing) / (kTileSide + kTileSpacing)));
    // The smallest of three counts: images given, the car's maximum, and what fits. The maximum is
    // the same limit CarDriver puts on which tiles can be tapped.
    const size_t shown = std::min({row.gridImages().size(), CPListImageRowItem::kMaximumNumberOfGridImages, fit});
    for (size_t i = 0; i < shown; ++i) {
      const CGRect tile{{x0 + kInset + i * (kTileSide + kTileSpacing), y + kRowTitleHeight}, {kTileSide, kTileSide}};
      const auto& img = row.gridImages()[i];
      // A missing or undecodable image still gets a placeholder tile in its slot, so later tiles
      // keep their positions.
      if (img && img->CGImage())
        image("tile", img, tile, 6, drawnAsTemplate(img, false), p_.text);
      else
        fill("tile", tile, p_.button, 6);
    }
    return height;
  }

  // MARK: tab bar

  void tabBar(const CPTabBarTemplate& tabs, CGRect r) {
    // The selected tab's template fills everything above the tab bar and is drawn before the bar.
    const CGRect content{r.origin, {r.size.width, r.size.height - kTabBarHeight}};
    auto selected = tabs.selectedTemplate();
    // Each tab is the root of its own screen.
    showsBackButton = false;
    // A tab bar is never drawn inside a tab, so templateIn cannot recurse into nested tab bars.
    if (selected && !std::dynamic_pointer_cast<CPTabBarTemplate>(selected)) templateIn(selected, content);
    const CGFloat top = r.maxY() - kTabBarHeight;
    fill("tabBar", {{r.origin.x, top}, {r.size.width, kTabBarHeight}}, p_.bar);
    fill("separator", {{r.origin.x, top}, {r.size.width, 1}}, p_.separator);
    const auto& children = tabs.templates();
    if (children.empty()) return;
    // The tabs share the width equally; four tabs on an 800-point screen are 200 points each.
    const CGFloat tabWidth = r.size.width / children.size();
    for (size_t i = 0; i < children.size(); ++i) {
      const auto& child = children[i];
      // The tab at the selected index is the one highlighted. An index outside the tabs highlights
      // none.
      const bool isSelected = i == tabs.selectedIndex();
      const CGColor colour = isSelected ? p_.accent : p_.secondary;
      const CGFloat x = r.origin.x + i * tabWidth;
      fill(isSelected ? "selectedTab" : "tab", {{x, top + 1}, {tabWidth, kTabBarHeight - 1}}, p_.bar);
      const CGFloat side = 28;
      if (child) {
        image("tabImage", child->tabImage(), {{x + (tabWidth - side) / 2, top + 5}, {side, side}}, 0,
              drawnAsTemplate(child->tabImage(), true), colour);
        std::string title = child->tabTitle().value_or("");
        // A tab with no title of its own falls back to its system item's title.
        if (title.empty() && child->tabSystemItem()) title = systemItemTitle(*child->tabSystemItem());
        text("tabTitle", title, font(11), colour, x + 4, top + 36, tabWidth - 8, Align::center);
      }
    }
  }

  // MARK: grid

  void gridTemplate(const CPGridTemplate& grid, CGRect r) {
    const CGFloat bar = navigationBar(grid.title(), &grid, r);
    const CGRect content{{r.origin.x, r.origin.y + bar}, {r.size.width, r.size.height - bar}};
    const auto& buttons = grid.gridButtons();
    if (buttons.empty()) return;
    const size_t n = buttons.size();
    // Up to four buttons sit in one row. More than four use two rows with n / 2 columns, rounded
    // up: 5 buttons give 3 columns (3 above, 2 below), and 8 give 4 columns.
    const size_t columns = n <= 4 ? n : (n + 1) / 2;
    const size_t rows = n <= 4 ? 1 : 2;
    const CGFloat cellW = 120, cellH = 116, side = 64;
    // Cells are 120 × 116 points, and the block of cells is centred in the content on both axes.
    const CGFloat left = content.origin.x + (content.size.width - columns * cellW) / 2;
    const CGFloat top = content.origin.y + (content.size.height - rows * cellH) / 2;
    for (size_t i = 0; i < n; ++i) {
      const auto& b = buttons[i];
      const CGFloat x = left + (i % columns) * cellW, y = top + (i / columns) * cellH;
      const CGRect art{{x + (cellW - side) / 2, y + 8}, {side, side}};
      // Disabled buttons draw their art at 0.4 opacity and their title in the secondary colour.
      const CGFloat opacity = b->isEnabled() ? 1 : 0.4;
      if (b->image() && b->image()->CGImage())
        image("gridImage", b->image(), art, 12, drawnAsTemplate(b->image(), false), p_.accent, opacity);
      else
        fill("gridImage", art, withAlpha(p_.button, opacity), 12);
      text("gridTitle", first(b->titleVariants()), font(13), b->isEnabled() ? p_.text : p_.secondary, x + 4,
           y + 8 + side + 6, cellW - 8, Align::center, 2);
    }
  }

  // MARK: Now Playing

  void nowPlaying(const CPNowPlayingTemplate& np, CGRect r) {
    // The bar carries the up-next button on the right.
    CPBarButtonProviding none;
    // A default-constructed provider: the bar gets its fill, and above the root the system back
    // button, since this is not a list.
    navigationBar(std::nullopt, &none, r);
    if (np.isUpNextButtonEnabled()) {
      // An empty up-next title falls back to "Up Next", drawn flush right in the right half of the
      // bar.
      const std::string title = np.upNextTitle().empty() ? "Up Next" : np.upNextTitle();
      textInBand("upNext", title, font(17), p_.accent, r.origin.x + r.size.width / 2, r.origin.y, kBarHeight,
                 r.size.width / 2 - kInset, Align::trailing);
    }
    // Reads the shared now-playing info at layout time. With no info at all, the title reads "Not
    // Playing" and no progress is drawn.
    auto info = mediaplayer::MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
    // Missing keys, and values of any type other than the one asked for, both read as absent. So a
    // duration stored as anything but a double shows no progress bar times.
    auto textOf = [&](const char* key) -> std::string {
      if (!info) return {};
      auto it = info->find(key);
      if (it == info->end()) return {};
      if (auto s = std::get_if<std::string>(&it->second)) return *s;
      return {};
    };
    auto numberOf = [&](const char* key) -> std::optional<double> {
      if (!info) return std::nullopt;
      auto it = info->find(key);
      if (it == info->end()) return std::nullopt;
      if (auto d = std::get_if<double>(&it->second)) return *d;
      return std::nullopt;
    };
    const CGFloat top = r.origin.y + kBarHeight + 24;
    // The artwork's side is the height left after the bar, a 24-point gap and 96 points below,
    // clamped to between 0 and 200. A 480-point screen gives 316, capped to 200; a 300-point
    // screen gives 136.
    const CGFloat side = std::min<CGFloat>(200, std::max<CGFloat>(0, r.size.height - kBarHeight - 24 - 96));
    const CGRect art{{r.origin.x + 40, top}, {side, side}};
    Image artwork;
    if (info) {
      auto it = info->find(mediaplayer::MPMediaItemPropertyArtwork);
      if (it != info->end())
        if (auto a = std::get_if<std::shared_ptr<mediaplayer::MPMediaItemArtwork>>(&it->second); a && *a)
          artwork = (*a)->imageWithSize(art.size);
    }
    if (artwork && artwork->CGImage())
      image("nowPlayingArtwork", artwork, art, 8);
    else
      fill("nowPlayingArtwork", art, p_.button, 8);

    // Texts start 40 points right of the artwork and stop 40 points short of the right edge, with
    // a width of at least 1.
    const CGFloat x = art.maxX() + 40, wrap = std::max<CGFloat>(1, r.maxX() - 40 - x);
    const std::string title = textOf(mediaplayer::MPMediaItemPropertyTitle);
    CGFloat y = top + 8;
    if (!info) {
      text("nowPlayingTitle", "Not Playing", font(22, FontWeight::bold), p_.secondary, x, y, wrap);
    } else {
      // Each text moves y down by its height plus a gap. A missing title therefore moves y by the
      // 8-point gap alone, and the artist line sits right under it.
      y += text("nowPlayingTitle", title, font(22, FontWeight::bold), p_.text, x, y, wrap).size.height + 8;
      y += text("nowPlayingArtist", textOf(mediaplayer::MPMediaItemPropertyArtist), font(17),
                np.isAlbumArtistButtonEnabled() ? p_.accent : p_.secondary, x, y, wrap)
               .size.height +
           4;
      text("nowPlayingAlbum", textOf(mediaplayer::MPMediaItemPropertyAlbumTitle), font(15), p_.secondary, x, y, wrap);
    }
    // Progress under the texts, level with the artwork's lower part.
    const double duration = numberOf(mediaplayer::MPMediaItemPropertyPlaybackDuration).value_or(0);
    // Missing times and rate read as 0, so playback with no rate shows the play triangle.
    const double elapsed = numberOf(mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime).value_or(0);
    const double rate = numberOf(mediaplayer::MPNowPlayingInfoPropertyPlaybackRate).value_or(0);
    // The track is drawn 70 points above the artwork's bottom in every case. The elapsed fill and
    // the times are added only for a positive, finite duration.
    const CGFloat barY = art.maxY() - 70;
    fill("progressTrack", {{x, barY}, {wrap, 4}}, p_.button, 2);
    if (duration > 0 && std::isfinite(duration)) {
      // For example, 30 s of 120 s fills a quarter of the track and shows "0:30" and "-1:30".
      // Elapsed time past the duration is clamped, so the remaining time never goes below "-0:00".
      const double fraction = std::clamp(std::isfinite(elapsed) ? elapsed / duration : 0.0, 0.0, 1.0);
      if (fraction > 0) fill("progressElapsed", {{x, barY}, {wrap * fraction, 4}}, p_.text, 2);
      text("elapsedTime", clock(elapsed), font(13), p_.secondary, x, barY + 10, wrap);
      text("remainingTime", "-" + clock(std::max(0.0, duration - std::clamp(elapsed, 0.0, duration))), font(13),
           p_.secondary, x, barY + 10, wrap, Align::trailing);
    }
    // Previous, play or pause, next.
    const CGFloat cy = art.maxY() - 12, cx = x + wrap / 2;
    // Previous and next: a double arrow against a bar, as the car draws them.
    fill("transport", {{cx - 74, cy - 10}, {3, 20}}, p_.text);
    // Two left-pointing triangles, each 13 points wide, run from the bar at cx − 74 towards the
    // centre. Next mirrors them on the right.
    polygon("transport", {{cx - 71, cy}, {cx - 58, cy - 10}, {cx - 58, cy + 10}}, p_.text);
    polygon("transport", {{cx - 58, cy}, {cx - 45, cy - 10}, {cx - 45, cy + 10}}, p_.text);
    // A positive rate means playing, so the pause bars are shown. Otherwise the play triangle is
    // shown.
    if (rate > 0) {
      fill("transport", {{cx - 9, cy - 12}, {6, 24}}, p_.text);
      fill("transport", {{cx + 3, cy - 12}, {6, 24}}, p_.text);
    } else {
      polygon("transport", {{cx - 8, cy - 12}, {cx + 12, cy}, {cx - 8, cy + 12}}, p_.text);
    }
    polygon("transport", {{cx + 58, cy}, {cx + 45, cy - 10}, {cx + 45, cy + 10}}, p_.text);
    polygon("transport", {{cx + 71, cy}, {cx + 58, cy - 10}, {cx + 58, cy + 10}}, p_.text);
    fill("transport", {{cx + 71, cy - 10}, {3, 20}}, p_.text);

    // The template's buttons along the bottom.
    const auto& buttons = np.nowPlayingButtons();
    // The template's buttons are 44-point circles with 24 points between them, centred as one row
    // 16 points above the bottom. Three buttons take 3 × 44 + 2 × 24 = 180 points.
    const CGFloat bside = 44, spacing = 24;
    const CGFloat rowW = buttons.size() * bside + (buttons.empty() ? 0 : (buttons.size() - 1) * spacing);
    CGFloat bx = r.origin.x + (r.size.width - rowW) / 2;
    const CGFloat by = r.maxY() - 16 - bside;
    for (auto& b : buttons) {
      const CGRect frame{{bx, by}, {bside, bside}};
      const CGFloat opacity = b->isEnabled() ? 1 : 0.4;
      // Selected buttons are filled in the accent colour. Disabled ones have their fill and image
      // at 0.4 opacity.
      fill(b->isSelected() ? "selectedNowPlayingButton" : "nowPlayingButton", frame,
           withAlpha(b->isSelected() ? p_.accent : p_.button, opacity), bside / 2);
      // Only image buttons get an icon; other button kinds show only their circle.
      if (auto imageButton = std::dynamic_pointer_cast<CPNowPlayingImageButton>(b))
        image("nowPlayingButtonImage", imageButton->image(), {{bx + 10, by + 10}, {24, 24}}, 0,
              drawnAsTemplate(imageButton->image(), true), p_.text, opacity);
      bx += bside + spacing;
    }
  }

  // MARK: maps

  // The car window's views (the bundle's root view among them) as labelled boxes.
  void windowViews(CGRect r) {
    // Every visible car-window subview with a non-empty frame becomes a box: its own background if
    // it has one, a 2-point accent outline, and its accessibility label, or failing that its class
    // name, centred in up to two lines.
    for (auto& view : window_.subviews()) {
      if (!view || view->isHidden()) continue;
      // Standardizing turns negative widths or heights into positive ones before the emptiness
      // check.
      const CGRect f = view->frame().standardized();
      if (f.isEmpty()) continue;
      if (auto bg = view->backgroundColor()) fill("rootView", f, *bg);
      outline("rootViewBorder", f, 2, p_.accent);
      const std::string label = view->accessibilityLabel().value_or(typeName(*view));
      const CGFloat wrap = std::max<CGFloat>(1, f.size.width - 16);
      const CGFloat h = measure(label, font(15), wrap, 2).height;
      text("rootViewLabel", label, font(15), p_.text, f.origin.x + 8, f.origin.y + (f.size.height - h) / 2, wrap,
           Align::center, 2);
    }
    (void)r;
  }

  // The paint order is ground, window views, floating bar, guidance or trip preview, map buttons,
  // panning arrows, then the navigation alert, so the alert covers everything before it.
  void mapTemplate(const CPMapTemplate& map, CGRect r) {
    fill("ground", r, p_.ground);
    windowViews(r);
    navigationBar(std::nullopt, &map, r, true);
    const auto session = map.navigationSession();
    // Guidance panels are shown only for an active or paused session. Otherwise a trip preview is
    // shown when there are previewed trips, and nothing when there are none.
    const bool guiding = session && (session->state() == CPNavigationSession::State::Active ||
                                     session->state() == CPNavigationSession::State::Paused);
    if (guiding) {
      maneuverPanel(map, *session, r);
      tripEstimatePanel(map, *session, r);
    } else if (!map.previewedTrips().empty()) {
      tripPreview(map, r);
    }
    // Map buttons stacked upwards from the lower right corner.
    CGFloat y = r.maxY() - kInset;
    // Each visible button takes a 48-point square, stacked upwards from the bottom-right inset
    // with 8 points between them. Hidden buttons take no slot.
    for (auto& b : map.mapButtons()) {
      if (!b || b->isHidden()) continue;
      const CGFloat side = 48;
      y -= side;
      const CGRect frame{{r.maxX() - kInset - side, y}, {side, side}};
      const CGFloat opacity = b->isEnabled() ? 1 : 0.4;
      fill("mapButton", frame, withAlpha(p_.card, opacity), 10);
      // The map button's image for this call to shownImage, tinted with the accent colour when it
      // draws as a template.
      auto shown = b->shownImage(false);
      image("mapButtonImage", shown, {{frame.origin.x + 8, y + 8}, {32, 32}}, 0, drawnAsTemplate(shown, false), p_.accent,
            opacity);
      y -= 8;
    }
    if (map.isPanningInterfaceVisible()) panButtons(r);
    if (auto alert = map.currentNavigationAlert()) navigationAlert(*alert, r);
  }

  void maneuverPanel(const CPMapTemplate& map, const CPNavigationSession& session, CGRect r) {
    // The template's guidance colour, or system gray 5 when unset, resolved in the layout's
    // appearance.
    const CGColor ground =
        map.guidanceBackgroundColor().value_or(uikit::UIColor::systemGray5Color()).resolvedColorWithTraitCollection(p_.traits).CGColor();
    const CGFloat x = r.origin.x + kInset, top = r.origin.y + kBarHeight + 8, w = kPanelWidth;
    const CGFloat inner = w - 24;
    CGFloat h = 0;
    // A paused session shows only its pause description, or "Paused" when there is none, in up to
    // two bold lines. No maneuver is shown.
    if (session.state() == CPNavigationSession::State::Paused) {
      std::string why = session.pauseDescription().value_or("");
      if (why.empty()) why = "Paused";
      const CGFloat th = measure(why, font(17, FontWeight::bold), inner, 2).height;
      h = 12 + th + 12;
      fill("guidance", {{x, top}, {w, h}}, ground, 12);
      text("pause", why, font(17, FontWeight::bold), p_.text, x + 12, top + 12, inner, Align::leading, 2);
      return;
    }
    // With no upcoming maneuvers, no panel is drawn. Otherwise only the first maneuver is shown,
    // with the session's estimates for it, or the maneuver's initial estimates when the session
    // has none.
    if (session.upcomingManeuvers().empty()) return;
    const auto& maneuver = session.upcomingManeuvers().front();
    auto estimates = session.travelEstimatesForManeuver(maneuver);
    if (!estimates) estimates = maneuver->initialTravelEstimates();
    const bool symbol = maneuver->symbolImage() && maneuver->symbolImage()->CGImage();
    // A symbol shifts the texts 62 points right: 50 for the symbol and 12 for the gap.
    const CGFloat tx = x + 12 + (symbol ? 62 : 0), twrap = std::max<CGFloat>(1, x + w - 12 - tx);
    const std::string dist = estimates ? distance(estimates->distanceRemaining) : std::string();
    const std::string instruction = first(maneuver->instructionVariants());
    const CGFloat dh = measure(dist, font(24, FontWeight::bold), twrap).height;
    const CGFloat ih = measure(instruction, font(17), twrap, 2).height;
    // The panel is at least 74 points high with a symbol (12 + 50 + 12). Without one, a 29-point
    // distance and a two-line, 40-point instruction give 12 + 29 + 4 + 40 + 12 = 97.
    h = std::max<CGFloat>(symbol ? 74 : 0, 12 + dh + (dh > 0 && ih > 0 ? 4 : 0) + ih + 12);
    fill("guidance", {{x, top}, {w, h}}, ground, 12);
    if (symbol) image("maneuverSymbol", maneuver->symbolImage(), {{x + 12, top + 12}, {50, 50}});
    text("maneuverDistance", dist, font(24, FontWeight::bold), p_.text, tx, top + 12, twrap);
    text("maneuverInstruction", instruction, font(17), p_.text, tx, top + 12 + dh + (dh > 0 ? 4 : 0), twrap,
         Align::leading, 2);
  }

  void tripEstimatePanel(const CPMapTemplate& map, const CPNavigationSession& session, CGRect r) {
    // Picks the estimate whose trip equals the session's trip. With several matches the last one
    // wins, and with none no card is drawn.
    const CPMapTemplate::TripEstimate* found = nullptr;
    for (auto& e : map.tripEstimates())
      if (e.trip == session.trip()) found = &e;
    if (!found) return;
    // Card and text colours follow the template's estimate style rather than the layout's
    // appearance. The time's colour comes from the estimate's remaining-time colour, and Default
    // keeps the text colour.
    const bool lightCard = map.tripEstimateStyle() == CPTripEstimateStyle::Light;
    const CGColor cardColour = lightCard ? rgb(255, 255, 255) : rgb(28, 28, 30);
    const CGColor textColour = lightCard ? rgb(0, 0, 0) : rgb(255, 255, 255);
    CGColor timeColour = textColour;
    switch (found->color) {
      case CPTimeRemainingColor::Green: timeColour = rgb(52, 199, 89); break;
      case CPTimeRemainingColor::Orange: timeColour = rgb(255, 149, 0); break;
      case CPTimeRemainingColor::Red: timeColour = rgb(255, 59, 48); break;
      case CPTimeRemainingColor::Default: break;
    }
    // Narrow enough to stay beside a navigation alert at the bottom centre.
    const CGRect card{{r.origin.x + kInset, r.maxY() - kInset - 60}, {196, 60}};
    fill("tripEstimates", card, cardColour, 10);
    text("tripTime", minutes(found->estimates.timeRemaining), font(20, FontWeight::bold), timeColour,
         card.origin.x + 12, card.origin.y + 8, card.size.width - 24);
    text("tripDistance", distance(found->estimates.distanceRemaining), font(14), rgb(142, 142, 147),
         card.origin.x + 12, card.origin.y + 36, card.size.width - 24);
  }

  void tripPreview(const CPMapTemplate& map, CGRect r) {
    const auto& trips = map.previewedTrips();
    // The selected index is clamped to the last trip. The caller only comes here when the trip
    // list is not empty.
    const size_t index = std::min(map.selectedPreviewIndex(), trips.size() - 1);
    const auto& trip = trips[index];
    if (!trip) return;
    const CGFloat x = r.origin.x + kInset, top = r.origin.y + kBarHeight + 8, w = kPanelWidth, inner = w - 24;
    std::string destination = trip->destination() ? trip->destination()->name().value_or("") : "";
    std::string summary, information;
    if (!trip->routeChoices().empty() && trip->routeChoices().front()) {
      summary = first(trip->routeChoices().front()->summaryVariants());
      information = first(trip->routeChoices().front()->additionalInformationVariants());
    }
    const auto& config = map.previewTextConfiguration();
    // The start button's title comes from the preview text configuration when it gives one, and is
    // "Go" otherwise.
    std::string start = config && config->startButtonTitle ? *config->startButtonTitle : "Go";
    const Font df = font(20, FontWeight::bold), sf = font(15), bf = font(17, FontWeight::bold);
    const CGFloat dh = measure(destination, df, inner, 2).height;
    const CGFloat sh = measure(summary, sf, inner).height, ih = measure(information, sf, inner).height;
    // The card's height adds up fixed padding and the measured texts. A 24-point destination and
    // two 18-point lines give 12 + 24 + 6 + 18 + 4 + 18 + 12 + 44 + 12 = 150.
    const CGFloat h = 12 + dh + 6 + sh + 4 + ih + 12 + kActionHeight + 12;
    fill("previewCard", {{x, top}, {w, h}}, p_.card, 12);
    CGFloat y = top + 12;
    y += text("previewDestination", destination, df, p_.text, x + 12, y, inner, Align::leading, 2).size.height + 6;
    y += text("previewSummary", summary, sf, p_.text, x + 12, y, inner).size.height + 4;
    y += text("previewInformation", information, sf, p_.secondary, x + 12, y, inner).size.height + 12;
    fill("startButton", {{x + 12, y}, {inner, kActionHeight}}, p_.accent, 8);
    textInBand("startTitle", start, bf, rgb(255, 255, 255), x + 12, y, kActionHeight, inner, Align::center);
    // With more than one trip, a count such as "2 of 3" is drawn flush right on the destination's
    // first line.
    if (trips.size() > 1)
      text("previewCount", std::to_string(index + 1) + " of " + std::to_string(trips.size()), font(13), p_.secondary,
           x + 12, top + 12, inner, Align::trailing);
  }

  void panButtons(CGRect r) {
    // Four 14-point triangles: one just below the bar, one 8 points above the bottom, and one each
    // 38 points in from the left and right at half height.
    const CGFloat cx = r.origin.x + r.size.width / 2, cy = r.origin.y + r.size.height / 2, a = 14;
    const CGFloat m = 24 + a;
    polygon("panButton", {{cx, r.origin.y + kBarHeight + 8}, {cx + a, r.origin.y + kBarHeight + 8 + a}, {cx - a, r.origin.y + kBarHeight + 8 + a}}, p_.text);
    polygon("panButton", {{cx, r.maxY() - 8}, {cx - a, r.maxY() - 8 - a}, {cx + a, r.maxY() - 8 - a}}, p_.text);
    polygon("panButton", {{r.origin.x + m - a, cy}, {r.origin.x + m, cy - a}, {r.origin.x + m, cy + a}}, p_.text);
    polygon("panButton", {{r.maxX() - m + a, cy}, {r.maxX() - m, cy - a}, {r.maxX() - m, cy + a}}, p_.text);
  }

  void navigationAlert(const CPNavigationAlert& alert, CGRect r) {
    // The card is at most 360 points wide, centred along the bottom. Its picture is taken from the
    // image set for the layout's appearance.
    const CGFloat w = std::min(kCardWidth, r.size.width - 2 * kInset), inner = w - 2 * kCardPadding;
    const std::string title = first(alert.titleVariants()), subtitle = first(alert.subtitleVariants());
    Image picture;
    if (alert.imageSet())
      picture = layoutDark() ? alert.imageSet()->darkContentImage : alert.imageSet()->lightContentImage;
    const bool hasPicture = picture && picture->CGImage();
    // A picture moves the texts 52 points right, and makes the text block at least 40 points high
    // to match the 40-point image.
    const CGFloat textX = hasPicture ? 52 : 0;
    const Font tf = font(17, FontWeight::bold), sf = font(15);
    const CGFloat th = measure(title, tf, inner - textX, 2).height, sh = measure(subtitle, sf, inner - textX, 2).height;
    const CGFloat textH = std::max<CGFloat>(hasPicture ? 40 : 0, th + (sh > 0 ? 4 + sh : 0));
    std::vector<std::shared_ptr<CPAlertAction>> actions;
    // The primary action goes first, then the secondary. Whichever are set share the inner width,
    // with 8 points between them: 320 points for two actions gives (320 − 8) / 2 = 156 each.
    if (alert.primaryAction()) actions.push_back(alert.primaryAction());
    if (alert.secondaryAction()) actions.push_back(alert.secondaryAction());
    const CGFloat h = kCardPadding + textH + (actions.empty() ? 0 : 16 + kActionHeight) + kCardPadding;
    const CGRect card{{r.origin.x + (r.size.width - w) / 2, r.maxY() - kInset - h}, {w, h}};
    fill("navigationAlert", card, p_.card, 14);
    const CGFloat x = card.origin.x + kCardPadding, y = card.origin.y + kCardPadding;
    if (hasPicture) image("alertImage", picture, {{x, y}, {40, 40}});
    text("alertTitle", title, tf, p_.text, x + textX, y, inner - textX, Align::leading, 2);
    text("alertSubtitle", subtitle, sf, p_.secondary, x + textX, y + th + 4, inner - textX, Align::leading, 2);
    if (actions.empty()) return;
    const CGFloat by = y + textH + 16, bw = (inner - (actions.size() - 1) * 8) / actions.size();
    for (size_t i = 0; i < actions.size(); ++i) {
      const CGRect button{{x + i * (bw + 8), by}, {bw, kActionHeight}};
      actionButton(*actions[i], button);
    }
  }

  // The layout's appearance flag, the same one the palette was built from.
  bool layoutDark() const { return out_.dark; }

  // Cancel actions use the text colour in bold, destructive actions use the destructive colour,
  // and all others use the accent.
  void actionButton(const CPAlertAction& action, CGRect button) {
    fill("alertButton", button, p_.button, 8);
    CGColor colour = p_.accent;
    Font f = font(17);
    if (action.style() == CPAlertActionStyle::Cancel) colour = p_.text, f = font(17, FontWeight::bold);
    if (action.style() == CPAlertActionStyle::Destructive) colour = p_.destructive;
    textInBand("alertActionTitle", action.title().value_or(""), f, colour, button.origin.x + 8, button.origin.y,
               button.size.height, button.size.width - 16, Align::center);
  }

  // MARK: points of interest

  void pointsOfInterest(const CPPointOfInterestTemplate& poi, CGRect r) {
    // The list panel takes 300 points or half the width, whichever is less. The map area takes the
    // rest to its right.
    const CGFloat panelW = std::min(kPanelWidth, r.size.width / 2);
    const CGRect panel{r.origin, {panelW, r.size.height}};
    const CGRect area{{r.origin.x + panelW, r.origin.y}, {r.size.width - panelW, r.size.height}};
    fill("ground", area, p_.ground);
    fill("poiPanel", panel, p_.bar);
    CGFloat y = panel.origin.y;
    if (poi.title() && !poi.title()->empty()) {
      textInBand("title", *poi.title(), font(17, FontWeight::bold), p_.text, panel.origin.x + kInset, y, kBarHeight,
                 panelW - 2 * kInset);
      y += kBarHeight;
    }
    const auto& points = poi.pointsOfInterest();
    // The list: a numbered row per point, the selected one marked.
    for (size_t i = 0; i < points.size() && y < panel.maxY(); ++i) {
      const auto& point = points[i];
      const bool selected = poi.selectedIndex() == i;
      if (selected) fill("poiSelected", {{panel.origin.x, y}, {panelW, kRowHeight}}, withAlpha(p_.accent, 0.3));
      const CGFloat badge = 24;
      fill("poiBadge", {{panel.origin.x + kInset, y + (kRowHeight - badge) / 2}, {badge, badge}},
           selected ? p_.accent : p_.pin, badge / 2);
      textInBand("poiNumber", std::to_string(i + 1), font(12, FontWeight::bold), rgb(255, 255, 255),
                 panel.origin.x + kInset, y + (kRowHeight - badge) / 2, badge, badge, Align::center);
      const CGFloat tx = panel.origin.x + kInset + badge + 10, wrap = std::max<CGFloat>(1, panel.maxX() - kInset - tx);
      const std::string title = point ? point->title().value_or("") : "", sub = point ? point->subtitle().value_or("") : "";
      const CGFloat th = measure(title, font(17), wrap).height, sh = measure(sub, font(14), wrap).height;
      const CGFloat top = y + (kRowHeight - th - (sh > 0 ? 2 + sh : 0)) / 2;
      text("poiTitle", title, font(17), p_.text, tx, top, wrap);
      text("poiSubtitle", sub, font(14), p_.secondary, tx, top + th + 2, wrap);
      y += kRowHeight;
    }
    // The pins: the points' bounding box fitted into the map with one scale, north up.
    const CGFloat margin = 40;
    // Only points with a valid placemark coordinate count towards the bounding box and get pins.
    // Without any, no pins are drawn.
    double minLat = 0, maxLat = 0, minLon = 0, maxLon = 0;
    bool any = false;
    for (auto& point : points) {
      if (!point || !point->location() || !point->location()->placemark()) continue;
      auto c = point->location()->placemark()->coordinate();
      if (!mapkit::CLLocationCoordinate2DIsValid(c)) continue;
      // The first valid point seeds all four bounds; the comma expression runs all of its
      // assignments as one statement.
      if (!any) minLat = maxLat = c.latitude, minLon = maxLon = c.longitude, any = true;
      minLat = std::min(minLat, c.latitude), maxLat = std::max(maxLat, c.latitude);
      minLon = std::min(minLon, c.longitude), maxLon = std::max(maxLon, c.longitude);
    }
    if (!any) return;
    const double spanLon = maxLon - minLon, spanLat = maxLat - minLat;
    const CGFloat roomW = std::max<CGFloat>(0, area.size.width - 2 * margin);
    const CGFloat roomH = std::max<CGFloat>(0, area.size.height - 2 * margin);
    // Degrees of longitude and latitude share one scale with no projection, chosen so that the
    // wider span fills its room. Example: spans of 0.02° longitude and 0.01° latitude in 420 × 400
    // points of room give min(21000, 40000) = 21000, so latitude takes 210 points.
    double scale = std::numeric_limits<double>::infinity();
    if (spanLon > 0) scale = std::min(scale, roomW / spanLon);
    if (spanLat > 0) scale = std::min(scale, roomH / spanLat);
    // A single point, or all points at one place, leaves both spans zero and the scale infinite.
    // That becomes 0, and every pin sits at the area's centre.
    if (!std::isfinite(scale)) scale = 0;
    const CGFloat cx = area.origin.x + area.size.width / 2, cy = area.origin.y + area.size.height / 2;
    const double midLon = (minLon + maxLon) / 2, midLat = (minLat + maxLat) / 2;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& point = points[i];
      if (!point || !point->location() || !point->location()->placemark()) continue;
      auto c = point->location()->placemark()->coordinate();
      if (!mapkit::CLLocationCoordinate2DIsValid(c)) continue;
      // Latitude is subtracted so that north points up on the screen.
      const CGFloat px = cx + (c.longitude - midLon) * scale, py = cy - (c.latitude - midLat) * scale;
      const bool selected = poi.selectedIndex() == i;
      // The selected pin is 28 points and the others 22. Each pin is the point's pin image, or a
      // round fill without one, with its number drawn over it.
      const CGFloat d = selected ? 28 : 22;
      if (point->pinImage() && point->pinImage()->CGImage()) {
        image("pin", point->pinImage(), {{px - d / 2, py - d / 2}, {d, d}});
      } else {
        fill("pin", {{px - d / 2, py - d / 2}, {d, d}}, selected ? p_.accent : p_.pin, d / 2);
      }
      textInBand("pinNumber", std::to_string(i + 1), font(12, FontWeight::bold), rgb(255, 255, 255), px - d / 2,
                 py - d / 2, d, d, Align::center);
    }
  }

  // MARK: modal cards

  // The screen under the card goes dim.
  void dim() { fill("dim", {{0, 0}, out_.size}, CGColor{0, 0, 0, 0.5}); }

  // The dim covers the whole layout, not just r, before the card is drawn centred in r. The title
  // and message are allowed three lines each, and null actions are dropped.
  void card(const std::string& title, const std::string& message, const CPAlertActions& actions, CGRect r) {
    dim();
    const CGFloat w = std::min(kCardWidth, r.size.width - 2 * kInset), inner = w - 2 * kCardPadding;
    const Font tf = font(17, FontWeight::bold), mf = font(15);
    const CGFloat th = measure(title, tf, inner, 3).height, mh = measure(message, mf, inner, 3).height;
    const CGFloat textH = th + (th > 0 && mh > 0 ? 6 : 0) + mh;
    // On a small screen the buttons shrink, down to a least height; the ones that still
    // do not fit are left out from the middle, so that the title and the last action
    // (where Cancel goes) stay on the screen.
    std::vector<const CPAlertAction*> shown;
    for (auto& action : actions)
      if (action) shown.push_back(action.get());
    // Room is the height left for buttons after an 8-point margin above and below, the card
    // padding, the texts and the 16-point gap under them.
    const CGFloat room = r.size.height - 2 * 8 - 2 * kCardPadding - textH - (textH > 0 && !shown.empty() ? 16 : 0);
    CGFloat gap = 8, actionH = kActionHeight;
    auto needed = [&](size_t n) { return n * actionH + (n > 0 ? (n - 1) * gap : 0); };
    // When the buttons do not fit, the gap shrinks to 4 and the buttons shrink, but to no less
    // than 28 points. Example: 150 points of room for 5 actions needs 252, so each becomes max(28,
    // 134 / 5) = 28. Then (150 + 4) / 32 rounds down to 4 fit, so the first three and the last are
    // kept.
    if (needed(shown.size()) > room) {
      gap = 4;
      actionH = std::max<CGFloat>(kLeastActionHeight, (room - (shown.size() - 1) * gap) / shown.size());
      // At least one button always counts as fitting. With a fit of 1, only the last action
      // remains.
      const auto fit = static_cast<size_t>(std::max<CGFloat>(1, std::floor((room + gap) / (actionH + gap))));
      if (shown.size() > fit) {
        auto last = shown.back();
        shown.resize(fit - 1);
        shown.push_back(last);
      }
    }
    const size_t n = shown.size();
    const CGFloat buttonsH = needed(n);
    // The card's height is the padding, the texts, the gap and the buttons that are kept, and the
    // card is centred vertically in r.
    const CGFloat h = kCardPadding + textH + (textH > 0 && n > 0 ? 16 : 0) + buttonsH + kCardPadding;
    const CGRect frame{{r.origin.x + (r.size.width - w) / 2, r.origin.y + (r.size.height - h) / 2}, {w, h}};
    fill("card", frame, p_.card, 14);
    const CGFloat x = frame.origin.x + kCardPadding;
    CGFloat y = frame.origin.y + kCardPadding;
    text("cardTitle", title, tf, p_.text, x, y, inner, Align::center, 3);
    text("cardMessage", message, mf, p_.secondary, x, y + th + (th > 0 && mh > 0 ? 6 : 0), inner, Align::center, 3);
    y += textH + (textH > 0 && n > 0 ? 16 : 0);
    for (auto* action : shown) {
      actionButton(*action, {{x, y}, {inner, actionH}});
      y += actionH + gap;
    }
  }

  // An alert shows its first title variant and no message. An action sheet shows its title and
  // message, and both use the same card.
  void alertCard(const CPAlertTemplate& alert, CGRect r) { card(first(alert.titleVariants()), "", alert.actions(), r); }
  void actionSheetCard(const CPActionSheetTemplate& sheet, CGRect r) {
    card(sheet.title().value_or(""), sheet.message().value_or(""), sheet.actions(), r);
  }

  // MARK: other kinds: their texts

  void searchTemplate(const CPSearchTemplate& search, CGRect r) {
    // A 52-point bar holding a 36-point field. The typed text is shown in the text colour, or
    // "Search" in the secondary colour when nothing is typed. No navigation bar or back button is
    // drawn.
    fill("navigationBar", {{r.origin.x, r.origin.y}, {r.size.width, kBarHeight + 8}}, p_.bar);
    const CGRect field{{r.origin.x + kInset, r.origin.y + 8}, {r.size.width - 2 * kInset, 36}};
    fill("searchField", field, p_.button, 10);
    const bool typed = !search.searchText().empty();
    textInBand("searchText", typed ? search.searchText() : "Search", font(17), typed ? p_.text : p_.secondary,
               field.origin.x + 12, field.origin.y, field.size.height, field.size.width - 24);
    // Results are drawn as plain list rows under the bar, until the screen's bottom is reached.
    CGFloat y = r.origin.y + kBarHeight + 8;
    for (auto& item : search.results()) {
      if (y >= r.maxY()) break;
      if (item) y += listItem(*item, r.origin.x, y, r.size.width);
    }
  }

  void information(const CPInformationTemplate& info, CGRect r) {
    // With no provider, the bar shows only the title and, above the root, the system back button.
    const CGFloat bar = navigationBar(info.title(), nullptr, r);
    const CGFloat buttonsTop = r.maxY() - kInset - kActionHeight;
    const bool twoColumns = info.layout() == CPInformationTemplateLayout::TwoColumn;
    const CGFloat columnW = (r.size.width - 2 * kInset - (twoColumns ? kInset : 0)) / (twoColumns ? 2 : 1);
    const auto& items = info.items();
    // In two columns the first half, rounded up, goes on the left. Five items put 0–2 on the left
    // and 3–4 on the right. Null items still count towards the split.
    const size_t perColumn = twoColumns ? (items.size() + 1) / 2 : items.size();
    CGFloat columnY[2] = {r.origin.y + bar + 12, r.origin.y + bar + 12};
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i]) continue;
      const size_t column = twoColumns && i >= perColumn ? 1 : 0;
      const CGFloat x = r.origin.x + kInset + column * (columnW + kInset);
      CGFloat& y = columnY[column];
      // An item whose column has already reached the buttons' top is skipped, but later items in
      // the other column are still drawn.
      if (y >= buttonsTop) continue;
      y += text("informationTitle", items[i]->title().value_or(""), font(15, FontWeight::bold), p_.secondary, x, y,
                columnW).size.height + 2;
      y += text("informationDetail", items[i]->detail().value_or(""), font(17), p_.text, x, y, columnW, Align::leading, 2)
               .size.height + 12;
    }
    const auto& actions = info.actions();
    if (actions.empty()) return;
    // Actions share the bottom row equally, with 8 points between them. Confirm gets an accent
    // fill with white text, Cancel a destructive title, and any other style the text colour.
    const CGFloat bw = (r.size.width - 2 * kInset - (actions.size() - 1) * 8) / actions.size();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (!actions[i]) continue;
      const CGRect button{{r.origin.x + kInset + i * (bw + 8), buttonsTop}, {bw, kActionHeight}};
      const auto style = actions[i]->textStyle();
      fill("informationAction", button, style == CPTextButtonStyle::Confirm ? p_.accent : p_.button, 8);
      textInBand("informationActionTitle", actions[i]->title().value_or(""), font(17),
                 style == CPTextButtonStyle::Confirm ? rgb(255, 255, 255)
                 : style == CPTextButtonStyle::Cancel ? p_.destructive
                                                      : p_.text,
                 button.origin.x + 8, button.origin.y, kActionHeight, button.size.width - 16, Align::center);
    }
  }

  void contactTemplate(const CPContactTemplate& t, CGRect r) {
    // With no contact set, nothing but the background shows.
    if (!t.contact()) return;
    const auto& contact = *t.contact();
    // A round 96-point picture is centred 32 points below the top, or a gray circle when the
    // contact has no image. The name and subtitle are centred below it.
    const CGFloat side = 96, cx = r.origin.x + r.size.width / 2;
    CGFloat y = r.origin.y + 32;
    const CGRect picture{{cx - side / 2, y}, {side, side}};
    if (contact.image() && contact.image()->CGImage())
      image("contactImage", contact.image(), picture, side / 2);
    else
      fill("contactImage", picture, p_.button, side / 2);
    y += side + 12;
    const CGFloat wrap = r.size.width - 4 * kInset;
    y += text("contactName", contact.name().value_or(""), font(22, FontWeight::bold), p_.text, r.origin.x + 2 * kInset, y,
              wrap, Align::center).size.height + 4;
    y += text("contactSubtitle", contact.subtitle().value_or(""), font(15), p_.secondary, r.origin.x + 2 * kInset, y,
              wrap, Align::center).size.height + 20;
    const auto& actions = contact.actions();
    const CGFloat cell = 100, bside = 56;
    // Actions sit in 100-point cells. The row starts half the total cell width left of the centre,
    // so three actions begin 150 points left of it.
    CGFloat x = cx - actions.size() * cell / 2;
    for (auto& action : actions) {
      if (!action) continue;
      const CGFloat opacity = action->isEnabled() ? 1 : 0.4;
      fill("contactButton", {{x + (cell - bside) / 2, y}, {bside, bside}}, withAlpha(p_.accent, opacity), bside / 2);
      text("contactButtonTitle", action->title().value_or(""), font(13), p_.text, x + 4, y + bside + 6, cell - 8,
           Align::center);
      x += cell;
    }
  }

  void voiceControl(const CPVoiceControlTemplate& voice, CGRect r) {
    fill("background", r, p_.background);
    std::shared_ptr<CPVoiceControlState> active;
    // The active state is the last one with an identifier equal to the template's active
    // identifier. With no match, only the background is drawn.
    for (auto& state : voice.voiceControlStates())
      if (state && state->identifier() && state->identifier() == voice.activeStateIdentifier()) active = state;
    if (!active) return;
    const CGFloat side = 96, cx = r.origin.x + r.size.width / 2;
    const std::string title = first(active->titleVariants());
    const CGFloat wrap = r.size.width - 4 * kInset;
    const CGFloat th = measure(title, font(22, FontWeight::bold), wrap, 2).height;
    const bool picture = active->image() && active->image()->CGImage();
    // The picture and title are centred together vertically. The picture adds 96 points plus a
    // 16-point gap above the title.
    const CGFloat h = (picture ? side + 16 : 0) + th;
    CGFloat y = r.origin.y + (r.size.height - h) / 2;
    if (picture) {
      image("voiceImage", active->image(), {{cx - side / 2, y}, {side, side}});
      y += side + 16;
    }
    text("voiceTitle", title, font(22, FontWeight::bold), p_.text, r.origin.x + 2 * kInset, y, wrap, Align::center, 2);
  }

  // layoutCarScreen sets this from the stack depth before drawing, and navigationBar reads it. A
  // tab bar clears it for its tab, and it stays cleared for anything drawn after it in the same
  // layout.
  bool showsBackButton = false;

 private:
  // The layout being filled. Elements are only ever appended to it.
  CarScreenLayout& out_;
  swiftui::TextMeasurer& measurer_;
  const CPWindow& window_;
  Palette p_;
};

// Replays one element into the context, skipping any that cannot be drawn: empty frames, polygons
// with fewer than three points, missing bitmaps and empty texts.
void drawElement(const Element& e, coregraphics::CGContext& context) {
  cairo_t* cr = context.cairoContext();
  switch (e.kind) {
    case Element::Kind::Fill:
      if (e.frame.isEmpty()) return;
      context.setFillColor(e.color);
      if (e.cornerRadius > 0)
        context.addRoundedRect(e.frame, e.cornerRadius);
      else
        context.addRect(e.frame);
      context.fillPath();
      return;
    case Element::Kind::Polygon:
      if (e.points.size() < 3) return;
      // Polygons are drawn through cairo directly. The save and restore keep their path and source
      // colour from reaching the elements painted after them.
      cairo_save(cr);
      cairo_new_path(cr);
      cairo_move_to(cr, e.points[0].x, e.points[0].y);
      for (size_t i = 1; i < e.points.size(); ++i) cairo_line_to(cr, e.points[i].x, e.points[i].y);
      cairo_close_path(cr);
      cairo_set_source_rgba(cr, e.color.red, e.color.green, e.color.blue, e.color.alpha);
      cairo_fill(cr);
      cairo_restore(cr);
      return;
    case Element::Kind::Image: {
      if (!e.image || !e.image->CGImage() || e.frame.isEmpty()) return;
      context.saveGState();
      // The rounded clip is set inside the saved state, so it ends with this image.
      if (e.cornerRadius > 0) {
        context.addRoundedRect(e.frame, e.cornerRadius);
        context.clip();
      }
      // A template image paints the tint through the image's shape, with its opacity folded into
      // the tint's alpha.
      if (e.asTemplate) {
        context.setFillColor(withAlpha(e.color, e.opacity));
        context.fillRectMaskedByImage(e.frame, *e.image->CGImage());
      } else if (e.opacity < 1) {
        cairo_push_group(cr);
        context.drawImage(e.frame, *e.image->CGImage());
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, std::clamp<CGFloat>(e.opacity, 0, 1));
      } else {
        context.drawImage(e.frame, *e.image->CGImage());
      }
      context.restoreGState();
      return;
    }
    case Element::Kind::Text:
      if (e.text.empty()) return;
      // The box starts at the element's left edge and spans the full wrap width, so lines break at
      // the same width the text was measured with.
      swiftui::drawText(cr, e.text, e.font, CGRect{e.frame.origin, {e.wrapWidth, e.frame.size.height}}, e.lineLimit,
                        e.color);
      return;
  }
}

}  // namespace

// Returns pointers into the layout's elements in paint order. They stay valid only while the
// element list is not changed.
std::vector<const CarScreenElement*> CarScreenLayout::all(const std::string& role) const {
  std::vector<const CarScreenElement*> found;
  for (auto& e : elements)
    if (e.role == role) found.push_back(&e);
  return found;
}

// Returns the nth element with the role, counting from 0; the count drops only on matching roles.
// find("tile", 2) gives the third tile, and a role with fewer matches gives null.
const CarScreenElement* CarScreenLayout::find(const std::string& role, size_t n) const {
  for (auto& e : elements)
    if (e.role == role && n-- == 0) return &e;
  return nullptr;
}

// Only text elements count, so a role shared with fills or images yields just its texts.
std::vector<std::string> CarScreenLayout::texts(const std::string& role) const {
  std::vector<std::string> found;
  for (auto& e : elements)
    if (e.role == role && e.kind == CarScreenElement::Kind::Text) found.push_back(e.text);
  return found;
}

CarScreenLayout layoutCarScreen(const CPInterfaceController& controller, const CPWindow& window,
                                swiftui::TextMeasurer& measurer) {
  CarScreenLayout layout;
  // Sizes are in points from the window's bounds. The scale comes from its screen and is used only
  // when painting.
  layout.size = window.bounds().size;
  layout.scale = window.screen().scale();
  // Any appearance other than Light, including an unspecified one, lays out in dark colours.
  layout.dark = controller.carTraitCollection().userInterfaceStyle != uikit::UIUserInterfaceStyle::Light;
  Builder builder(layout, measurer, window);
  const CGRect screen{{0, 0}, layout.size};
  builder.fill("background", screen, builder.palette().background);
  // The top template fills the screen first. A presented template is then drawn over it, and
  // alerts and sheets dim everything beneath them.
  auto top = controller.topTemplate();
  auto presented = controller.presentedTemplate();
  auto visible = presented ? presented : top;
  // Names the class of the presented template if there is one, else the top template, and is empty
  // when the car shows nothing.
  layout.templateClass = visible ? visible->className() : "";
  // A back button is offered only when the stack holds more than one template.
  builder.showsBackButton = controller.templates().size() > 1;
  builder.templateIn(top, screen);
  if (presented) builder.templateIn(presented, screen);
  return layout;
}

coregraphics::CGImageRef renderCarScreen(const CarScreenLayout& layout) {
  // Pixel sizes are points times scale, rounded up: 800 × 480 points at scale 2 gives 1600 × 960.
  const double w = std::ceil(layout.size.width * layout.scale), h = std::ceil(layout.size.height * layout.scale);
  // The negated comparisons also reject NaN sizes. Sizes below one pixel or above the bitmap limit
  // give null without making a context.
  if (!(w >= 1) || !(h >= 1) || w > coregraphics::kCGBitmapMaxSide || h > coregraphics::kCGBitmapMaxSide) return nullptr;
  auto context = coregraphics::CGContext::createBitmap(static_cast<size_t>(w), static_cast<size_t>(h), layout.scale, true);
  if (!context) return nullptr;
  // Elements are painted in list order, so later ones cover earlier ones.
  for (auto& e : layout.elements) drawElement(e, *context);
  return context->makeImage();
}

CarScreenImage drawCarScreen(const CPInterfaceController& controller, const CPWindow& window,
                             swiftui::TextMeasurer& measurer) {
  CarScreenImage out;
  auto layout = layoutCarScreen(controller, window, measurer);
  auto pixels = renderCarScreen(layout);
  // The size test is repeated here only to choose which failure text to give.
  if (!pixels) {
    const double w = std::ceil(layout.size.width * layout.scale), h = std::ceil(layout.size.height * layout.scale);
    char why[160];
    if (!(w >= 1) || !(h >= 1))
      std::snprintf(why, sizeof why, "the car window has no size to draw");
    else
      std::snprintf(why, sizeof why, "the car screen would be %.0f x %.0f pixels, more than a bitmap may hold", w, h);
    out.failure = why;
    return out;
  }
  // Encoding failure gives its own text. On success, the size reported is the bitmap's actual
  // pixel size.
  auto png = uikit::codec::encodePNG(*pixels);
  if (!png) {
    out.failure = "the car screen could not be encoded";
    return out;
  }
  out.width = static_cast<int>(pixels->width());
  out.height = static_cast<int>(pixels->height());
  out.png = std::move(*png);
  return out;
}

// Makes a Pango measurer for this one call and lays out and draws with it.
CarScreenImage drawCarScreen(const CPInterfaceController& controller, const CPWindow& window) {
  swiftui::PangoTextMeasurer measurer;
  return drawCarScreen(controller, window, measurer);
}

}  // namespace carplay
