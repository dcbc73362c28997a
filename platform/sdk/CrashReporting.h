#pragma once
// The crash-reporting and analytics service: its runtime bridge, the analytics
// part and the crash part.
#include <optional>

namespace sdk {

class CrashReporting {
 public:
  static void registerRuntimeBridge();
  static void registerAnalytics(bool enabled);
  static void registerCrashes(bool automaticProcessing);

  struct State {
    bool runtimeBridge = false;
    std::optional<bool> analyticsEnabled;
    std::optional<bool> crashesAutomaticProcessing;
  };
  static State state();
  static void resetForNewProcess();
};

}  // namespace sdk
