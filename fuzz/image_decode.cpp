// Image bytes from outside (artwork, widget pictures) through the PNG, JPEG and
// WebP decoders with a pixel cap, and the colour extraction on what decodes.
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
  return 0;
}
