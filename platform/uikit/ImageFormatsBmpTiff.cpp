// BMP through stb_image and TIFF through libtiff, both as premultiplied BGRA.
// Neither library writes anything: stb_image keeps its reason, libtiff's messages
// come to handlers of each file's own.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <tiffio.h>

#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS (1 << 24)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/ImageCodecInternal.h"
#include "platform/uikit/UIImage.h"

namespace uikit::codec::internal {

using coregraphics::CGImage;
using coregraphics::CGImagePixelFormat;
using coregraphics::CGImageRef;
using Bytes = coregraphics::CGDataProvider::Bytes;

namespace {

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// stb_image reads zeros past the end of the data; an uncompressed BMP whose rows are not
// all there is damaged, not a picture with a black end.
bool bmpRowsPresent(const std::uint8_t* bytes, std::size_t length, std::size_t width, std::size_t height) {
  if (length < 30) return false;
  const std::uint32_t info = le32(bytes + 14);
  const std::uint64_t offset = le32(bytes + 10);
  std::uint32_t bits = 0, compression = 0;
  if (info == 12) {
    bits = le16(bytes + 24);
  } else {
    if (length < 34) return false;
    bits = le16(bytes + 28);
    compression = le32(bytes + 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // run lengths: stb refuses them
  const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
  return offset + stride * height <= length;
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// ---- TIFF -----------------------------------------------------------------

struct TiffSource {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t offset = 0;
  std::string message;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t wanted) {
  auto* source = static_cast<TiffSource*>(handle);
  if (wanted <= 0 || source->offset >= source->length) return 0;
  const std::size_t count = std::min<std::size_t>(std::size_t(wanted), source->length - source->offset);
  std::memcpy(out, source->bytes + source->offset, count);
  source->offset += count;
  return tmsize_t(count);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = whence == SEEK_CUR ? source->offset : whence == SEEK_END ? source->length : 0;
  std::uint64_t target = 0;
  if (__builtin_add_overflow(base, std::uint64_t(offset), &target)) return toff_t(-1);
  // Past the end reads nothing, as a file does.
  source->offset = std::size_t(std::min<std::uint64_t>(target, source->length));
  return toff_t(target);
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->length; }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffMessage(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* source = static_cast<TiffSource*>(user);
  if (source && source->message.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    source->message = text;
  }
  return 1;  // handled: nothing reaches the process-wide handlers
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

CGImageRef decodeBMP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                     foundation::ErrorOut error) {
  if (length > std::size_t(INT32_MAX)) return fail(error, UIImageErrorTooLarge, "BMP: too many bytes");
  int width = 0, height = 0, channels = 0;
  // The header first: nothing is allocated for a picture over the cap.
  if (!stbi_info_from_memory(bytes, int(length), &width, &height, &channels))
    return fail(error, UIImageErrorCorrupt, std::string("BMP: ") + stbi_failure_reason());
  // A picture stored top down gives its height negative.
  const std::size_t w = std::size_t(std::max(width, 0)), h = std::size_t(std::abs(std::max(height, -INT32_MAX)));
  if (!withinCap(w, h, maxPixels)) return fail(error, UIImageErrorTooLarge, tooLarge(w, h));
  if (!bmpRowsPresent(bytes, length, w, h)) return fail(error, UIImageErrorCorrupt, "BMP: the pixels are cut short");
  std::unique_ptr<stbi_uc, StbFree> rgba(stbi_load_from_memory(bytes, int(length), &width, &height, &channels, 4));
  if (!rgba) return fail(error, UIImageErrorCorrupt, std::string("BMP: ") + stbi_failure_reason());
  if (std::size_t(width) != w || std::size_t(height) != h) return fail(error, UIImageErrorCorrupt, "BMP: damaged header");
  auto pixels = std::make_shared<Bytes>();
  try {
    pixels->resize(w * h * 4);
  } catch (const std::bad_alloc&) {
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  const stbi_uc* in = rgba.get();
  std::uint8_t* out = pixels->data();
  for (std::size_t i = 0; i < w * h; ++i, in += 4, out += 4) {
    const std::uint8_t a = in[3];
    out[0] = coregraphics::premultiply(in[2], a);
    out[1] = coregraphics::premultiply(in[1], a);
    out[2] = coregraphics::premultiply(in[0], a);
    out[3] = a;
  }
  return CGImage::create(w, h, w * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
}

CGImageRef decodeTIFF(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                      foundation::ErrorOut error) {
  // Messages libtiff sends without a file go nowhere either.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffSource source{bytes, length, 0, {}};
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(error, UIImageErrorTooLarge, "out of memory for the decoder");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffMessage, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarning, &source);
  // No single buffer of the library's own beyond what the cap allows the picture.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(std::min<std::size_t>(maxPixels, SIZE_MAX / 8) * 4 + 65536));
  // "m": read through the callbacks, never mapped; the first page is the current one.
  std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpenExt("image", "rm", &source, tiffRead, tiffWrite, tiffSeek,
                                                          tiffClose, tiffSize, tiffMap, tiffUnmap, options.get()));
  if (!tiff) return fail(error, UIImageErrorCorrupt, "TIFF: " + (source.message.empty() ? "unreadable header" : source.message));
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return fail(error, UIImageErrorCorrupt, "TIFF: no picture");
  if (!withinCap(width, height, maxPixels)) return fail(error, UIImageErrorTooLarge, tooLarge(width, height));
  char reason[1024] = {0};
  if (!TIFFRGBAImageOK(tiff.get(), reason)) return fail(error, UIImageErrorCorrupt, std::string("TIFF: ") + reason);
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, tiff.get(), 0, reason))
    return fail(error, UIImageErrorCorrupt, std::string("TIFF: ") + reason);
  // The rows as stored, top first: the orientation is turned below, for every value.
  const int orientation = image.orientation >= 1 && image.orientation <= 8 ? image.orientation : 1;
  image.req_orientation = image.orientation;
  auto pixels = std::make_shared<Bytes>();
  try {
    pixels->resize(std::size_t(width) * height * 4);
  } catch (const std::bad_alloc&) {
    TIFFRGBAImageEnd(&image);
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  const int ok = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(pixels->data()), width, height);
  TIFFRGBAImageEnd(&image);
  if (!ok) return fail(error, UIImageErrorCorrupt, "TIFF: " + (source.message.empty() ? "damaged data" : source.message));
  // R, G, B, A premultiplied, as libtiff gives every layout; B and R change places.
  for (std::size_t i = 0; i < pixels->size(); i += 4) std::swap((*pixels)[i], (*pixels)[i + 2]);
  CGImageRef stored = CGImage::create(width, height, std::size_t(width) * 4, CGImagePixelFormat::BGRAPremultiplied,
                                      std::move(pixels));
  CGImageRef upright = orientImage(stored, orientation);
  if (!upright) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return upright;
}

}  // namespace uikit::codec::internal
