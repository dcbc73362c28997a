// The EXIF orientation of a JPEG (read with libexif) and turning a bitmap upright.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <libexif/exif-data.h>

#include "platform/uikit/ImageCodec.h"
#include "platform/uikit/ImageCodecInternal.h"

namespace uikit::codec {

namespace {
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

struct ExifDataFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
}  // namespace

PixelSize orientedSize(PixelSize stored, int orientation) {
  return swapsSides(orientation) ? PixelSize{stored.height, stored.width} : stored;
}

int exifOrientation(const std::uint8_t* app1, std::size_t length) {
  static const std::uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  // An APP1 segment is at most 64 KB; XMP and others share the marker.
  if (!app1 || length < sizeof kHeader || length > 65535 || std::memcmp(app1, kHeader, sizeof kHeader) != 0) return 1;
  std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
  if (!data) return 1;
  // Only the tags as stored: no thumbnails decoded, no maker notes, nothing rewritten.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(data.get(), app1, static_cast<unsigned int>(length));
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
    return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

coregraphics::CGImageRef orientImage(const coregraphics::CGImageRef& image, int orientation) {
  if (!image || orientation <= 1 || orientation > 8) return image;
  const std::size_t w = image->width(), h = image->height();
  const PixelSize out = orientedSize({w, h}, orientation);
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>();
  try {
    pixels->resize(w * h * 4);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Stored (x, y) lands at (dx, dy) of the upright picture.
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = image->row(y);
    for (std::size_t x = 0; x < w; ++x, in += 4) {
      std::size_t dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = h - 1 - y, dy = x; break;
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;
        case 8: dx = y, dy = w - 1 - x; break;
        default: break;
      }
      std::memcpy(pixels->data() + (dy * out.width + dx) * 4, in, 4);
    }
  }
  return coregraphics::CGImage::create(out.width, out.height, out.width * 4, image->pixelFormat(), std::move(pixels));
}

namespace internal {

int jpegOrientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length == marker->original_length) {
      // The first EXIF segment counts; an XMP one beside it has no orientation of this kind.
      if (marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0)
        return exifOrientation(marker->data, marker->data_length);
    }
  return 1;
}

long progressiveCoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode) return 0;
  long total = 0;
  const int hMax = std::max(1, cinfo.max_h_samp_factor), vMax = std::max(1, cinfo.max_v_samp_factor);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    // Blocks of the component, rounded up to whole MCUs as the library keeps them.
    const long h = std::max(1, component.h_samp_factor), v = std::max(1, component.v_samp_factor);
    const long wide = (long(cinfo.image_width) * h + 8L * hMax - 1) / (8L * hMax);
    const long high = (long(cinfo.image_height) * v + 8L * vMax - 1) / (8L * vMax);
    total += ((wide + h - 1) / h * h) * ((high + v - 1) / v * v) * long(sizeof(JBLOCK));
  }
  return total;
}

std::mutex& largeCoefficientBudget() {
  static std::mutex budget;
  return budget;
}

}  // namespace internal

}  // namespace uikit::codec
