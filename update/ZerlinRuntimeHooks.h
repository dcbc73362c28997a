#pragma once
// What the update module needs of the JavaScript runtime, installed once by the
// code that creates the runtime. A missing hook is skipped.
#include <functional>
#include <optional>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

struct ZerlinRuntimeHooks {
  // The runtime's fatal-error report; the host decides what it does.
  std::function<void(const foundation::NSError&)> reportFatal;
  // The runtime's current bundle URL and its setter (key "bundleURL").
  std::function<std::optional<foundation::NSURL>()> bundleURL;
  std::function<void(const std::optional<foundation::NSURL>&)> setBundleURL;
  // Reloads the bundle: a new module instance starts.
  std::function<void()> reload;
};
