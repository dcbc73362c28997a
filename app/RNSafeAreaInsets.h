#pragma once
// "RNSafeAreaInsets": the safe-area insets of the frontmost view controller.
#include "runtime/NativeModule.h"

class RNSafeAreaInsets : public runtime::NativeModule {
 public:
  RNSafeAreaInsets();
};
