#pragma once
// "RNDominantColor": the four colours of a remote image, by its URL.
#include "runtime/NativeModule.h"

class RNDominantColor : public runtime::NativeModule {
 public:
  RNDominantColor();
};
