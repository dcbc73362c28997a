#pragma once
// Small fixtures for widget tests: solid-colour pictures and records.
#include <string>

#include "platform/coregraphics/CGContext.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/swiftui/Layout.h"
#include "platform/uikit/UIImage.h"

namespace widget_testing {

// A PNG file of one colour; returns its file URL.
inline std::string writePicture(const std::string& path, coregraphics::CGColor color, int w = 40, int h = 40) {
  auto context = coregraphics::CGContext::createBitmap(w, h, 1, true);
  context->setFillColor(color);
  context->fillRect({{0, 0}, {double(w), double(h)}});
  auto png = uikit::UIImagePNGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1));
  foundation::NSFileManager::writeAtomically(path, png->data(), png->size(), nullptr);
  return foundation::NSURL::fileURLWithPath(path).absoluteString();
}

inline std::string item(const std::string& id, const std::string& url, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","url":")" + url + R"(","name":"Item )" + id + R"(","deeplink":"quorvimusic://app/item/)" +
         id + R"(","isArtist":false)" + extra + "}";
}

// Each character is half the font size wide; a line is the font size high.
class FixedMeasurer : public swiftui::TextMeasurer {
 public:
  coregraphics::CGSize measure(const std::string& text, const swiftui::Font& font, double maxWidth, int) override {
    double width = font.size / 2 * static_cast<double>(text.size());
    return {std::min(width, maxWidth), font.size};
  }
};

}  // namespace widget_testing
