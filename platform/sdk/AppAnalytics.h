#pragma once
// The app-analytics platform: a default app that must be configured once.
namespace sdk {

class AppAnalytics {
 public:
  static bool hasDefaultApp();
  // Creates the default app; a second configuration is refused and logged.
  static void configure();
  static int configureCount();
  static void resetForNewProcess();
};

}  // namespace sdk
