#pragma once
// "RNGoogleMobileAdsModule": starts the SDK, sets its process-wide request
// configuration, and opens the ad inspector and the debug menu. Main queue.
#include "runtime/NativeModule.h"

class RNGoogleMobileAdsModule : public runtime::NativeModule {
 public:
  RNGoogleMobileAdsModule();
};
