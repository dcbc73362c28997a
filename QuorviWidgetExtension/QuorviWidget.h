#pragma once
// The widget bundle's one widget: its kind, provider, content and families.
#include <optional>
#include <string>

#include "QuorviWidgetExtension/Provider.h"
#include "platform/widgetkit/Widget.h"

// Texts of the widget gallery, looked up in the extension's strings.
enum class HomeString { widgetTitle, widgetSubtitle };
std::string rawValue(HomeString value);
std::string localized(HomeString value);

struct QuorviWidget {
  static constexpr const char* kind = "QuorviWidget";
  widgetkit::StaticConfiguration<SimpleEntry> body() const;
};

// The response codes of the generated configuration intent, which nothing uses.
enum class ConfigurationIntentResponseCode : int {
  unspecified = 0, ready, continueInApp, inProgress, success, failure, failureRequiringAppLaunch,
};
std::optional<ConfigurationIntentResponseCode> configurationIntentResponseCode(long long rawValue);
