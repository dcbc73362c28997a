// Image bytes from outside (artwork, widget pictures) through the decoders (whole,
// reduced, and row by row into the colours' working copy) with a pixel cap, and the
// colour extraction on what decodes.
#include "app/UIImageColors.h"
#include "fuzz/FuzzSupport.h"
#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/UIImage.h"

using namespace quorvi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home();
  // Small enough that a run stays fast, large enough for real pictures.
  constexpr std::size_t kMaxPixels = 1 << 20;
  std::optional<foundation::NSError> error;
  auto bitmap = uikit::codec::decode(data, size, kMaxPixels, &error);
  require((bitmap != nullptr) != error.has_value(), "a decode gives a bitmap or an error");
  if (!bitmap) return 0;
  require(bitmap->width() * bitmap->height() <= kMaxPixels, "the pixel cap holds");

  auto image = uikit::UIImage::imageWithData(foundation::NSData(data, data + size), {1, kMaxPixels});
  require(image != nullptr, "what decodes once decodes again");
  for (auto quality : {UIImageColorsQuality::lowest, UIImageColorsQuality::high})
    if (auto colors = getColors(*image, quality))
      for (const auto& hex : {colors->backgroundHex, colors->primaryHex, colors->secondaryHex, colors->detailHex})
        require(hex.size() == 7 && hex[0] == '#', "colours are #RRGGBB");

  // Fed row by row, the same picture gives the same colours.
  const auto whole = getColors(*image, UIImageColorsQuality::lowest);
  const auto rows = getColorsOfImageData(data, size, UIImageColorsQuality::lowest, kMaxPixels);
  require(bool(whole) == bool(rows) && (!whole || whole->backgroundHex == rows->backgroundHex),
          "row by row the colours are the whole picture's");

  uikit::UIImageThumbnailOptions options;
  options.size.fillSide = 32;
  options.maxSourcePixels = options.maxWholeDecodePixels = kMaxPixels;
  if (auto reduced = uikit::UIImage::thumbnailWithData(foundation::NSData(data, data + size), options))
    require(reduced->CGImage()->width() <= bitmap->width() && reduced->CGImage()->height() <= bitmap->height(),
            "a reduced picture is never larger");
  return 0;
}
