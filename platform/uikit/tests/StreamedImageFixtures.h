/*
 * Writes PNG and JPEG test files row by row from a callback, so only one row of samples is ever
 * held in memory. writeStreamedPNG chooses colour type, bit depth, interlacing, palette and gamma
 * from its arguments, then converts each row into that sample layout. writeStreamedJPEG always
 * writes three-channel RGB, with an optional progressive scan script. Both return false if the
 * file cannot be opened or closing it fails. The PNG writer also returns false when libpng reports
 * an error.
 */
#pragma once
// Large test pictures written a row at a time, so a test never holds their pixels:
// PNG (plain or interlaced, 8 or 16 bits, grey, palette or colour with alpha, with or
// without a gamma) and JPEG (baseline or progressive).
// Tests that include this link libpng and libjpeg.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace image_fixtures {

// The colour (R, G, B, A) of the pixel at column x, row y.
using PixelAt = std::function<std::array<std::uint8_t, 4>(std::size_t x, std::size_t y)>;

enum class PngKind { rgba8, rgb8, rgba16, gray8, palette8 };

inline bool writeStreamedPNG(const std::string& path, std::size_t width, std::size_t height, const PixelAt& pixel,
                             PngKind kind = PngKind::rgba8, bool interlaced = false, double gamma = 0) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error after this point. The writer then frees its structs,
  // closes the file and reports failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // Level 1 is zlib's fastest compression.
  png_set_compression_level(png, 1);
  const int type = kind == PngKind::rgba8 || kind == PngKind::rgba16 ? PNG_COLOR_TYPE_RGBA
                   : kind == PngKind::rgb8                            ? PNG_COLOR_TYPE_RGB
                   : kind == PngKind::gray8                           ? PNG_COLOR_TYPE_GRAY
                                                                      : PNG_COLOR_TYPE_PALETTE;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               kind == PngKind::rgba16 ? 16 : 8, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette holds the colours of row 0's first pixel and of white; pixels pick the nearer.
  const auto first = pixel(0, 0);
  if (kind == PngKind::palette8) {
    png_color colours[2] = {{first[0], first[1], first[2]}, {255, 255, 255}};
    png_set_PLTE(png, info, colours, 2);
  }
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  // Grey and palette both use one byte per pixel: a grey value or a palette index.
  const std::size_t channels = type == PNG_COLOR_TYPE_RGBA ? 4 : type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  const std::size_t bytesPerSample = kind == PngKind::rgba16 ? 2 : 1;
  std::vector<std::uint8_t> row(width * channels * bytesPerSample);
  auto fillRow = [&](std::size_t y) {
    std::uint8_t* o = row.data();
    for (std::size_t x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      if (kind == PngKind::gray8) {
        *o++ = p[1];
      } else if (kind == PngKind::palette8) {
        *o++ = p == first ? 0 : 1;
      } else {
        // For 16-bit output, each 8-bit value is written into both bytes, so v becomes v × 257
        // (for example, 0x80 becomes 0x8080), and full scale stays full scale.
        for (std::size_t c = 0; c < channels; ++c)
          for (std::size_t b = 0; b < bytesPerSample; ++b) *o++ = p[c];
      }
    }
  };
  // For Adam7, libpng asks for all 7 passes and expects every row in each pass, picking out that
  // pass's pixels itself. So each row is produced 7 times.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t y = 0; y < height; ++y) {
      fillRow(y);
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The result of fclose decides success, so a failed final flush counts as a failure.
  return std::fclose(file) == 0;
}

inline bool writeStreamedJPEG(const std::string& path, std::size_t width, std::size_t height, const PixelAt& pixel,
                              int quality = 90, bool progressive = false) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  // Only red, green and blue are passed on, so alpha is dropped.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // This replaces the default single baseline scan with libjpeg's standard progressive scan
  // script.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(width * 3);
  // next_scanline serves as the row number, advancing by one for each row written.
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto p = pixel(x, cinfo.next_scanline);
      row[x * 3] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

}  // namespace image_fixtures
