/*
 * Makes a reduced picture (a thumbnail) from encoded bytes, choosing a path by the sniffed format;
 * every path ends in premultiplied B, G, R, A pixels at the size thumbnailPixelSize picks. A JPEG
 * is shrunk by the library's own M/8 scaling, then box-filtered one scanline at a time. A PNG is
 * read row by row into a BoxDownscaler, or, when interlaced, pass by pass into SparseBoxSums. A
 * still WebP is scaled by its decoder straight into the output buffer. GIF, BMP, TIFF and animated
 * WebP are decoded whole and then reduced by reduceImage. A JPEG whose coefficients exceed the
 * small budget holds one shared mutex while it decodes.
 */
#include "platform/uikit/ImageThumbnail.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

using coregraphics::CGImage;
using coregraphics::CGImagePixelFormat;
using coregraphics::CGImageRef;
using foundation::NSError;
using Bytes = coregraphics::CGDataProvider::Bytes;

using internal::fail;
using internal::tooLarge;
using internal::withinCap;

namespace {

// A box filter fed one source row at a time: each output pixel is the mean of the
// source pixels that fall in its cell (cells differ in size by at most one pixel).
// Rows are B, G, R, A premultiplied, which average correctly.
class BoxDownscaler {
 public:
  // Maps source column x to cell column floor(x * target.width / source.width) and counts the
  // columns in each cell. For example, width 5 into 2 gives cells 0, 0, 0, 1, 1, so the counts are
  // 3 and 2. `out` is not owned and must hold target.width * target.height * 4 bytes. The target
  // must be no larger than the source, or some cells stay empty.
  BoxDownscaler(PixelSize source, PixelSize target, std::uint8_t* out)
      : source_(source), target_(target), out_(out), column_(source.width), columnCount_(target.width, 0),
        sums_(target.width * 4, 0) {
    for (std::size_t x = 0; x < source.width; ++x) {
      // The product is taken in 64 bits so that wide pictures with large targets cannot overflow.
      column_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * target.width / source.width);
      ++columnCount_[column_[x]];
    }
  }

  // Rows must come exactly source.height times, top to bottom, because the row index y_ is counted
  // here and not passed in. With height 5 into 2, rows 0 to 2 go to output row 0 and rows 3 and 4
  // go to output row 1, so row 3's arrival flushes output row 0.
  void addRow(const std::uint8_t* row) {
    const std::size_t dy = static_cast<std::size_t>(std::uint64_t(y_) * target_.height / source_.height);
    // The rows_ guard keeps the very first row from flushing a cell row that holds nothing yet.
    if (rows_ > 0 && dy != currentRow_) flush();
    currentRow_ = dy;
    for (std::size_t x = 0; x < source_.width; ++x, row += 4) {
      std::uint64_t* sum = &sums_[std::size_t(column_[x]) * 4];
      sum[0] += row[0];
      sum[1] += row[1];
      sum[2] += row[2];
      sum[3] += row[3];
    }
    ++rows_;
    // Without this final flush the last output row would never be written.
    if (++y_ == source_.height) flush();
  }

 private:
  // Divides each cell's sums by its pixel count, rounding half up, then clears the sums for the
  // next output row. With 3 columns by 3 rows, a sum of 1000 gives (1000 + 4) / 9 = 111.
  void flush() {
    std::uint8_t* o = out_ + currentRow_ * target_.width * 4;
    for (std::size_t dx = 0; dx < target_.width; ++dx) {
      const std::uint64_t count = std::uint64_t(columnCount_[dx]) * rows_;
      for (int c = 0; c < 4; ++c) {
        std::uint64_t& sum = sums_[dx * 4 + c];
        *o++ = count ? static_cast<std::uint8_t>((sum + count / 2) / count) : 0;
        sum = 0;
      }
    }
    rows_ = 0;
  }

  PixelSize source_, target_;
  std::uint8_t* out_;
  std::vector<std::uint32_t> column_;
  std::vector<std::uint32_t> columnCount_;
  std::vector<std::uint64_t> sums_;
  // y_ is the next source row, rows_ the number of source rows summed into the current output row,
  // and currentRow_ that output row's index.
  std::size_t y_ = 0, rows_ = 0, currentRow_ = 0;
};

// The same cells for pixels that come in any order (an interlaced PNG's passes): the
// sums of every cell are kept until the end.
class SparseBoxSums {
 public:
  // Uses the same floor mapping as BoxDownscaler, for rows as well as columns. The sums cover the
  // whole target, four 64-bit values per output pixel, which is 32 bytes each; runPngThumbnail
  // checks that cost before building one.
  SparseBoxSums(PixelSize source, PixelSize target)
      : source_(source), target_(target), column_(source.width), row_(source.height), columnCount_(target.width, 0),
        rowCount_(target.height, 0), sums_(target.width * target.height * 4, 0) {
    for (std::size_t x = 0; x < source.width; ++x) {
      column_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * target.width / source.width);
      ++columnCount_[column_[x]];
    }
    for (std::size_t y = 0; y < source.height; ++y) {
      row_[y] = static_cast<std::uint32_t>(std::uint64_t(y) * target.height / source.height);
      ++rowCount_[row_[y]];
    }
  }

  // `count` pixels of row `y`, at columns x0, x0 + step, ...
  void add(std::size_t y, std::size_t x0, std::size_t step, std::size_t count, const std::uint8_t* pixels) {
    // `y` and every column reached must lie inside the source size, because nothing here checks
    // them.
    std::uint64_t* line = &sums_[std::size_t(row_[y]) * target_.width * 4];
    for (std::size_t i = 0, x = x0; i < count; ++i, x += step, pixels += 4) {
      std::uint64_t* sum = line + std::size_t(column_[x]) * 4;
      sum[0] += pixels[0];
      sum[1] += pixels[1];
      sum[2] += pixels[2];
      sum[3] += pixels[3];
    }
  }

  // Each cell is divided by its full count, columnCount * rowCount. The result is the true mean
  // only once every source pixel has been added exactly once. `out` needs target.width *
  // target.height * 4 bytes.
  void write(std::uint8_t* out) const {
    for (std::size_t dy = 0; dy < target_.height; ++dy)
      for (std::size_t dx = 0; dx < target_.width; ++dx) {
        const std::uint64_t count = std::uint64_t(columnCount_[dx]) * rowCount_[dy];
        const std::uint64_t* sum = &sums_[(dy * target_.width + dx) * 4];
        for (int c = 0; c < 4; ++c) *out++ = count ? static_cast<std::uint8_t>((sum[c] + count / 2) / count) : 0;
      }
  }

 private:
  PixelSize source_, target_;
  std::vector<std::uint32_t> column_, row_;
  std::vector<std::uint32_t> columnCount_, rowCount_;
  std::vector<std::uint64_t> sums_;
};

// Fully opaque pixels are skipped, since premultiplying by 255 leaves them as they are. Alpha
// itself is never changed.
void premultiplyRow(std::uint8_t* row, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    const std::uint8_t a = row[3];
    if (a == 255) continue;
    row[0] = coregraphics::premultiply(row[0], a);
    row[1] = coregraphics::premultiply(row[1], a);
    row[2] = coregraphics::premultiply(row[2], a);
  }
}

// Zero-fills to `size` bytes. An allocation failure becomes false, so callers can report running
// out of memory instead of throwing.
bool allocate(Bytes& pixels, std::size_t size) {
  try {
    pixels.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---- JPEG -----------------------------------------------------------------

void cmykToBgra(std::uint8_t* row, std::size_t width, bool inverted) {
  // After the inversion step, 255 means no ink in every channel. Adobe-marked files already store
  // the values that way, and others are flipped here. Each colour is then channel * k / 255,
  // rounded: y = 255 with k = 128 gives (32640 + 127) / 255 = 128 for blue. The output is opaque,
  // so it needs no premultiplying.
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
    row[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    row[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    row[3] = 255;
  }
}

// Lives on the heap and is shared by the decode and its caller. Whatever the setjmp frame needs
// after a longjmp is kept here. The flags tell jpegThumbnail why a decode returned false.
struct JpegThumbnail {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  ThumbnailSize target;
  std::size_t maxSourcePixels = 0;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  Bytes* pixels = nullptr;
  std::vector<std::uint8_t> row;
  std::optional<BoxDownscaler> box;  // here, not on the frame that a longjmp leaves
  // Holds the shared large-coefficient mutex while a big progressive decode runs; jpegThumbnail
  // releases it after the decode.
  std::unique_lock<std::mutex> largeBudget;
  PixelSize source, output;
  int orientation = 1;
  bool tooLarge = false, outOfMemory = false, tooManyCoefficients = false;
};

bool runJpegThumbnail(JpegThumbnail& state) {
  jpeg_decompress_struct& cinfo = state.cinfo;
  cinfo.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpegErrorExit;
  state.error.base.emit_message = jpegEmitMessage;
  state.error.base.output_message = jpegOutputMessage;
  // A nonzero return means control came back by longjmp to error.jump. The decompressor is
  // destroyed and the caller picks the error from the flags and the library's message code.
  if (setjmp(state.error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  state.progress.progress_monitor = jpegProgress;
  cinfo.progress = &state.progress;
  // Every decode starts on the small budget; only the check below raises it.
  cinfo.mem->max_memory_to_use = internal::kSmallCoefficientBytes;
  jpeg_mem_src(&cinfo, state.bytes, static_cast<unsigned long>(state.length));
  // APP1 markers are kept in full so that the orientation can be read from cinfo after the header.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  state.source = {cinfo.image_width, cinfo.image_height};
  state.orientation = internal::jpegOrientation(cinfo);
  // The pixel cap is checked straight after the header, before any pixel memory is allocated.
  if (!withinCap(state.source.width, state.source.height, state.maxSourcePixels)) {
    state.tooLarge = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Coefficients over the small budget wait for the one large one; the library's other
  // buffers come on top of them.
  const long coefficients = internal::progressiveCoefficientBytes(cinfo);
  // Coefficients over the large budget are refused outright and reported as too large, not as
  // corrupt.
  if (coefficients > internal::kLargeCoefficientBytes) {
    state.tooManyCoefficients = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Leaves 4 MiB of headroom inside the small budget. Past that, the decode waits for the one
  // shared lock and its limit becomes the coefficients plus 8 MiB, so 10 MiB of coefficients
  // allows 18 MiB in all.
  if (coefficients + 4L * 1024 * 1024 > internal::kSmallCoefficientBytes) {
    state.largeBudget = std::unique_lock<std::mutex>(internal::largeCoefficientBudget());
    cinfo.mem->max_memory_to_use = coefficients + 8L * 1024 * 1024;
  }
  PixelSize wanted = thumbnailPixelSize(state.source, state.target);
  // The library's own reduction by M/8, the strongest that still leaves the wanted size.
  unsigned scale = 8;
  // Picks the smallest m whose output still covers the wanted size. A 4000 x 3000 picture wanting
  // 1000 x 750 fails at m = 1 (500 x 375) and takes m = 2 (1000 x 750). If no m below 8 fits, the
  // scale stays 8/8.
  for (unsigned m = 1; m < 8; ++m) {
    const std::size_t w = (state.source.width * m + 7) / 8, h = (state.source.height * m + 7) / 8;
    if (w >= wanted.width && h >= wanted.height) {
      scale = m;
      break;
    }
  }
  cinfo.scale_num = scale;
  cinfo.scale_denom = 8;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK come out as CMYK for cmykToBgra to convert; everything else is written by the
  // library straight as 4-byte BGRA.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // Anything other than four bytes per pixel, or an empty output, is treated as a failed decode.
  if (cinfo.output_components != 4 || cinfo.output_width == 0 || cinfo.output_height == 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const PixelSize decoded{cinfo.output_width, cinfo.output_height};
  // Taking the minimum keeps the box filter's target no larger than what the library actually
  // produced, whatever rounding its scaling used.
  state.output = {std::min(wanted.width, decoded.width), std::min(wanted.height, decoded.height)};
  if (!allocate(*state.pixels, state.output.width * state.output.height * 4) ||
      !allocate(state.row, decoded.width * 4)) {
    state.outOfMemory = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  state.box.emplace(decoded, state.output, state.pixels->data());
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = state.row.data();
    // Any count other than one row is treated as a failed decode.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (cmyk) cmykToBgra(row, decoded.width, cinfo.saw_Adobe_marker);
    state.box->addRow(row);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The pixels sit in a shared_ptr so that a successful decode can hand them to the CGImage without
// copying. The failure checks run in order: a coefficient or memory-budget failure first, then the
// pixel cap, then allocation, and anything left is reported as corrupt with the library's message.
CGImageRef jpegThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                         std::size_t maxSourcePixels, foundation::ErrorOut error) {
  auto pixels = std::make_shared<Bytes>();
  auto state = std::make_unique<JpegThumbnail>();
  state->bytes = bytes;
  state->length = length;
  state->target = target;
  state->maxSourcePixels = maxSourcePixels;
  state->pixels = pixels.get();
  const bool decoded = runJpegThumbnail(*state);
  state->largeBudget = {};  // the coefficients are freed: the next large decode may start
  if (!decoded) {
    // JERR_NO_BACKING_STORE is the library's failure when it needs more than max_memory_to_use, so
    // it counts as too large rather than corrupt.
    if (state->tooManyCoefficients || state->error.base.msg_code == JERR_NO_BACKING_STORE)
      return fail(error, UIImageErrorTooLarge,
                  "progressive JPEG of " + std::to_string(state->source.width) + " x " +
                      std::to_string(state->source.height) + " pixels needs more memory than its decoding limit");
    if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->source.width, state->source.height));
    if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
    return fail(error, UIImageErrorCorrupt, std::string("JPEG: ") + state->error.message);
  }
  CGImageRef stored = CGImage::create(state->output.width, state->output.height, state->output.width * 4,
                                      CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
  // The box-filtered pixels are still in stored orientation. A null from orientImage is reported
  // as running out of memory.
  CGImageRef upright = orientImage(stored, state->orientation);
  if (!upright) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return upright;
}

// ---- PNG ------------------------------------------------------------------

struct PngThumbnail {
  const std::uint8_t* bytes = nullptr;
  // `position` is the read cursor into `bytes` for pngRead and never passes `length`.
  std::size_t length = 0, position = 0;
  ThumbnailSize target;
  std::size_t maxSourcePixels = 0, maxFullDecodePixels = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Bytes* pixels = nullptr;
  std::vector<std::uint8_t> rows;  // one row
  std::optional<BoxDownscaler> box;  // here, not on the frame that a longjmp leaves
  std::optional<SparseBoxSums> sparse;
  PixelSize source, output;
  bool tooLarge = false, outOfMemory = false;
  std::string message;
};

// Serves libpng's reads from memory. The check is written as a subtraction so that it cannot wrap,
// and a short read goes through png_error to pngError.
void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngThumbnail*>(png_get_io_ptr(png));
  if (count > state->length - state->position) png_error(png, "truncated data");
  std::memcpy(out, state->bytes + state->position, count);
  state->position += count;
}

// Keeps the message for pngThumbnail's corrupt error, then jumps back to the setjmp in
// runPngThumbnail. libpng requires that an error handler never returns.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngThumbnail*>(png_get_error_ptr(png));
  state->message = message ? message : "damaged data";
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a decode.
void pngWarning(png_structp, png_const_charp) {}

bool runPngThumbnail(PngThumbnail& state) {
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (!state.png) return false;
  state.info = png_create_info_struct(state.png);
  if (!state.info) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    return false;
  }
  // Every png_error, including those raised in pngRead and in the row-layout check, lands here
  // after the read struct is destroyed.
  if (setjmp(png_jmpbuf(state.png))) {
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  png_set_read_fn(state.png, &state, pngRead);
  png_read_info(state.png, state.info);
  state.source = {png_get_image_width(state.png, state.info), png_get_image_height(state.png, state.info)};
  // The pixel cap is checked before any transform is set up or any memory is allocated.
  if (!withinCap(state.source.width, state.source.height, state.maxSourcePixels)) {
    state.tooLarge = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  const int colorType = png_get_color_type(state.png, state.info);
  const int bitDepth = png_get_bit_depth(state.png, state.info);
  const bool transparency = png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0;
  // Colours come out as sRGB, as the whole-picture decoder gives them: a gAMA chunk is
  // honoured, and 16-bit samples without one are linear.
  png_set_alpha_mode(state.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  // A 16-bit picture with neither a gAMA nor an sRGB chunk is decoded as linear.
  if (bitDepth == 16 && !png_get_valid(state.png, state.info, PNG_INFO_gAMA) &&
      !png_get_valid(state.png, state.info, PNG_INFO_sRGB))
    png_set_gamma(state.png, PNG_DEFAULT_sRGB, PNG_GAMMA_LINEAR);
  // Expansion turns palettes and low-bit grey into 8-bit samples, and turns a tRNS chunk into an
  // alpha channel.
  png_set_expand(state.png);
  if (bitDepth == 16) png_set_scale_16(state.png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(state.png);
  png_set_bgr(state.png);
  // A picture with neither alpha nor tRNS gets an opaque filler byte, so every row has four bytes
  // per pixel.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(state.png, 0xFF, PNG_FILLER_AFTER);
  // An interlaced picture's passes come as they are: each pass's rows hold every
  // eighth, fourth or second pixel, which go straight into the cells' sums.
  const bool interlaced = png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE;
  // After the transforms are applied, a row must be exactly width * 4 bytes; any other layout is
  // rejected as damaged.
  png_read_update_info(state.png, state.info);
  const std::size_t stride = state.source.width * 4;
  if (png_get_rowbytes(state.png, state.info) != stride) png_error(state.png, "unexpected row layout");

  state.output = thumbnailPixelSize(state.source, state.target);
  std::size_t sumBytes = 0;
  // The sums cost 32 bytes per output pixel, and that number divided by 4 must not exceed
  // maxFullDecodePixels. A 1000 x 1000 output gives 32,000,000 bytes, tested as 8,000,000.
  if (interlaced && (__builtin_mul_overflow(state.output.width * state.output.height, std::size_t(32), &sumBytes) ||
                     sumBytes / 4 > state.maxFullDecodePixels)) {
    state.tooLarge = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  // The row buffer holds one full-width row; an interlaced pass row uses only its first `columns`
  // * 4 bytes.
  if (!allocate(*state.pixels, state.output.width * state.output.height * 4) || !allocate(state.rows, stride)) {
    state.outOfMemory = true;
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return false;
  }
  if (interlaced) {
    try {
      state.sparse.emplace(state.source, state.output);
    } catch (const std::bad_alloc&) {
      state.outOfMemory = true;
      png_destroy_read_struct(&state.png, &state.info, nullptr);
      return false;
    }
    const png_uint_32 width = png_uint_32(state.source.width), height = png_uint_32(state.source.height);
    // Seven Adam7 passes. A pass is empty when the picture is too narrow or too short for its
    // grid: a 1-pixel-wide picture has no columns in pass 1, which starts at column 4.
    for (int pass = 0; pass < 7; ++pass) {
      const std::size_t columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
      if (columns == 0 || rows == 0) continue;
      for (std::size_t y = 0; y < rows; ++y) {
        // Without interlace handling, each read returns one compact row of the current pass,
        // holding `columns` pixels.
        png_read_row(state.png, state.rows.data(), nullptr);
        premultiplyRow(state.rows.data(), columns);
        // Maps the pass row to its picture row, and the pass's start column and column shift to x0
        // and step; pass 0 gives x0 = 0 and step 8.
        state.sparse->add(PNG_ROW_FROM_PASS_ROW(y, pass), PNG_PASS_START_COL(pass),
                          std::size_t(1) << PNG_PASS_COL_SHIFT(pass), columns, state.rows.data());
      }
    }
    // Writing waits until all seven passes are done, because only then has every cell received all
    // of its pixels.
    state.sparse->write(state.pixels->data());
  } else {
    state.box.emplace(state.source, state.output, state.pixels->data());
    for (std::size_t y = 0; y < state.source.height; ++y) {
      png_read_row(state.png, state.rows.data(), nullptr);
      premultiplyRow(state.rows.data(), state.source.width);
      state.box->addRow(state.rows.data());
    }
  }
  // Reads the chunks after the image data; an error there still lands at the setjmp.
  png_read_end(state.png, nullptr);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  return true;
}

// As in the JPEG path, the pixels stay in a shared_ptr until the CGImage takes them. Size and
// memory failures come before the corrupt case, whose text is whatever pngError stored.
CGImageRef pngThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                        std::size_t maxSourcePixels, std::size_t maxFullDecodePixels, foundation::ErrorOut error) {
  auto pixels = std::make_shared<Bytes>();
  auto state = std::make_unique<PngThumbnail>();
  state->bytes = bytes;
  state->length = length;
  state->target = target;
  state->maxSourcePixels = maxSourcePixels;
  state->maxFullDecodePixels = maxFullDecodePixels;
  state->pixels = pixels.get();
  if (!runPngThumbnail(*state)) {
    if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->source.width, state->source.height));
    if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
    return fail(error, UIImageErrorCorrupt, "PNG: " + state->message);
  }
  return CGImage::create(state->output.width, state->output.height, state->output.width * 4,
                         CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
}

// ---- WebP -----------------------------------------------------------------

// A picture that only decodes whole (the first frame of an animation, BMP, TIFF), upright,
// then reduced.
CGImageRef wholeThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                          std::size_t maxSourcePixels, std::size_t maxFullDecodePixels, foundation::ErrorOut error) {
  // The whole picture is held in memory at once, so the tighter of the two caps applies. A failed
  // decode returns null with the error already set by decode.
  CGImageRef whole = decode(bytes, length, std::min(maxSourcePixels, maxFullDecodePixels), error);
  if (!whole) return nullptr;
  CGImageRef reduced = reduceImage(whole, target);
  if (!reduced) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return reduced;
}

// Reads the header features first: an animation goes the whole-picture way, and a still picture is
// checked against the cap before its output is allocated.
CGImageRef webpThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                         std::size_t maxSourcePixels, std::size_t maxFullDecodePixels, foundation::ErrorOut error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(error, UIImageErrorCorrupt, "WebP: decoder version mismatch");
  if (WebPGetFeatures(bytes, length, &config.input) != VP8_STATUS_OK)
    return fail(error, UIImageErrorCorrupt, "WebP: unreadable header");
  if (config.input.has_animation)
    return wholeThumbnail(bytes, length, target, maxSourcePixels, maxFullDecodePixels, error);
  if (config.input.width <= 0 || config.input.height <= 0) return fail(error, UIImageErrorCorrupt, "WebP: no picture");
  const PixelSize source{static_cast<std::size_t>(config.input.width), static_cast<std::size_t>(config.input.height)};
  if (!withinCap(source.width, source.height, maxSourcePixels))
    return fail(error, UIImageErrorTooLarge, tooLarge(source.width, source.height));
  const PixelSize output = thumbnailPixelSize(source, target);
  auto pixels = std::make_shared<Bytes>();
  if (!allocate(*pixels, output.width * output.height * 4))
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  // The decoder's scaling is asked for only when the size actually changes; otherwise it decodes
  // at full size into the same buffer.
  if (output != source) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(output.width);
    config.options.scaled_height = static_cast<int>(output.height);
  }
  config.output.colorspace = MODE_bgrA;  // premultiplied
  // The decoder writes into `pixels`, which must hold at least stride * height bytes.
  // WebPFreeDecBuffer below frees only buffers the decoder allocated itself, so the pixels survive
  // it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels->data();
  config.output.u.RGBA.stride = static_cast<int>(output.width * 4);
  config.output.u.RGBA.size = pixels->size();
  const VP8StatusCode status = WebPDecode(bytes, length, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(error, UIImageErrorCorrupt, "WebP: damaged data");
  return CGImage::create(output.width, output.height, output.width * 4, CGImagePixelFormat::BGRAPremultiplied,
                         std::move(pixels));
}

}  // namespace

// The scale is min(1, max(fillSide / shorter, fitSide / longer)), then lowered further if the
// longer side would exceed maxSide. For 4000 x 3000 with fillSide 300, the scale is 0.1 and the
// result 400 x 300; adding maxSide 200 lowers it to 0.05, giving 200 x 150.
PixelSize thumbnailPixelSize(PixelSize image, const ThumbnailSize& target) {
  if (image.width == 0 || image.height == 0) return image;
  const double shorter = double(std::min(image.width, image.height));
  const double longer = double(std::max(image.width, image.height));
  double scale = 1;
  if (target.fillSide || target.fitSide)
    scale = std::min(1.0, std::max(double(target.fillSide) / shorter, double(target.fitSide) / longer));
  if (target.maxSide && longer * scale > double(target.maxSide)) scale = double(target.maxSide) / longer;
  auto side = [&](std::size_t pixels) {
    // The 1e-9 keeps a product that should be whole, but carries a rounding error just above it,
    // from rounding up one pixel. The clamp keeps every side between 1 and its original length.
    const double scaled = std::ceil(double(pixels) * scale - 1e-9);
    return std::clamp<std::size_t>(static_cast<std::size_t>(scaled), 1, pixels);
  };
  return {side(image.width), side(image.height)};
}

// The image comes back unchanged when no reduction is needed or its pixels are not premultiplied
// BGRA. Null means the reduced pixels could not be allocated.
CGImageRef reduceImage(const CGImageRef& image, const ThumbnailSize& target) {
  if (!image) return nullptr;
  const PixelSize source{image->width(), image->height()};
  const PixelSize output = thumbnailPixelSize(source, target);
  if (output == source || image->pixelFormat() != CGImagePixelFormat::BGRAPremultiplied) return image;
  auto pixels = std::make_shared<Bytes>();
  if (!allocate(*pixels, output.width * output.height * 4)) return nullptr;
  BoxDownscaler box(source, output, pixels->data());
  for (std::size_t y = 0; y < source.height; ++y) box.addRow(image->row(y));
  return CGImage::create(output.width, output.height, output.width * 4, CGImagePixelFormat::BGRAPremultiplied,
                         std::move(pixels));
}

// Every format except JPEG gets both caps. Unrecognised bytes fail with an unknown-format error
// that names the formats that can be decoded.
CGImageRef decodeThumbnail(const std::uint8_t* bytes, std::size_t length, const ThumbnailSize& target,
                           std::size_t maxSourcePixels, std::size_t maxFullDecodePixels, foundation::ErrorOut error) {
  switch (sniffFormat(bytes, length)) {
    case ImageFormat::PNG:
      return pngThumbnail(bytes, length, target, maxSourcePixels, maxFullDecodePixels, error);
    case ImageFormat::JPEG:
      return jpegThumbnail(bytes, length, target, maxSourcePixels, error);
    case ImageFormat::WebP:
      return webpThumbnail(bytes, length, target, maxSourcePixels, maxFullDecodePixels, error);
    case ImageFormat::GIF:
    case ImageFormat::BMP:
    case ImageFormat::TIFF:
      return wholeThumbnail(bytes, length, target, maxSourcePixels, maxFullDecodePixels, error);
    case ImageFormat::Unknown:
      break;
  }
  return fail(error, UIImageErrorUnknownFormat, std::string("not a ") + kDecodedFormats + " image");
}

}  // namespace uikit::codec
