// The image library's cache against decoding: a 1500 × 1500 photograph-like JPEG
// decoded from its bytes, then loaded through the library from its memory cache
// and from its disk cache (the bytes read back and decoded on the library's queue).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/dispatch/VirtualExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageManager.h"
#include "platform/uikit/UIImage.h"

namespace {

constexpr std::size_t kSide = 1500;
const char* const kURL = "https://images.example.invalid/photo.jpg";

// Smooth light and colour gradients with fine noise, as a photograph has them, at quality 85.
const foundation::NSData& photoJPEG() {
  static const foundation::NSData bytes = [] {
    auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(kSide * kSide * 4);
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, 6);
    for (std::size_t y = 0; y < kSide; ++y)
      for (std::size_t x = 0; x < kSide; ++x) {
        const double u = double(x) / kSide, v = double(y) / kSide;
        const double light = 0.55 + 0.35 * std::sin(3.1 * u + 1.7 * v) * std::cos(2.3 * v - u);
        auto channel = [&](double base) {
          return std::uint8_t(std::clamp(255 * light * base + grain(random), 0.0, 255.0));
        };
        std::uint8_t* p = pixels->data() + (y * kSide + x) * 4;
        p[0] = channel(0.6 + 0.4 * v);        // blue
        p[1] = channel(0.7 + 0.2 * u);        // green
        p[2] = channel(0.9 - 0.3 * u * v);    // red
        p[3] = 255;
      }
    auto image = coregraphics::CGImage::create(kSide, kSide, kSide * 4,
                                               coregraphics::CGImagePixelFormat::BGRAPremultiplied, pixels);
    return *uikit::UIImageJPEGRepresentation(uikit::UIImage(image, 1), 0.85);
  }();
  return bytes;
}

// A fresh device home and a virtual executor for the library's queues.
struct Library {
  Library() {
    char pattern[] = "/tmp/quorvi-imagecache-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    foundation::DeviceHome::set(home);
    dispatch::setExecutor(executor);
    imageloading::ImageCache::shared().resetForNewProcess();
    imageloading::ImageCache::shared().clearDisk();
  }
  ~Library() {
    imageloading::ImageCache::shared().resetForNewProcess();
    dispatch::setExecutor(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // One load through the library, run to its completion on the main queue.
  std::shared_ptr<uikit::UIImage> load(imageloading::ImageCacheType expected) {
    std::shared_ptr<uikit::UIImage> picture;
    imageloading::ImageCacheType type = imageloading::ImageCacheType::None;
    imageloading::ImageManager::loadImage(*foundation::NSURL::URLWithString(kURL), {}, nullptr,
                                          [&](std::shared_ptr<uikit::UIImage> image, auto, auto cacheType) {
                                            picture = std::move(image);
                                            type = cacheType;
                                          });
    executor->runUntilIdle();
    if (!picture || type != expected) std::abort();
    return picture;
  }
  std::string home;
  std::shared_ptr<dispatch::VirtualExecutor> executor = std::make_shared<dispatch::VirtualExecutor>();
};

void BM_DecodeJPEG(benchmark::State& state) {
  const auto& bytes = photoJPEG();
  for (auto _ : state) {
    auto image = uikit::UIImage::imageWithData(bytes);
    if (!image) std::abort();
    benchmark::DoNotOptimize(image);
  }
  state.counters["jpeg_bytes"] = double(bytes.size());
}

void BM_MemoryCacheHit(benchmark::State& state) {
  Library library;
  auto& cache = imageloading::ImageCache::shared();
  cache.storeInMemory(kURL, uikit::UIImage::imageWithData(photoJPEG()));
  for (auto _ : state) benchmark::DoNotOptimize(library.load(imageloading::ImageCacheType::Memory));
}

void BM_DiskCacheHit(benchmark::State& state) {
  Library library;
  auto& cache = imageloading::ImageCache::shared();
  if (!cache.storeOnDisk(kURL, photoJPEG(), {"\"photo\"", ""})) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    cache.clearMemory();  // the picture comes from the file every time
    state.ResumeTiming();
    benchmark::DoNotOptimize(library.load(imageloading::ImageCacheType::Disk));
  }
}

BENCHMARK(BM_DecodeJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCacheHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
