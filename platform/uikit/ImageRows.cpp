/*
 * Decodes a picture row by row into an ImageRowConsumer instead of into one bitmap, choosing the
 * path by sniffFormat: JPEG a scanline at a time through libjpeg, PNG a row or an Adam7 pass row
 * at a time through libpng, still WebP in cropped bands, and everything else decoded whole and
 * then handed over by rows. Each path reads the header, checks the pixel cap and calls
 * consumer.begin(size, orientation) before any row. A false begin ends the decode with no error
 * set. The JPEG and PNG run functions recover from library failures with setjmp and leave flags in
 * a state struct, which their wrappers turn into one NSError.
 */
#include "platform/uikit/ImageRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/ImageCodecInternal.h"
#include "platform/uikit/JpegErrors.h"
#include "platform/uikit/UIImage.h"

namespace uikit::codec {

using internal::tooLarge;
using internal::withinCap;

namespace {

// Returns false rather than a null image, so the row decoders can return it directly.
bool fail(foundation::ErrorOut error, UIImageErrorCode code, const std::string& description) {
  foundation::setError(error, foundation::NSError::make(UIImageErrorDomain, code, description));
  return false;
}

// Zero-filled; a failed allocation becomes false so the caller can report UIImageErrorTooLarge
// instead of letting bad_alloc leave through the library's frames.
bool allocate(std::vector<std::uint8_t>& bytes, std::size_t size) {
  try {
    bytes.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Channels 0 to 2 are colour and 3 is alpha, in place; opaque pixels are left as they are.
void premultiplyRow(std::uint8_t* row, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    const std::uint8_t a = row[3];
    if (a == 255) continue;
    row[0] = coregraphics::premultiply(row[0], a);
    row[1] = coregraphics::premultiply(row[1], a);
    row[2] = coregraphics::premultiply(row[2], a);
  }
}

// The result is opaque BGRA written over the CMYK samples, each pixel read whole before it is
// written. With an Adobe marker the samples arrive inverted (255 means no ink); otherwise they are
// flipped first. Example: y = 255, k = 128 gives blue (255 * 128 + 127) / 255 = 128.
void cmykToBgra(std::uint8_t* row, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    row[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    row[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    row[3] = 255;
  }
}

// ---- JPEG, a scanline at a time at full scale ---------------------------------

struct JpegRows {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0, maxPixels = 0, maxCoefficientBytes = 0;
  ImageRowConsumer* consumer = nullptr;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  std::vector<std::uint8_t> row;
  // Held only while a progressive JPEG too big for the small budget decodes; jpegRows releases it.
  std::unique_lock<std::mutex> largeBudget;
  PixelSize size;
  // Set by runJpegRows before it gives up, and read by jpegRows to choose the error; none set
  // means damaged data.
  bool tooLarge = false, tooManyCoefficients = false, outOfMemory = false, stopped = false;
};

bool runJpegRows(JpegRows& state) {
  jpeg_decompress_struct& cinfo = state.cinfo;
  // libjpeg's default error_exit ends the process; these handlers replace it, and a failure
  // resumes at the setjmp below with a nonzero value.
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
  // Every decode starts under the small budget; only one holding the large-budget mutex raises it
  // below.
  cinfo.mem->max_memory_to_use = internal::kSmallCoefficientBytes;
  jpeg_mem_src(&cinfo, state.bytes, static_cast<unsigned long>(state.length));
  // APP1 markers are kept at full length so jpegOrientation can read the EXIF orientation; it
  // skips any that were cut short.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  state.size = {cinfo.image_width, cinfo.image_height};
  if (!withinCap(state.size.width, state.size.height, state.maxPixels)) {
    state.tooLarge = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Zero for a sequential JPEG, so only progressive ones can be refused here.
  const long coefficients = internal::progressiveCoefficientBytes(cinfo);
  if (coefficients > 0 && std::size_t(coefficients) > state.maxCoefficientBytes) {
    state.tooManyCoefficients = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Example: a progressive 3000 x 3000 in 4:4:4 needs 3 x 375 x 375 x 128 = 54,000,000 bytes; plus
  // 4 MiB that is over 32 MiB, so the decode waits for the mutex and its cap becomes 54,000,000 +
  // 8 MiB. Sequential JPEGs (0) never take it.
  if (coefficients + 4L * 1024 * 1024 > internal::kSmallCoefficientBytes) {
    state.largeBudget = std::unique_lock<std::mutex>(internal::largeCoefficientBudget());
    cinfo.mem->max_memory_to_use = coefficients + 8L * 1024 * 1024;
  }
  // The consumer learns the stored size and the orientation before any row; rows below come as
  // stored, not turned.
  if (!state.consumer->begin(state.size, internal::jpegOrientation(cinfo))) {
    state.stopped = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK come out as four CMYK samples and are converted per row; other colour spaces
  // come out as BGRA directly.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  if (!allocate(state.row, state.size.width * 4)) {
    state.outOfMemory = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  // The row buffer holds exactly width x 4 bytes, so any other output shape is refused before a
  // scanline is read.
  if (cinfo.output_components != 4 || cinfo.output_width != state.size.width ||
      cinfo.output_height != state.size.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, which advances output_scanline.
    const std::size_t y = cinfo.output_scanline;
    JSAMPROW row = state.row.data();
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (cmyk) cmykToBgra(row, state.size.width, cinfo.saw_Adobe_marker);
    state.consumer->row(y, row);
  }
  // Finishing reads up to the end marker, so damage after the last row still fails through the
  // setjmp.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool jpegRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, std::size_t maxCoefficientBytes,
              ImageRowConsumer& consumer, foundation::ErrorOut error) {
  auto state = std::make_unique<JpegRows>();
  state->bytes = bytes;
  state->length = length;
  state->maxPixels = maxPixels;
  state->maxCoefficientBytes = maxCoefficientBytes;
  state->consumer = &consumer;
  const bool decoded = runJpegRows(*state);
  // The large budget is freed as soon as the decode ends, before the error text is built.
  state->largeBudget = {};
  // A stopped decode returns false with the error left unset.
  if (decoded || state->stopped) return decoded;
  // Checked first: libjpeg reports going over max_memory_to_use as JERR_NO_BACKING_STORE, which
  // arrives through the error path like damage would.
  if (state->tooManyCoefficients || state->error.base.msg_code == JERR_NO_BACKING_STORE)
    return fail(error, UIImageErrorTooLarge,
                "progressive JPEG of " + std::to_string(state->size.width) + " x " +
                    std::to_string(state->size.height) + " pixels needs more memory than its decoding limit");
  if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->size.width, state->size.height));
  if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return fail(error, UIImageErrorCorrupt, std::string("JPEG: ") + state->error.message);
}

// ---- PNG, row by row or pass by pass --------------------------------------

struct PngRows {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0, position = 0, maxPixels = 0;
  ImageRowConsumer* consumer = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> row;
  PixelSize size;
  bool tooLarge = false, outOfMemory = false, stopped = false;
  std::string message;
};

// Never reads past the data; a short read becomes a png_error, which lands in pngError. position
// never exceeds length, so the subtraction cannot wrap.
void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngRows*>(png_get_io_ptr(png));
  if (count > state->length - state->position) png_error(png, "truncated data");
  std::memcpy(out, state->bytes + state->position, count);
  state->position += count;
}

// Keeps the first reason and jumps back to the setjmp in runPngRows; libpng requires this handler
// not to return.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngRows*>(png_get_error_ptr(png));
  state->message = message ? message : "damaged data";
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors fail the decode.
void pngWarning(png_structp, png_const_charp) {}

bool runPngRows(PngRows& state) {
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!state.png) return false;
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    return false;
  }
  // Set after both structs exist, so the jump target can destroy both.
  if (setjmp(png_jmpbuf(state.png))) {
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  png_set_read_fn(state.png, &state, pngRead);
  png_read_info(state.png, state.info);
  state.size = {png_get_image_width(state.png, state.info), png_get_image_height(state.png, state.info)};
  if (!withinCap(state.size.width, state.size.height, state.maxPixels)) {
    state.tooLarge = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  const int colorType = png_get_color_type(state.png, state.info);
  const int bitDepth = png_get_bit_depth(state.png, state.info);
  const bool transparency = png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0;
  // As the whole-picture decoder gives the colours: sRGB, a gAMA chunk honoured, 16-bit
  // samples without one linear.
  png_set_alpha_mode(state.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  if (bitDepth == 16 && !png_get_valid(state.png, state.info, PNG_INFO_gAMA) &&
      !png_get_valid(state.png, state.info, PNG_INFO_sRGB))
    png_set_gamma(state.png, PNG_DEFAULT_sRGB, PNG_GAMMA_LINEAR);
  // Together with the lines below, every colour type and depth comes out as 8-bit BGRA: palettes,
  // low-bit grey and tRNS expanded, 16-bit scaled down, grey widened, red and blue swapped, and a
  // 0xFF filler only when there is no alpha of any kind.
  png_set_expand(state.png);
  if (bitDepth == 16) png_set_scale_16(state.png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(state.png);
  png_set_bgr(state.png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(state.png, 0xFF, PNG_FILLER_AFTER);
  const bool interlaced = png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE;
  png_read_update_info(state.png, state.info);
  const std::size_t stride = state.size.width * 4;
  // Anything but four bytes a pixel after the transforms is treated as damage.
  if (png_get_rowbytes(state.png, state.info) != stride) png_error(state.png, "unexpected row layout");
  if (!state.consumer->begin(state.size, 1)) {
    state.stopped = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  if (!allocate(state.row, stride)) {
    state.outOfMemory = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  // Without interlace handling libpng gives each Adam7 pass row packed. Example: a 20 x 20 picture
  // in pass 0 has 3 rows of 3 pixels, at columns 0, 8 and 16, each delivered by run with start 0
  // and step 8; empty passes hold no rows in the stream.
  if (interlaced) {
    const png_uint_32 width = png_uint_32(state.size.width), height = png_uint_32(state.size.height);
    for (int pass = 0; pass < 7; ++pass) {
      const std::size_t columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
      if (columns == 0 || rows == 0) continue;
      for (std::size_t y = 0; y < rows; ++y) {
        png_read_row(state.png, state.row.data(), nullptr);
        premultiplyRow(state.row.data(), columns);
        state.consumer->run(PNG_ROW_FROM_PASS_ROW(y, pass), PNG_PASS_START_COL(pass),
                            std::size_t(1) << PNG_PASS_COL_SHIFT(pass), columns, state.row.data());
      }
    }
  } else {
    for (std::size_t y = 0; y < state.size.height; ++y) {
      png_read_row(state.png, state.row.data(), nullptr);
      premultiplyRow(state.row.data(), state.size.width);
      state.consumer->row(y, state.row.data());
    }
  }
  // Reads the chunks after the pixels, so damage there fails the decode even though every row has
  // already reached the consumer.
  png_read_end(state.png, nullptr);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  return true;
}

bool pngRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, ImageRowConsumer& consumer,
             foundation::ErrorOut error) {
  auto state = std::make_unique<PngRows>();
  state->bytes = bytes;
  state->length = length;
  state->maxPixels = maxPixels;
  state->consumer = &consumer;
  if (runPngRows(*state)) return true;
  if (state->stopped) return false;
  if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->size.width, state->size.height));
  if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return fail(error, UIImageErrorCorrupt, "PNG: " + state->message);
}

// ---- WebP, in bands of whole rows -------------------------------------------

// Rows of a band: about four megabytes of pixels at a time.
constexpr std::size_t kWebPBandPixels = std::size_t(1) << 20;

// Declared ahead because an animated WebP falls back to it.
bool wholeRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, ImageRowConsumer& consumer,
               foundation::ErrorOut error);

bool webpRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, ImageRowConsumer& consumer,
              foundation::ErrorOut error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(error, UIImageErrorCorrupt, "WebP: decoder version mismatch");
  if (WebPGetFeatures(bytes, length, &config.input) != VP8_STATUS_OK)
    return fail(error, UIImageErrorCorrupt, "WebP: unreadable header");
  // An animated WebP is decoded whole, and decode gives only its first frame.
  if (config.input.has_animation) return wholeRows(bytes, length, maxPixels, consumer, error);
  if (config.input.width <= 0 || config.input.height <= 0) return fail(error, UIImageErrorCorrupt, "WebP: no picture");
  const PixelSize size{std::size_t(config.input.width), std::size_t(config.input.height)};
  if (!withinCap(size.width, size.height, maxPixels)) return fail(error, UIImageErrorTooLarge, tooLarge(size.width, size.height));
  if (!consumer.begin(size, 1)) return false;
  // Each band is cropped from the picture by the library itself (which decodes down to
  // the band's last row each time).
  const std::size_t bandRows = std::clamp<std::size_t>(kWebPBandPixels / size.width, 16, size.height) & ~std::size_t(1);
  std::vector<std::uint8_t> band;
  // One band buffer is reused for every band; 1000 x 1048 x 4 = 4,192,000 bytes in the example.
  if (!allocate(band, size.width * std::max<std::size_t>(bandRows, 1) * 4))
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  for (std::size_t top = 0; top < size.height;) {
    const std::size_t rows = std::min(std::max<std::size_t>(bandRows, 1), size.height - top);
    WebPDecoderConfig part = config;
    // A picture that fits in one band is decoded uncropped.
    if (rows != size.height) {
      part.options.use_cropping = 1;
      part.options.crop_left = 0;
      part.options.crop_top = int(top);
      part.options.crop_width = int(size.width);
      part.options.crop_height = int(rows);
    }
    part.output.colorspace = MODE_bgrA;  // premultiplied
    // The library writes into the band buffer, and freeing the decode buffer leaves that external
    // memory alone.
    part.output.is_external_memory = 1;
    part.output.u.RGBA.rgba = band.data();
    part.output.u.RGBA.stride = int(size.width * 4);
    part.output.u.RGBA.size = size.width * rows * 4;
    const VP8StatusCode status = WebPDecode(bytes, length, &part);
    WebPFreeDecBuffer(&part.output);
    if (status != VP8_STATUS_OK) return fail(error, UIImageErrorCorrupt, "WebP: damaged data");
    for (std::size_t y = 0; y < rows; ++y) consumer.row(top + y, band.data() + y * size.width * 4);
    top += rows;
  }
  return true;
}

// ---- the rest, whole ----------------------------------------------------------

bool wholeRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, ImageRowConsumer& consumer,
               foundation::ErrorOut error) {
  // decode checks the cap, sets the error and turns the picture upright, which is why begin is
  // given orientation 1.
  coregraphics::CGImageRef image = decode(bytes, length, maxPixels, error);
  if (!image) return false;
  if (!consumer.begin({image->width(), image->height()}, 1)) return false;
  for (std::size_t y = 0; y < image->height(); ++y) consumer.row(y, image->row(y));
  return true;
}

}  // namespace

// The large coefficient budget, for callers choosing maxCoefficientBytes.
std::size_t largeProgressiveJpegBytes() { return std::size_t(internal::kLargeCoefficientBytes); }

// maxCoefficientBytes only affects progressive JPEGs; every other format ignores it.
bool decodeRows(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels, std::size_t maxCoefficientBytes,
                ImageRowConsumer& consumer, foundation::ErrorOut error) {
  switch (sniffFormat(bytes, length)) {
    case ImageFormat::JPEG:
      return jpegRows(bytes, length, maxPixels, maxCoefficientBytes, consumer, error);
    case ImageFormat::PNG:
      return pngRows(bytes, length, maxPixels, consumer, error);
    case ImageFormat::WebP:
      return webpRows(bytes, length, maxPixels, consumer, error);
    case ImageFormat::GIF:
    case ImageFormat::BMP:
    case ImageFormat::TIFF:
      return wholeRows(bytes, length, maxPixels, consumer, error);
    case ImageFormat::Unknown:
      break;
  }
  return fail(error, UIImageErrorUnknownFormat, std::string("not a ") + kDecodedFormats + " image");
}

}  // namespace uikit::codec
