#include "app/RNDominantColor.h"

#include "app/UIImageColors.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSLog.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNDominantColor, "", false);

namespace {
// Downloads are bounded so that one bad URL cannot hold the module queue or the memory.
foundation::NSDataReadingLimits imageReadingLimits() {
  foundation::NSDataReadingLimits limits;
  limits.timeoutIntervalForRequest = 15;
  limits.timeoutIntervalForResource = 60;
  limits.maximumLength = 32 * 1024 * 1024;
  return limits;
}
constexpr std::size_t kMaxImagePixels = 40'000'000;
// A progressive JPEG's coefficients: what a whole decode of the largest picture takes.
constexpr std::size_t kMaxCoefficientBytes = kMaxImagePixels * 4;
}  // namespace

RNDominantColor::RNDominantColor() {
  exportMethod("getColorFromURL", [](const runtime::Value& args, const std::vector<runtime::Callback>& callbacks) {
    if (callbacks.empty()) return;
    const runtime::Callback& success = callbacks.front();
    const runtime::Value none = runtime::Value::array({"#00000000", "#00000000", "#00000000", "#00000000", "#00000000"});
    // Every call answers: a URL that does not parse or a read that fails answers as
    // bytes that are not an image do, so the bundle never waits for ever.
    const runtime::Value& text = runtime::argument(args, 0);
    auto url = text.is_string() ? foundation::NSURL::URLWithString(text.get<std::string>()) : std::nullopt;
    if (!url) {
      foundation::NSLog("[RNDominantColor] not a URL");
      return success(none);
    }
    std::optional<foundation::NSError> error;
    auto data = foundation::dataWithContentsOfURL(*url, imageReadingLimits(), &error);
    if (!data) {
      foundation::NSLog("[RNDominantColor] could not read the image: " +
                        (error ? error->localizedDescription() : std::string("unknown error")));
      return success(none);
    }
    // The working copy comes from the picture's rows as they decode: the whole picture is
    // never held, so a picture too wide for a drawing surface has its colours too.
    auto colors = getColorsOfImageData(data->data(), data->size(), UIImageColorsQuality::high, kMaxImagePixels,
                                       kMaxCoefficientBytes);
    if (!colors) {
      foundation::NSLog("[RNDominantColor] the downloaded data is not an image with colours");
      return success(none);
    }
    success(runtime::Value::array({colors->primaryHex, colors->secondaryHex, colors->backgroundHex, colors->detailHex}));
  });
}
