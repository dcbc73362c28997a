#pragma once
// "RNAppModule": the bundle drives the queued event channel and reads the ads
// configuration, the "rn_" metadata and the preferences. Main queue; never rejects.
#include "runtime/NativeModule.h"

class RNAppModule : public runtime::NativeModule {
 public:
  RNAppModule();
  runtime::Value constantsToExport() override;
  // The runtime reference lives in the channel, not here.
  void initialize() override;
  void invalidate() override;
};
