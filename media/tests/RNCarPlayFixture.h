#pragma once
// The CarPlay bridge on the runtime harness: a car (interface controller and
// window), the store and the stand-ins' class-wide state reset per test, image
// assets of the application folder, and the events the bundle would hear.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/RNCPArtwork.h"
#include "media/RNCPStore.h"
#include "media/RNCarPlay.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "runtime/testing/RuntimeHarness.h"

namespace carplay_testing {

using foundation::Value;
using media::RNCarPlay;
using media::RNCPStore;

inline constexpr const char* kModule = "RNCarPlay";

// PNG bytes of a picture of one colour.
inline std::string pngBytes(size_t width, size_t height, std::array<std::uint8_t, 4> rgba) {
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(width * height * 4);
  for (size_t i = 0; i < width * height; ++i) std::copy(rgba.begin(), rgba.end(), pixels->begin() + i * 4);
  auto cgImage = coregraphics::CGImage::create(width, height, width * 4, coregraphics::CGImagePixelFormat::RGBA, pixels);
  auto png = uikit::UIImagePNGRepresentation(uikit::UIImage::imageWithCGImage(cgImage));
  return std::string(png->begin(), png->end());
}

inline constexpr std::array<std::uint8_t, 4> kRed{255, 0, 0, 255};
inline constexpr std::array<std::uint8_t, 4> kBlue{0, 0, 255, 255};
inline constexpr std::array<std::uint8_t, 4> kGreen{0, 255, 0, 255};
inline constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};

// The colour at the centre of the image; all zero without one.
inline std::array<std::uint8_t, 4> centre(const std::shared_ptr<uikit::UIImage>& image) {
  if (!image || !image->CGImage()) return {0, 0, 0, 0};
  return image->CGImage()->rgbaAt(image->CGImage()->width() / 2, image->CGImage()->height() / 2);
}

class CarPlayFixture : public quorvi_testing::TestEnvironment {
 protected:
  CarPlayFixture() {
    previousVersion_ = foundation::NSProcessInfo::operatingSystemVersion();
    foundation::NSProcessInfo::setOperatingSystemVersion("17");
    foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
    resetCar();
    writeAsset("Placeholder", kBlue);
    writeAsset("PlayShuffleIcon", kGreen);
    writeAsset("HeartIcon", kWhite);
    startRuntime();
  }
  ~CarPlayFixture() override {
    if (harness) harness->bridge->invalidate();
    runUntilIdle();
    harness.reset();
    resetCar();
    foundation::NSProcessInfo::setOperatingSystemVersion(previousVersion_);
  }

  static void resetCar() {
    RNCPStore::sharedManager().reset();
    media::RNCPArtwork::reset();
    carplay::CPNowPlayingTemplate::resetSharedTemplate();
    carplay::CPListTemplate::resetMaximumCounts();
    carplay::CPWindow::resetNextCar();
  }

  void writeAsset(const std::string& name, std::array<std::uint8_t, 4> colour) {
    quorvi_testing::writeFile(home.file("Quorvi.app/Assets/" + name + ".png"), pngBytes(10, 10, colour));
  }

  void startRuntime() {
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
  }

  // An exported method, as the bundle calls it; the queues then run.
  void call(const std::string& method, Value args = Value::array()) {
    harness->call(kModule, method, args);
    runUntilIdle();
  }
  std::optional<runtime::Settlement> callPromise(const std::string& method, Value args) {
    auto pending = harness->call(kModule, method, args);
    runUntilIdle();
    return *pending;
  }
  void listen(const std::string& event = "didConnect") {
    harness->listen(kModule, event);
    runUntilIdle();
  }
  // The bodies of the events of that name that reached the bundle.
  std::vector<Value> events(const std::string& name) {
    std::vector<Value> out;
    for (auto& event : harness->eventsNamed(name))
      if (event.moduleName == kModule) out.push_back(event.body);
    return out;
  }
  // Runs work as the main thread does.
  void onMain(std::function<void()> work) {
    dispatch::Queue::main()->async(std::move(work));
    runUntilIdle();
  }

  // The car connects: a new interface controller and window, handed to the bridge.
  void connectCar() {
    controller = std::make_shared<carplay::CPInterfaceController>();
    window = std::make_shared<carplay::CPWindow>();
    onMain([this] { RNCarPlay::connectWithInterfaceControllerWindow(controller, window); });
  }

  std::shared_ptr<carplay::CPTemplate> stored(const std::string& id) {
    return RNCPStore::sharedManager().findTemplateById(id);
  }
  template <class T>
  std::shared_ptr<T> storedAs(const std::string& id) {
    return std::dynamic_pointer_cast<T>(stored(id));
  }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
  std::shared_ptr<carplay::CPInterfaceController> controller;
  std::shared_ptr<carplay::CPWindow> window;

 private:
  foundation::NSOperatingSystemVersion previousVersion_;
};

}  // namespace carplay_testing
