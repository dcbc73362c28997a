/*
 * Exports "currentInsets", which resolves an object with left, right, top and bottom keys holding
 * the safe-area insets of the presented view controller's view.
 */
#include "app/RNSafeAreaInsets.h"

#include "platform/foundation/NSProcessInfo.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/PresentedViewController.h"

QUORVI_EXPORT_MODULE(RNSafeAreaInsets, "", false);

namespace {
runtime::Value insetsValue(const uikit::UIEdgeInsets& insets) {
  return runtime::Value{{"left", insets.left}, {"right", insets.right}, {"top", insets.top}, {"bottom", insets.bottom}};
}
}  // namespace

RNSafeAreaInsets::RNSafeAreaInsets() {
  exportPromiseMethod("currentInsets", [](const runtime::Value&, const runtime::Promise& promise) {
    // Before system version 11 the promise resolves at once with all four insets at zero, without
    // going to the main queue.
    if (!foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({11, 0, 0}))
      return promise.resolve(insetsValue({}));
    // Views are read on the main thread only.
    dispatch::Queue::main()->async([promise] {
      auto controller = runtime::presentedViewController();
      auto view = controller ? controller->view() : nullptr;
      // A missing presented controller or view also gives zeros.
      promise.resolve(insetsValue(view ? view->safeAreaInsets() : uikit::UIEdgeInsets{}));
    });
  });
}
