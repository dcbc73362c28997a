/*
 * Decodes PNG, JPEG, WebP and GIF bytes held in memory (BMP and TIFF through internal helpers)
 * into CGImages whose pixels are B, G, R, A with premultiplied alpha, and encodes CGImages to PNG
 * or JPEG. sniffFormat picks the decoder from the leading bytes, and decode, decodeFrames and
 * isAnimatedFormat all dispatch on its answer. Each decoder first reads only the header and checks
 * width times height against maxPixels with withinCap before it allocates; a failed allocation is
 * reported as UIImageErrorTooLarge and damaged data as UIImageErrorCorrupt, both through fail. The
 * animation decoders also bound the frame count and the pixels of all frames together, and the
 * still decoders reuse them with firstOnly set.
 */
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
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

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

// Bytes B, G, R, A with straight alpha, premultiplied in place.
void premultiplyRows(Bytes& pixels) {
  // `i + 3 < size` stops before a trailing group of fewer than four bytes.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const std::uint8_t a = pixels[i + 3];
    // Opaque pixels are skipped and keep their colour bytes as they are.
    if (a == 255) continue;
    pixels[i] = coregraphics::premultiply(pixels[i], a);
    pixels[i + 1] = coregraphics::premultiply(pixels[i + 1], a);
    pixels[i + 2] = coregraphics::premultiply(pixels[i + 2], a);
  }
}

// ---- JPEG -----------------------------------------------------------------

struct JpegDecode {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  std::size_t maxPixels = 0;
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  // Points into the shared buffer that decodeJPEG owns and later hands to the CGImage.
  Bytes* pixels = nullptr;
  std::size_t width = 0, height = 0;
  int orientation = 1;
  // runJpegDecode sets one of these flags before returning false, so decodeJPEG can tell a size or
  // memory failure from a damaged stream.
  bool tooLarge = false;
  bool outOfMemory = false;
};

// Converts each four-byte CMYK pixel in place to opaque BGRA. Rounding adds 127 before dividing by
// 255: with no ink at all (stored 0, 0, 0, 0, not inverted) every value becomes 255 and blue is
// (255 * 255 + 127) / 255 = 255, white; full black ink (k stored as 255) gives k = 0 and every
// colour 0.
void cmykToBgra(std::uint8_t* row, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    // Without the Adobe marker the values are ink amounts, so they are flipped to match the
    // inverted form the formula expects.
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
  // An error that jumps back to state.error.jump lands here with the object still alive, so it is
  // destroyed before returning false.
  if (setjmp(state.error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // jpegProgress is called by the library as decoding advances, through this state's progress
  // manager.
  state.progress.progress_monitor = jpegProgress;
  cinfo.progress = &state.progress;
  jpeg_mem_src(&cinfo, state.bytes, static_cast<unsigned long>(state.length));
  // APP1 segments are kept up to the largest length a marker can have; libjpeg only saves markers
  // requested before jpeg_read_header, which internal::jpegOrientation then reads from.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  state.width = cinfo.image_width;
  state.height = cinfo.image_height;
  state.orientation = internal::jpegOrientation(cinfo);
  // The cap is checked after reading only the header, so an oversized image fails before any pixel
  // memory is taken.
  if (!withinCap(state.width, state.height, state.maxPixels)) {
    state.tooLarge = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK come out as raw CMYK and are converted row by row; every other space is written
  // straight as four-byte BGRA by the library.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  try {
    // Zero-filled so the buffer has its final size before any row is written into it.
    state.pixels->assign(state.width * state.height * 4, 0);
  } catch (const std::bad_alloc&) {
    state.outOfMemory = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  // Rows are written into the buffer sized from the header, so any change in output components or
  // size ends the decode before a row could overrun it.
  if (cinfo.output_components != 4 || cinfo.output_width != state.width || cinfo.output_height != state.height) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = state.width * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    // The row pointer comes from output_scanline, so each row lands at its own offset of width * 4
    // bytes.
    JSAMPROW row = state.pixels->data() + std::size_t(cinfo.output_scanline) * stride;
    // A call that yields no row ends the decode as a failure rather than repeating forever.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    // saw_Adobe_marker selects the inverted reading in cmykToBgra.
    if (cmyk) cmykToBgra(row, state.width, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

CGImageRef decodeJPEG(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                      foundation::ErrorOut error) {
  // All decode state lives in one heap object read through a reference, so values set before a
  // longjmp are read from memory afterwards rather than from locals that setjmp leaves
  // indeterminate.
  auto pixels = std::make_shared<Bytes>();
  auto state = std::make_unique<JpegDecode>();
  state->bytes = bytes;
  state->length = length;
  state->maxPixels = maxPixels;
  state->pixels = pixels.get();
  // The flags are tested in order, so a size failure is reported first, then memory, then the
  // library's own message for anything else.
  if (!runJpegDecode(*state)) {
    if (state->tooLarge) return fail(error, UIImageErrorTooLarge, tooLarge(state->width, state->height));
    if (state->outOfMemory) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
    return fail(error, UIImageErrorCorrupt, std::string("JPEG: ") + state->error.message);
  }
  CGImageRef stored = CGImage::create(state->width, state->height, state->width * 4,
                                      CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
  // A null from orientImage is reported as running out of memory, with the same code as the
  // allocation failure above.
  CGImageRef upright = orientImage(stored, state->orientation);
  if (!upright) return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  return upright;
}

// ---- PNG ------------------------------------------------------------------

CGImageRef decodePNG(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                     foundation::ErrorOut error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The simplified libpng API reads only the header here; image.message holds the reason on
  // failure and is copied before png_image_free clears the struct.
  if (!png_image_begin_read_from_memory(&image, bytes, length)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(error, UIImageErrorCorrupt, "PNG: " + message);
  }
  const std::size_t width = image.width, height = image.height;
  // The cap check comes before the pixel buffer is allocated; every failing path after begin_read
  // frees the png_image.
  if (!withinCap(width, height, maxPixels)) {
    png_image_free(&image);
    return fail(error, UIImageErrorTooLarge, tooLarge(width, height));
  }
  // libpng writes straight-alpha BGRA, which premultiplyRows converts once the read succeeds.
  image.format = PNG_FORMAT_BGRA;
  auto pixels = std::make_shared<Bytes>();
  try {
    pixels->assign(width * height * 4, 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return fail(error, UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  // A positive stride of width * 4 asks for top-down rows packed with no padding.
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

std::optional<DecodedFrames> decodeAnimatedWebP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                                std::size_t maxFrames, foundation::ErrorOut error, bool firstOnly);

CGImageRef decodeWebP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                      foundation::ErrorOut error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail(error, UIImageErrorCorrupt, "WebP: decoder version mismatch");
  if (WebPGetFeatures(bytes, length, &config.input) != VP8_STATUS_OK)
    return fail(error, UIImageErrorCorrupt, "WebP: unreadable header");
  // An animated file is decoded as its first frame only, with maxFrames 1.
  if (config.input.has_animation) {
    auto frames = decodeAnimatedWebP(bytes, length, maxPixels, 1, error, /*firstOnly=*/true);
    // front() has an element whenever frames is set, because decodeAnimatedWebP fails when it
    // decodes no frame.
    return frames ? frames->frames.front() : nullptr;
  }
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
  // With external memory libwebp decodes straight into `pixels`, premultiplied by MODE_bgrA, and
  // the stride and size describe that buffer.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels->data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = pixels->size();
  const VP8StatusCode status = WebPDecode(bytes, length, &config);
  // With external memory this frees only what the decoder allocated itself; the pixel buffer stays
  // owned by `pixels`.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail(error, UIImageErrorCorrupt, "WebP: damaged data");
  return CGImage::create(width, height, width * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels));
}

// ---- animations -----------------------------------------------------------
// GIF frames and animated WebP, through giflib and libwebp's demuxer; `firstOnly`
// stops after the first frame (what a still decode shows).

// A frame that asks for less is shown as browsers show it: a tenth of a second.
double frameDelay(double seconds) { return seconds < 0.02 ? 0.1 : seconds; }

// Besides the per-frame cap, all frames together must fit maxPixels, with overflow counted as
// over. With width 100, height 100, 3 frames and maxPixels 25000 the total is 30000 and the check
// fails.
bool framesWithinCap(std::size_t width, std::size_t height, std::size_t frames, std::size_t maxPixels) {
  std::size_t pixels = 0, total = 0;
  return withinCap(width, height, maxPixels) && !__builtin_mul_overflow(width, height, &pixels) &&
         !__builtin_mul_overflow(pixels, frames, &total) && total <= maxPixels;
}

struct GifReader {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t offset = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t left = reader->length - reader->offset;
  // Copies at most what is left of the input and treats a negative request as zero, so reads past
  // the end come back short instead of running over.
  const std::size_t count = std::min<std::size_t>(left, wanted > 0 ? std::size_t(wanted) : 0);
  std::memcpy(out, reader->bytes + reader->offset, count);
  reader->offset += count;
  return int(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    // DGifCloseFile frees the handle; its error code is not looked at.
    DGifCloseFile(gif, &error);
  }
};

// Frames of a GIF, each composed on the whole canvas as the disposal methods say.
// Only what the header promises is allocated, after the cap is checked, and a
// frame's own rectangle is checked before any of its rows is read.
std::optional<DecodedFrames> decodeGIF(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                       std::size_t maxFrames, foundation::ErrorOut error, bool firstOnly) {
  auto failed = [&](UIImageErrorCode code, const std::string& description) -> std::optional<DecodedFrames> {
    fail(error, code, description);
    return std::nullopt;
  };
  GifReader reader{bytes, length};
  int openError = 0;
  // giflib pulls bytes through gifRead from `reader`, which must outlive `gif`; the unique_ptr
  // closes the file on every return.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gifRead, &openError));
  if (!gif) return failed(UIImageErrorCorrupt, "GIF: unreadable header");
  const std::size_t width = std::size_t(std::max(0, gif->SWidth));
  const std::size_t height = std::size_t(std::max(0, gif->SHeight));
  // Negative screen sizes are clamped to zero above, so they end here as no picture.
  if (width == 0 || height == 0) return failed(UIImageErrorCorrupt, "GIF: no picture");
  if (!withinCap(width, height, maxPixels)) return failed(UIImageErrorTooLarge, tooLarge(width, height));

  // The canvas is the whole logical screen; each frame is drawn on it and copied out, so pixels
  // persist from frame to frame.
  Bytes canvas, saved;
  try {
    canvas.assign(width * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return failed(UIImageErrorTooLarge, "out of memory for the decoded pixels");
  }
  DecodedFrames result;
  // A graphics control block applies only to the next image, so it starts empty and is reset after
  // each frame.
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<GifByteType> line;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return failed(UIImageErrorCorrupt, "GIF: damaged data");
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
        return failed(UIImageErrorCorrupt, "GIF: damaged extension");
      // The length byte must be at least 4 before the control block's fields are read from the
      // bytes after it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &control);
      // The extension's remaining sub-blocks are read and dropped until none is left, so the next
      // record type is read at the right offset.
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
          return failed(UIImageErrorCorrupt, "GIF: damaged extension");
      }
      continue;
    }
    // Other record types carry nothing that is drawn and are passed over.
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return failed(UIImageErrorCorrupt, "GIF: damaged frame");
    const GifImageDesc& desc = gif->Image;
    const std::size_t frameWidth = std::size_t(std::max(0, desc.Width));
    const std::size_t frameHeight = std::size_t(std::max(0, desc.Height));
    // Both frame limits are checked before any row of the new frame is read, counting the frame
    // about to be added.
    if (result.frames.size() >= maxFrames) return failed(UIImageErrorTooLarge, "GIF: too many frames");
    if (!framesWithinCap(width, height, result.frames.size() + 1, maxPixels))
      return failed(UIImageErrorTooLarge, "GIF: its frames are over the decoding limit");
    // Only the frame's size is checked here; its position may lie partly off the canvas, and those
    // pixels are clipped one by one below.
    if (!withinCap(frameWidth, frameHeight, maxPixels)) return failed(UIImageErrorCorrupt, "GIF: bad frame size");
    // The frame's local colour table wins over the global one.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors) return failed(UIImageErrorCorrupt, "GIF: no colour table");

    // The canvas is saved before drawing, so disposal can bring back what lay under this frame.
    if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    line.resize(frameWidth);
    // Interlaced rows come in four passes.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    std::vector<std::size_t> order;
    order.reserve(frameHeight);
    // Interlaced rows are visited pass by pass; with frameHeight 5 the order is 0, 4, 2, 1, 3, the
    // order in which DGifGetLine returns them.
    if (desc.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (std::size_t y = std::size_t(kStart[pass]); y < frameHeight; y += std::size_t(kStep[pass])) order.push_back(y);
    } else {
      for (std::size_t y = 0; y < frameHeight; ++y) order.push_back(y);
    }
    for (std::size_t row : order) {
      if (DGifGetLine(gif.get(), line.data(), int(frameWidth)) == GIF_ERROR)
        return failed(UIImageErrorCorrupt, "GIF: damaged pixels");
      const long y = long(desc.Top) + long(row);
      // Rows above or below the canvas are still read from the stream, to keep it in step, but not
      // drawn.
      if (y < 0 || std::size_t(y) >= height) continue;
      std::uint8_t* out = canvas.data() + std::size_t(y) * width * 4;
      for (std::size_t x = 0; x < frameWidth; ++x) {
        const long cx = long(desc.Left) + long(x);
        if (cx < 0 || std::size_t(cx) >= width) continue;
        const int index = line[x];
        // Transparent and out-of-table indices leave the canvas pixel as it was; drawn pixels get
        // alpha 255, so the premultiplied format holds.
        if (index == control.TransparentColor || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        std::uint8_t* p = out + std::size_t(cx) * 4;
        p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red, p[3] = 255;
      }
    }
    // Each frame image gets its own copy of the canvas, so later drawing and disposal do not
    // change it.
    auto pixels = std::make_shared<Bytes>(canvas);
    result.frames.push_back(
        CGImage::create(width, height, width * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels)));
    // The delay is in hundredths of a second: 5 gives 0.05 s, and 1 gives 0.01 s, which frameDelay
    // raises to 0.1 s.
    result.durations.push_back(frameDelay(control.DelayTime / 100.0));
    // A still decode returns here, before any disposal, with exactly one frame.
    if (firstOnly) return result;

    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (std::size_t y = 0; y < frameHeight; ++y) {
        const long cy = long(desc.Top) + long(y);
        if (cy < 0 || std::size_t(cy) >= height) continue;
        const long x0 = std::max(0L, long(desc.Left));
        const long x1 = std::min(long(width), long(desc.Left) + long(frameWidth));
        // The frame's rectangle, clipped to the canvas, is cleared to all-zero bytes, which is
        // transparent black.
        if (x1 > x0) std::memset(canvas.data() + (std::size_t(cy) * width + std::size_t(x0)) * 4, 0, std::size_t(x1 - x0) * 4);
      }
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      // The canvas saved before drawing becomes current again.
      canvas.swap(saved);
    }
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  // A stream with no image at all fails rather than returning empty frames.
  if (result.frames.empty()) return failed(UIImageErrorCorrupt, "GIF: no frame");
  return result;
}

struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::optional<DecodedFrames> decodeAnimatedWebP(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                                std::size_t maxFrames, foundation::ErrorOut error, bool firstOnly) {
  auto failed = [&](UIImageErrorCode code, const std::string& description) -> std::optional<DecodedFrames> {
    fail(error, code, description);
    return std::nullopt;
  };
  // The demuxer reads the canvas and the frame count before anything is decoded.
  WebPData data{bytes, length};
  // The demuxer is used only to read the canvas size and frame count and is deleted before any
  // decoding.
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return failed(UIImageErrorCorrupt, "WebP: unreadable animation");
  const std::size_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const std::size_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  const std::size_t count = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  WebPDemuxDelete(demux);
  if (width == 0 || height == 0 || count == 0) return failed(UIImageErrorCorrupt, "WebP: no picture");
  if (!withinCap(width, height, maxPixels)) return failed(UIImageErrorTooLarge, tooLarge(width, height));
  // A still decode skips the frame-count limit and counts one frame against the cap.
  if (!firstOnly && count > maxFrames) return failed(UIImageErrorTooLarge, "WebP: too many frames");
  if (!framesWithinCap(width, height, firstOnly ? 1 : count, maxPixels))
    return failed(UIImageErrorTooLarge, "WebP: its frames are over the decoding limit");

  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return failed(UIImageErrorCorrupt, "WebP: decoder version mismatch");
  // Premultiplied BGRA matches the layout the other decoders produce; use_threads 0 keeps decoding
  // on the calling thread.
  options.color_mode = MODE_bgrA;  // premultiplied
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return failed(UIImageErrorCorrupt, "WebP: damaged animation");
  DecodedFrames result;
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    std::uint8_t* buffer = nullptr;
    int timestamp = 0;
    // The buffer belongs to the decoder and holds the whole composed canvas, so it is copied
    // before the next call.
    if (!WebPAnimDecoderGetNext(decoder.get(), &buffer, &timestamp) || !buffer)
      return failed(UIImageErrorCorrupt, "WebP: damaged frame");
    // Frames beyond the announced count would escape the cap check done with that count, so they
    // end the decode.
    if (result.frames.size() >= count) return failed(UIImageErrorCorrupt, "WebP: more frames than announced");
    auto pixels = std::make_shared<Bytes>(buffer, buffer + width * height * 4);
    result.frames.push_back(
        CGImage::create(width, height, width * 4, CGImagePixelFormat::BGRAPremultiplied, std::move(pixels)));
    // Durations are differences between successive timestamps, the first counted from 0:
    // timestamps 100 and 250 ms give 0.1 s and 0.15 s.
    result.durations.push_back(frameDelay((timestamp - previous) / 1000.0));
    previous = timestamp;
    if (firstOnly) break;
  }
  if (result.frames.empty()) return failed(UIImageErrorCorrupt, "WebP: no frame");
  return result;
}

// ---- encoding -------------------------------------------------------------

// Rows of R, G, B, A with straight alpha, packed.
Bytes straightRGBA(const CGImage& image) {
  // Rows are packed with no padding whatever the source's bytesPerRow, and each pixel goes through
  // rgbaAt, so any source layout comes out the same.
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
  // Used only when the image is not in the native layout; it must hold width * 4 bytes.
  Bytes* row = nullptr;  // scratch row for images not in the context layout
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
};

bool runJpegEncode(JpegEncode& state) {
  jpeg_compress_struct& cinfo = state.cinfo;
  cinfo.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpegErrorExit;
  // Warnings are dropped; only fatal errors, through jpegErrorExit, end the encode.
  state.error.base.emit_message = [](j_common_ptr, int) {};
  state.error.base.output_message = jpegOutputMessage;
  if (setjmp(state.error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates `output` and sets outputSize when compression finishes; encodeJPEG
  // frees it.
  jpeg_mem_dest(&cinfo, &state.output, &state.outputSize);
  const CGImage& image = *state.image;
  // Native premultiplied rows go to libjpeg as they are, read as BGRX with the fourth byte
  // ignored.
  const bool native = image.pixelFormat() == CGImagePixelFormat::BGRAPremultiplied;
  cinfo.image_width = static_cast<JDIMENSION>(image.width());
  cinfo.image_height = static_cast<JDIMENSION>(image.height());
  cinfo.input_components = 4;
  // Premultiplied colours are the picture over black, which is what a format without alpha keeps.
  cinfo.in_color_space = native ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  // TRUE restricts the quantisation tables to baseline values.
  jpeg_set_quality(&cinfo, state.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::size_t y = cinfo.next_scanline;
    JSAMPROW row;
    if (native) {
      // libjpeg only reads input scanlines, so the const cast does not let the image be changed.
      row = const_cast<JSAMPROW>(image.row(y));
    } else {
      const std::uint8_t* in = image.row(y);
      std::uint8_t* out = state.row->data();
      // Other layouts are read as R, G, B, A, premultiplied into the scratch row and sent as RGBX.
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
  // Each test first checks the length, so short input falls through to Unknown without reading
  // past its end; the first match wins.
  if (length >= 8 && std::memcmp(bytes, kPng, 8) == 0) return ImageFormat::PNG;
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::JPEG;
  if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  if (length >= 6 && (std::memcmp(bytes, "GIF87a", 6) == 0 || std::memcmp(bytes, "GIF89a", 6) == 0))
    return ImageFormat::GIF;
  // "BM" and the size of one of the known info headers.
  if (length >= 18 && bytes[0] == 'B' && bytes[1] == 'M') {
    // The info header size is a little-endian 32-bit value at offset 14, the first field after the
    // file header.
    const std::uint32_t info = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | std::uint32_t(bytes[17]) << 24;
    for (std::uint32_t known : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
      if (info == known) return ImageFormat::BMP;
  }
  // Both byte orders are accepted, each in its classic and BigTIFF form.
  if (length >= 8 && (std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0 ||
                      std::memcmp(bytes, "II+\0", 4) == 0 || std::memcmp(bytes, "MM\0+", 4) == 0))
    return ImageFormat::TIFF;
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
    case ImageFormat::GIF: {
      // A GIF decoded as a still is its first frame alone; front() exists because decodeGIF
      // returns one frame or fails.
      auto frames = decodeGIF(bytes, length, maxPixels, 1, error, /*firstOnly=*/true);
      return frames ? frames->frames.front() : nullptr;
    }
    case ImageFormat::BMP:
      return internal::decodeBMP(bytes, length, maxPixels, error);
    case ImageFormat::TIFF:
      return internal::decodeTIFF(bytes, length, maxPixels, error);
    case ImageFormat::Unknown:
      break;
  }
  return fail(error, UIImageErrorUnknownFormat, std::string("not a ") + kDecodedFormats + " image");
}

bool isAnimatedFormat(const std::uint8_t* bytes, std::size_t length) {
  switch (sniffFormat(bytes, length)) {
    case ImageFormat::GIF:
      // Every GIF counts as animated, including one with a single frame.
      return true;
    case ImageFormat::WebP: {
      WebPBitstreamFeatures features;
      // WebP counts only when its header announces an animation.
      return WebPGetFeatures(bytes, length, &features) == VP8_STATUS_OK && features.has_animation;
    }
    default:
      return false;
  }
}

std::optional<DecodedFrames> decodeFrames(const std::uint8_t* bytes, std::size_t length, std::size_t maxPixels,
                                          foundation::ErrorOut error, std::size_t maxFrames) {
  switch (sniffFormat(bytes, length)) {
    case ImageFormat::GIF:
      return decodeGIF(bytes, length, maxPixels, maxFrames, error, false);
    case ImageFormat::WebP:
      // A still WebP, like any other format, falls through to the unknown-format error.
      if (isAnimatedFormat(bytes, length)) return decodeAnimatedWebP(bytes, length, maxPixels, maxFrames, error, false);
      break;
    default:
      break;
  }
  fail(error, UIImageErrorUnknownFormat, "not a GIF or an animated WebP image");
  return std::nullopt;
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
  // RGBA images go to libpng as they are, at their own row stride.
  if (image.pixelFormat() == CGImagePixelFormat::RGBA) {
    png.format = PNG_FORMAT_RGBA;
  } else if (image.isOpaque()) {
    // With every alpha at 255 premultiplied and straight values are equal, so the rows are passed
    // without conversion.
    png.format = PNG_FORMAT_BGRA;  // nothing to unpremultiply
  } else {
    // Translucent premultiplied pixels need straight alpha for PNG, so they are copied into packed
    // RGBA first.
    converted = straightRGBA(image);
    rows = converted.data();
    stride = static_cast<png_int_32>(image.width() * 4);
    png.format = PNG_FORMAT_RGBA;
  }
  // The size macro gives the largest PNG these dimensions can produce, and
  // png_image_write_to_memory lowers `size` to the bytes it actually wrote.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  // The nothrow allocation turns running out of memory into an empty result instead of an
  // exception.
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
  // Quality is clamped to 0 to 100 before it reaches jpeg_set_quality.
  state->quality = std::clamp(quality, 0, 100);
  // The scratch row lives in this function, so it outlives the encode that writes into it.
  state->row = &row;
  const bool ok = runJpegEncode(*state);
  std::optional<std::vector<std::uint8_t>> out;
  // The output is copied into the vector before the library's buffer is released; on failure
  // nothing is returned.
  if (ok && state->output) out.emplace(state->output, state->output + state->outputSize);
  // The buffer from jpeg_mem_dest is released with free, and free on a null pointer does nothing
  // when no buffer was made.
  std::free(state->output);
  return out;
}

}  // namespace uikit::codec
