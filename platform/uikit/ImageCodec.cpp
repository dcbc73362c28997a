#include "platform/uikit/ImageCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "platform/uikit/UIImage.h"

namespace uikit::codec {

using coregraphics::CGImage;
using coregraphics::CGImagePixelFormat;
using coregraphics::CGImageRef;
using foundation::NSError;
using Bytes = coregraphics::CGDataProvider::Bytes;

namespace {

// A progressive JPEG may carry any number of scans, each a full pass over the
// coefficients; real files have a dozen at most.
constexpr int kMaxJpegScans = 500;

CGImageRef fail(foundation::ErrorOut error, UIImageErrorCode code, const std::string& description) {
  foundation::setError(error, NSError::make(UIImageErrorDomain, code, description));
  return nullptr;
}

bool withinCap(std::size_t width, std::size_t height, std::size_t maxPixels) {
  std::size_t pixels = 0;
  return width > 0 && height > 0 && !__builtin_mul_overflow(width, height, &pixels) && pixels <= maxPixels;
}

std::string tooLarge(std::size_t width, std::size_t height) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is over the decoding limit";
}

// Bytes B, G, R, A with straight alpha, premultiplied in place.
void premultiplyRows(Bytes& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const std::uint8_t a = pixels[i + 3];
    if (a == 255) continue;
    pixels[i] = coregraphics::premultiply(pixels[i], a);
    pixels[i + 1] = coregraphics::premultiply(pixels[i + 1], a);
    pixels[i + 2] = coregraphics::premultiply(pixels[i + 2], a);
  }
}

// ---- JPEG -----------------------------------------------------------------
// libjpeg reports errors by longjmp; everything it touches lives in these
// structs, outside the frame that calls setjmp, so nothing is left indeterminate.

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings are damaged data (a premature end, a corrupt segment): they fail the decode
// rather than give a picture padded with grey. Trace messages are dropped.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) jpegErrorExit(cinfo);
}

void jpegOutputMessage(j_common_ptr) {}


void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(manager->jump, 1);
  }
}

struct JpegDecode {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::size_t maxPixels = 0;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  Bytes* pixels = nullptr;
  std::size_t width = 0, height = 0;
  bool tooLarge = false;
  bool outOfMemory = false;
};

void cmykToBgra(std::uint8_t* row, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Stored inverted (as Adobe writes it): each value is already 255 minus the ink.
    row[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    row[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    row[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    row[3] = 255;
  }
}

// True on success; on false, `state.error.message` (or a flag) says why.
bool runJpegDecode(JpegDecode& state) {
  jpeg_decompress_struct& cinfo = state.cinfo;
  cinfo.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpegErrorExit;
  state.error.base.emit_message = jpegEmitMessage;
  state.error.base.output_message = jpegOutputMessage;
  if (setjmp(state.error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  state.progress.progress_monitor = jpegProgress;
  cinfo.progress = &state.progress;
  jpeg_mem_src(&cinfo, state.bytes, static_cast<unsigned long>(state.length));
  jpeg_read_header(&cinfo, TRUE);
  state.width = cinfo.image_width;
  state.height = cinfo.image_height;
  if (!withinCap(state.width, state.height, state.maxPixels)) {
    state.tooLarge = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  try {
    state.pixels->assign(state.width * state.height * 4, 0);
  } catch (const std::bad_alloc&) {
    state.outOfMemory = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4 || cinfo.output_width != state.width || cinfo.output_height != state.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = state.width * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = state.pixels->data() + std::size_t(cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (cmyk) cmykToBgra(row, state.width, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

CGImageRef decodeJPEG(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                      foundation::ErrorOut error) {
  auto pixels = std::make_shared<Bytes>();
  auto state = std::make_unique<JpegDecode>();
  state->bytes = bytes;
  state->length = length;
  state->maxPixels = maxPixels;
  state->pixels = pixels.get();
  if (!runJpegDecode(*state)) {
    if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->width, state->height));
    if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
    return fail(error, UIImageErrorCorrupt, std::string("JPEG: ") + state->error.message);
  }
  return CGImage::create(state->width, state->height, state->width * 4, CGImagePixelFormat::BGRAPremultiplied,
                         std::move(pixels));
}

// ---- PNG ------------------------------------------------------------------

CGImageRef decodePNG(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                     foundation::ErrorOut error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, length)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(error, UIImageErrorCorrupt, "PNG: " + message);
  }
  const std::size_t width = image.width, height = image.height;
  if (!withinCap(width, height, maxPixels)) {
    png_image_free(&image);
    return fail(error, UIImageErrorTooLarge, tooLarge(width, height));
  }
  image.format = PNG_FORMAT_BGRA;
  auto pixels = std::make_shared<Bytes>();
  try {
    pixels->assign(width * height * 4, 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  if (!png_image_finish_read(&image, nullptr, pixels->data(), static_cast<png_int_32>(width * 4), nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(error, UIImageErrorCorrupt, "PNG: " + message);
  }
  png_image_free(&image);
  premultiplyRows(*pixels);
  return CGImage::create(width, height, width * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
}

// ---- WebP -----------------------------------------------------------------

CGImageRef decodeWebP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                      foundation::ErrorOut error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(error, UIImageErrorCorrupt, "WebP: decoder version mismatch");
  if (WebPGetFeatures(bytes, length, &config.input) != VP8_STATUS_OK)
    return fail(error, UIImageErrorCorrupt, "WebP: unreadable header");
  if (config.input.has_animation) return fail(error, UIImageErrorUnknownFormat, "WebP: animations are not supported");
  if (config.input.width <= 0 || config.input.height <= 0)
    return fail(error, UIImageErrorCorrupt, "WebP: no picture");
  const std::size_t width = static_cast<std::size_t>(config.input.width);
  const std::size_t height = static_cast<std::size_t>(config.input.height);
  if (!withinCap(width, height, maxPixels)) return fail(error, UIImageErrorTooLarge, tooLarge(width, height));
  auto pixels = std::make_shared<Bytes>();
  try {
    pixels->assign(width * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  config.output.colorspace = MODE_bgrA;  // premultiplied
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels->data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = pixels->size();
  const VP8StatusCode status = WebPDecode(bytes, length, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(error, UIImageErrorCorrupt, "WebP: damaged data");
  return CGImage::create(width, height, width * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
}

// ---- encoding -------------------------------------------------------------

// Rows of R, G, B, A with straight alpha, packed.
Bytes straightRGBA(const CGImage& image) {
  Bytes out(image.width() * image.height() * 4);
  std::uint8_t* o = out.data();
  for (std::size_t y = 0; y < image.height(); ++y)
    for (std::size_t x = 0; x < image.width(); ++x, o += 4) {
      auto p = image.rgbaAt(x, y);
      std::memcpy(o, p.data(), 4);
    }
  return out;
}

struct JpegEncode {
  jpeg_compress_struct cinfo{};
  JpegErrorManager error{};
  const CGImage* image = nullptr;
  int quality = 90;
  Bytes* row = nullptr;  // scratch row for images not in the context layout
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
};

bool runJpegEncode(JpegEncode& state) {
  jpeg_compress_struct& cinfo = state.cinfo;
  cinfo.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpegErrorExit;
  state.error.base.emit_message = [](j_common_ptr, int) {};
  state.error.base.output_message = jpegOutputMessage;
  if (setjmp(state.error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &state.output, &state.outputSize);
  const CGImage& image = *state.image;
  const bool native = image.pixelFormat() == CGImagePixelFormat::BGRAPremultiplied;
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  cinfo.input_components = 4;
  // Premultiplied colours are the picture over black, which is what a format without alpha keeps.
  cinfo.in_color_space = native ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, state.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::size_t y = cinfo.next_scanline;
    JSAMPROW row;
    if (native) {
      row = const_cast<JSAMPROW>(image.row(y));
    } else {
      const std::uint8_t* in = image.row(y);
      std::uint8_t* out = state.row->data();
      for (std::size_t x = 0; x < image.width(); ++x, in += 4, out += 4) {
        out[0] = coregraphics::premultiply(in[0], in[3]);
        out[1] = coregraphics::premultiply(in[1], in[3]);
        out[2] = coregraphics::premultiply(in[2], in[3]);
        out[3] = 255;
      }
      row = state.row->data();
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

ImageFormat sniffFormat(const std::uint8_t* bytes, std::size_t length) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length >= 8 && std::memcmp(bytes, kPng, 8) == 0) return ImageFormat::PNG;
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::JPEG;
  if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return ImageFormat::Unknown;
}

CGImageRef decode(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, foundation::ErrorOut error) {
  switch (sniffFormat(bytes, length)) {
    case ImageFormat::PNG:
      return decodePNG(bytes, length, maxPixels, error);
    case ImageFormat::JPEG:
      return decodeJPEG(bytes, length, maxPixels, error);
    case ImageFormat::WebP:
      return decodeWebP(bytes, length, maxPixels, error);
    case ImageFormat::Unknown:
      break;
  }
  return fail(error, UIImageErrorUnknownFormat, "not a PNG, JPEG or WebP image");
}

std::optional<std::vector<std::uint8_t>> encodePNG(const CGImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width());
  png.height = static_cast<png_uint_32>(image.height());
  Bytes converted;
  const void* rows = image.row(0);
  png_int_32 stride = static_cast<png_int_32>(image.bytesPerRow());
  if (image.pixelFormat() == CGImagePixelFormat::RGBA) {
    png.format = PNG_FORMAT_RGBA;
  } else if (image.isOpaque()) {
    png.format = PNG_FORMAT_BGRA;  // nothing to unpremultiply
  } else {
    converted = straightRGBA(image);
    rows = converted.data();
    stride = static_cast<png_int_32>(image.width() * 4);
    png.format = PNG_FORMAT_RGBA;
  }
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) return std::nullopt;
  const int written = png_image_write_to_memory(&png, buffer.get(), &size, 0, rows, stride, nullptr);
  png_image_free(&png);
  if (!written) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const CGImage& image, int quality) {
  auto state = std::make_unique<JpegEncode>();
  Bytes row(image.width() * 4);
  state->image = &image;
  state->quality = std::clamp(quality, 0, 100);
  state->row = &row;
  const bool ok = runJpegEncode(*state);
  std::optional<std::vector<std::uint8_t>> out;
  if (ok && state->output) out.emplace(state->output, state->output + state->outputSize);
  std::free(state->output);
  return out;
}

}  // namespace uikit::codec
