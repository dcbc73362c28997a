#pragma once
// "RNTabBarSnapshot": a JPEG picture of the application's tab bar, drawn on a
// chosen background colour.
#include "runtime/NativeModule.h"

class RNTabBarSnapshot : public runtime::NativeModule {
 public:
  RNTabBarSnapshot();
};
