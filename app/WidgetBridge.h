#pragma once
// "WidgetBridge": a small key-value store on a named user-defaults suite for the
// bundle, and widget timeline reloads.
#include <memory>

#include "platform/foundation/NSUserDefaults.h"
#include "runtime/NativeModule.h"

class WidgetBridge : public runtime::NativeModule {
 public:
  WidgetBridge();

 private:
  void openSuite(const runtime::Value& name);
  // Rejects and answers null when no suite is open.
  std::shared_ptr<foundation::NSUserDefaults> requireSuite(const runtime::Promise& promise);

  std::shared_ptr<foundation::NSUserDefaults> suite_;  // only touched on the module queue
};
