// Writes small PNG, JPEG and WebP pictures (and damaged copies) into a folder,
// through the project's encoders, as seeds of the image target.
#include <webp/encode.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGImage.h"
#include "platform/uikit/ImageCodec.h"

namespace {
// Replaces the file's contents with the bytes. The stream is a temporary, so the file is closed
// when the statement ends.
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t w = 24, h = 16;
  // A 24 by 16 picture at 4 bytes a pixel in B, G, R, A order, 1536 bytes in all.
  std::vector<std::uint8_t> pixels(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(y * w + x) * 4];
      // The largest values are x*10 = 230 and y*15 = 225, so neither wraps past 255. Red splits
      // the picture into a 200 left half and a 30 right half.
      p[0] = static_cast<std::uint8_t>(x * 10);  // B
      p[1] = static_cast<std::uint8_t>(y * 15);  // G
      p[2] = x < w / 2 ? 200 : 30;               // R
      p[3] = 255;
    }
  // Row stride is 24*4 = 96 bytes. Alpha is 255 everywhere, so the premultiplied values equal the
  // plain ones.
  auto image = coregraphics::CGImage::create(w, h, w * 4, coregraphics::CGImagePixelFormat::BGRAPremultiplied,
                                             std::make_shared<const std::vector<std::uint8_t>>(pixels));
  if (!image) return 1;
  auto png = uikit::codec::encodePNG(*image);
  auto jpeg = uikit::codec::encodeJPEG(*image, 80);
  if (!png || !jpeg) return 1;
  write(folder + "/seed-picture.png", *png);
  write(folder + "/seed-picture.jpg", *jpeg);
  // Half of each encoding is kept, so the decoders see a header with the data cut off.
  write(folder + "/seed-truncated.png", std::vector<std::uint8_t>(png->begin(), png->begin() + png->size() / 2));
  write(folder + "/seed-truncated.jpg", std::vector<std::uint8_t>(jpeg->begin(), jpeg->begin() + jpeg->size() / 2));

  std::vector<std::uint8_t> rgba(w * h * 4);
  // WebPEncodeRGBA takes R, G, B, A order, so blue and red swap places.
  for (std::size_t i = 0; i < w * h; ++i) {
    rgba[i * 4] = pixels[i * 4 + 2];
    rgba[i * 4 + 1] = pixels[i * 4 + 1];
    rgba[i * 4 + 2] = pixels[i * 4];
    rgba[i * 4 + 3] = pixels[i * 4 + 3];
  }
  std::uint8_t* webp = nullptr;
  // Quality is 75. A size of 0 means the encoding failed. The buffer is allocated by libwebp and
  // released with WebPFree.
  std::size_t size = WebPEncodeRGBA(rgba.data(), w, h, w * 4, 75, &webp);
  if (!size) return 1;
  write(folder + "/seed-picture.webp", std::vector<std::uint8_t>(webp, webp + size));
  WebPFree(webp);
  return 0;
}
