#pragma once
// Reload requests for widget timelines. The application and the widget process
// share them through a file in the device home, keyed by widget kind.
#include <string>

namespace widgetkit {

class WidgetCenter {
 public:
  static WidgetCenter& shared();
  void reloadTimelinesOfKind(const std::string& kind);
  // The widget host's side: how many reloads were asked for this kind since the last take.
  long long takeReloadRequests(const std::string& kind);
  static std::string requestsPath();
};

}  // namespace widgetkit
