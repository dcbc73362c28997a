#pragma once
// The car screen's image assets, drawn rather than shipped: the list placeholder and
// the icons the CarPlay bridge names. Each is drawn for the light and the dark style,
// so that it shows on the car's light or dark background.
#include <string>
#include <vector>

#include "platform/coregraphics/CGColor.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/coregraphics/CGImage.h"
#include "platform/uikit/UITraitCollection.h"

namespace carplay_assets {

struct AssetArt {
  const char* name;
  coregraphics::CGFloat side;  // square, in points
  bool hasBackground;          // the placeholder fills its square; icons are glyphs on transparency
};

// Every asset, in the order they are written.
const std::vector<AssetArt>& allAssets();

// The glyph's colour, and the square's when the asset has one, in a style (unspecified is light).
coregraphics::CGColor glyphColor(const AssetArt& asset, uikit::UIUserInterfaceStyle style);
coregraphics::CGColor backgroundColor(uikit::UIUserInterfaceStyle style);

// The asset at that scale (pixels per point); null for a scale that is not positive.
coregraphics::CGImageRef drawAsset(const AssetArt& asset, uikit::UIUserInterfaceStyle style,
                                   coregraphics::CGFloat scale);

// Writes "<name>[~dark]@<s>x.png" for every asset, style and scale into the folder;
// false with a message on the first failure.
bool writeAssets(const std::string& folder, const std::vector<int>& scales, std::string& message);

}  // namespace carplay_assets
