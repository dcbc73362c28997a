#pragma once
// "StoreFront": the country of the App Store storefront.
#include "runtime/NativeModule.h"

class StoreFront : public runtime::NativeModule {
 public:
  StoreFront();
};
