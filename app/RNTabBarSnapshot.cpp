/*
 * Exports "makeTabBarSnapshot". On the main queue it finds the application's tab bar and repaints
 * its background with the colour from the hex text argument. It then renders the bar into an
 * opaque image, restores the old background and resolves with the image as a base64 JPEG, or with
 * null.
 */
#include "app/RNTabBarSnapshot.h"

#include "app/RuntimeAppDelegate.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UITabBarController.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNTabBarSnapshot, "", false);

namespace {

// Looks in the root controller of a RuntimeAppDelegate's window. It takes the root's own bar when
// the root is a tab bar controller, and otherwise the bar of the tab bar controller that encloses
// the root.
std::shared_ptr<uikit::UITabBar> findTabBar() {
  auto application = uikit::UIApplication::sharedApplication();
  auto delegate = std::dynamic_pointer_cast<RuntimeAppDelegate>(application ? application->delegate() : nullptr);
  auto root = delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
  if (!root) return nullptr;
  if (auto tabs = std::dynamic_pointer_cast<uikit::UITabBarController>(root)) return tabs->tabBar();
  auto tabs = root->tabBarController();
  return tabs ? tabs->tabBar() : nullptr;
}

// The platform's hexadecimal scanner, after the first character: white space and
// newlines are skipped, then an optional "0x" or "0X", then as many hexadecimal digits
// as follow make an unsigned 32-bit number; none gives 0, too many the largest value.
std::uint32_t scanHex(const std::string& text) {
  std::size_t i = 1;
  for (;;) {
    if (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
      ++i;
    } else if (i + 1 < text.size() && text[i] == '\xC2' && (text[i + 1] == '\xA0' || text[i + 1] == '\x85')) {
      i += 2;  // no-break space and next line
    } else if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      i += 3;  // line and paragraph separators
    } else {
      break;
    }
  }
  // After the optional prefix, digits are read up to the first non-hex character, so "#FF8000"
  // scans to 0xFF8000.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint32_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    // A nonzero top nibble means the next shift would lose digits, so a ninth significant digit
    // makes the result saturate.
    if (value >> 28) overflow = true;
    value = (value << 4) | std::uint32_t(digit);
  }
  return overflow ? 0xFFFFFFFFu : value;
}

coregraphics::CGColor colorFromHex(const std::string& text) {
  const auto rgb = scanHex(text);
  // The low 24 bits become red, green and blue with full alpha: 0xFF8000 gives 1, 128/255 and 0.
  // Empty text, which is also what a non-string argument becomes, gives opaque black.
  return {double((rgb >> 16) & 0xFF) / 255.0, double((rgb >> 8) & 0xFF) / 255.0, double(rgb & 0xFF) / 255.0, 1};
}

}  // namespace

RNTabBarSnapshot::RNTabBarSnapshot() {
  exportPromiseMethod("makeTabBarSnapshot", [](const runtime::Value& args, const runtime::Promise& promise) {
    const auto& colorArgument = runtime::argument(args, 0);
    const std::string colorText = colorArgument.is_string() ? colorArgument.get<std::string>() : "";
    dispatch::Queue::main()->async([promise, colorText] {
      auto tabBar = findTabBar();
      // A missing bar, or one with empty bounds, resolves null before any drawing context is
      // opened.
      if (!tabBar || tabBar->bounds().isEmpty()) return promise.resolve(nullptr);
      const auto kept = tabBar->backgroundColor();
      tabBar->setBackgroundColor(colorFromHex(colorText));
      uikit::UIGraphicsBeginImageContextWithOptions(tabBar->bounds().size, true, 0);
      tabBar->drawViewHierarchyInRectAfterScreenUpdates(tabBar->bounds(), true);
      auto image = uikit::UIGraphicsGetImageFromCurrentImageContext();
      uikit::UIGraphicsEndImageContext();
      // The bar's own background is put back right after the capture, so the chosen colour shows
      // only in the picture.
      tabBar->setBackgroundColor(kept);
      // A quality of 10 is past the top of the scale, which ends at 1.
      auto jpeg = uikit::UIImageJPEGRepresentation(image, 10.0);
      promise.resolve(jpeg ? runtime::Value(foundation::base64EncodedString(*jpeg)) : runtime::Value(nullptr));
    });
  });
}
