/*
 * Builds the view tree for one entry in one family. familyBody stacks the background colour, an
 * upper band with the first item's artwork and header, a lower band with either the first item's
 * texts (small) or tile rows (medium, large), and a corner logo; the circular accessory shows only
 * the logo. Each item finds its picture through its index into entry.images, over a grey
 * placeholder. The bands' darkening overlays depend on the entry's luminance and appear only when
 * the entry has images.
 */
#include "QuorviWidgetExtension/QuorviWidgetEntryView.h"

#include <cmath>

#include "QuorviWidgetExtension/WidgetGeometry.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

using namespace swiftui;
using widgetkit::WidgetFamily;

namespace {

constexpr CGFloat kBaseSize = 12;

std::optional<std::string> deepLink(const Item& item) {
  // A deep link that does not parse opens nothing of its own.
  if (!foundation::NSURL::URLWithString(item.deeplink)) return std::nullopt;
  return item.deeplink;
}

View logo() { return Image(uikit::UIImage::imageNamed("LogoWhite")).resizable().aspectRatio(ContentMode::fit); }

// Sizes are multiples of the 12-point base: a factor of 1.3 gives 15.6 points.
View styledText(const std::string& text, CGFloat factor, FontWeight weight, Color color, int lines) {
  return Text(text).font(widgetBaseFont().withSize(kBaseSize * factor).withWeight(weight)).foregroundColor(color).lineLimit(lines);
}

View title(const std::string& text, CGFloat factor, int lines) {
  return styledText(text, factor, FontWeight::bold, white(), lines);
}
View subtitle(const std::string& text, CGFloat factor, int lines) {
  return styledText(text, factor, FontWeight::medium, white(0.6), lines);
}

// The artwork clipping: a rounded square, then a circle for artists.
View clipped(View view, CGFloat radius, bool isArtist) {
  // Non-artists get a plain rectangle as the second clip, which leaves the rounded square as it
  // is.
  return view.clipShape(Shape{ShapeKind::roundedRectangle, radius})
      .clipShape(Shape{isArtist ? ShapeKind::circle : ShapeKind::rectangle});
}

// A grey square is always the bottom layer, so an item without a picture still shows its place;
// finish is applied to each layer separately.
View artworkLayers(const Item& item, const SimpleEntry& entry, CGFloat side, CGFloat radius,
                   const std::function<View(View)>& finish) {
  std::vector<View> layers{finish(clipped(Rectangle().frame(side, side).foregroundColor(white(0.2)), radius, item.isArtist))};
  if (auto picture = pictureOf(item, entry))
    layers.push_back(finish(clipped(Image(picture).resizable().aspectRatio(ContentMode::fill).frame(side, side), radius,
                                    item.isArtist)));
  return ZStack(Alignment::center(), layers);
}

View tile(const Item& item, const SimpleEntry& entry, CGFloat side) {
  auto padded = [](View v) { return v.padding({0, 6, 0, 6}); };
  // Tiles use a corner radius of 9; a deep link that fails to parse gives a link with no
  // destination.
  return Link(deepLink(item), artworkLayers(item, entry, side, 9, padded));
}

View overlay(const SimpleEntry& entry, CGFloat k, CGFloat width, CGFloat height) {
  if (entry.images.empty()) return EmptyView();
  // Opacity is (1 - luminance) * k + k: at the default luminance 0.1 and k 0.26 that is 0.494, so
  // darker backgrounds get darker overlays.
  return Rectangle().foregroundColor(black((1 - entry.luminance) * k + k)).frame(width, height);
}

// Where the bands' overlays meet: on the screen's pixel nearest the bands' edge. Two
// translucent edges sharing one row of pixels would each cover part of it and let the
// background through, a line lighter than either band.
CGFloat overlayEdge(CGFloat topHeight) {
  const CGFloat scale = uikit::UIScreen::mainScreen().scale();
  // A scale that is zero, negative or NaN leaves the height unrounded.
  if (!(scale > 0)) return topHeight;
  // At scale 3, a height of 100.4 becomes 301 / 3, about 100.33.
  return std::round(topHeight * scale) / scale;
}

View header(const SimpleEntry& entry, WidgetFamily family) {
  // The small family shows its texts in the lower band instead, so its header is empty.
  if (family == WidgetFamily::systemSmall) return HStack(VerticalAlignment::center, 0, {});
  const bool large = family == WidgetFamily::systemLarge;
  // Assumes entry.items holds at least one item.
  const Item& first = entry.items.front();
  View content;
  // A first item without a name shows the open-app text in its place.
  if (first.name.empty()) {
    content = title(entry.texts.widgetOpenApp, large ? 1.3 : 1.0, large ? 2 : 1);
  } else {
    std::vector<View> lines{title(first.name, large ? 1.3 : 1.0, large ? 2 : 1)};
    if (auto sub = subtitleOf(first)) lines.push_back(subtitle(*sub, large ? 1.1 : 0.85, large ? 2 : 1));
    content = VStack(HorizontalAlignment::leading, large ? 7 : 1.75, lines);
  }
  return HStack(VerticalAlignment::center, 0, {content}).padding({0, large ? 16.0 : 8.0, 0, large ? 0.0 : 28.0});
}

View smallLower(const SimpleEntry& entry, CGFloat width, CGFloat gridHeight) {
  const Item& first = entry.items.front();
  if (first.name.empty())
    return styledText(entry.texts.widgetOpenApp, 1.1, FontWeight::bold, white(), 2)
        .maxFrame(width - 32, infinity, Alignment::leading());
  std::vector<View> lines{title(first.name, 1.0, 1)};
  if (auto sub = subtitleOf(first)) lines.push_back(subtitle(*sub, 0.85, 2));
  return VStack(HorizontalAlignment::leading, 5, lines)
      .frame(width - 32, gridHeight, Alignment::leading())
      .padding({8, 16, 16, 16});
}

// Row one holds items 1 to 4, and row two holds items 5 to 8 only in the large family; item 0 is
// the artwork, and items past 8 are never drawn.
View tileRows(const SimpleEntry& entry, WidgetFamily family, CGFloat side) {
  const bool large = family == WidgetFamily::systemLarge;
  const size_t n = entry.items.size();
  std::vector<View> first, second;
  for (size_t i = 1; i < std::min<size_t>(n, 5); ++i) first.push_back(tile(entry.items[i], entry, side));
  if (large)
    for (size_t i = 5; i < std::min<size_t>(n, 9); ++i) second.push_back(tile(entry.items[i], entry, side));
  return VStack(HorizontalAlignment::center, 0,
                {HStack(VerticalAlignment::center, 0, first).padding({0, 0, large ? 6.0 : 0.0, 0}),
                 HStack(VerticalAlignment::center, 0, second).padding({large ? 6.0 : 0.0, 0, 0, 0})});
}

}  // namespace

Font widgetBaseFont() { return Font{"Satoshi Variable", kBaseSize, FontWeight::bold}; }

std::optional<std::string> subtitleOf(const Item& item) {
  // The description wins over the artist name when both are set.
  if (item.description) return item.description;
  if (item.artistName) return item.artistName;
  return std::nullopt;
}

std::shared_ptr<uikit::UIImage> pictureOf(const Item& item, const SimpleEntry& entry) {
  // A missing, negative or out-of-range index gives no picture, so only the placeholder is drawn.
  if (!item.index || *item.index < 0 || static_cast<size_t>(*item.index) >= entry.images.size()) return nullptr;
  return entry.images[static_cast<size_t>(*item.index)];
}

View QuorviWidgetEntryView::body(coregraphics::CGSize size) const {
  View content = familyBody(size);
  // From iOS 17 every family declares the widget's container background: an empty view.
  if (foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({17, 0, 0}))
    content = content.containerBackground(EmptyView(), Alignment::center());
  return content;
}

View QuorviWidgetEntryView::familyBody(coregraphics::CGSize size) const {
  const CGFloat W = size.width, H = size.height;
  const Item& first = entry.items.front();
  const WidgetGeometry g = computeGeometry(family, W, H, first);
  // The circular accessory ignores the entry's items and colour apart from the geometry it passes
  // through.
  if (family == WidgetFamily::accessoryCircular) {
    return HStack(VerticalAlignment::center, 0, {Spacer(), logo()})
        .frame(g.logoSide, g.logoSide)
        .padding(EdgeInsets::all(g.logoPadding));
  }
  const bool small = family == WidgetFamily::systemSmall;
  const bool large = family == WidgetFamily::systemLarge;

  // The upper overlay is edge tall from the top and the lower one is H - edge tall from the
  // bottom, so the two meet on one pixel boundary and cover the whole height.
  const CGFloat edge = overlayEdge(g.topHeight);
  View artwork = artworkLayers(first, entry, g.artworkSide, g.cornerRadius, [](View v) { return v; })
                     .frame(g.artworkSide, g.artworkSide);
  View upper = HStack(VerticalAlignment::center, 0, {artwork, header(entry, family)})
                   .padding({16, 16, large ? 16.0 : 8.0, 16})
                   .frame(W, g.topHeight, Alignment::leading())
                   .background(overlay(entry, 0.26, W, edge), {HorizontalAlignment::center, VerticalAlignment::top})
                   .widgetURL(deepLink(first));
  View lowerContent = small ? smallLower(entry, W, g.gridHeight) : tileRows(entry, family, g.tileSide);
  View lower = HStack(VerticalAlignment::center, 0, {lowerContent})
                   .padding({large ? 16.0 : 8.0, 0, 16, 0})
                   .frame(W, g.gridHeight)
                   .background(overlay(entry, small ? 0.26 : 0.3, W, H - edge),
                               {HorizontalAlignment::center, VerticalAlignment::bottom});
  // A logo up to 20 points wide sits in the top corner, inset 16 points.
  View cornerLogo =
      HStack(VerticalAlignment::top, 0,
             {Spacer(), VStack(HorizontalAlignment::center, 0, {logo(), Spacer()}).maxFrame(20, infinity)})
          .frame(W - 32, H - 32)
          .padding(EdgeInsets::all(16));
  // Drawn back to front: the background colour, then the two bands, with the logo on top.
  return ZStack(Alignment::center(),
                {Rectangle().foregroundColor(entry.bgColor).frame(W, H),
                 VStack(HorizontalAlignment::center, 0, {upper, lower}), cornerLogo});
}
