#pragma once
// The command line of the Quorvi host.
#include <optional>
#include <string>
#include <vector>

// Longer than a day is surely a mistake (and past what a time-out can hold).
inline constexpr double kMaximumExitAfterSeconds = 86400;

struct HostOptions {
  std::string home;  // the device home
  std::string app;   // the application folder
  std::optional<std::string> openURL;
  std::optional<std::string> universalLink;
  std::string osVersion = "17.0";
  std::optional<double> exitAfterSeconds;  // at most kMaximumExitAfterSeconds
  bool simulator = false;  // the bundle gets host.system
  bool carplay = false;    // a car connects after launch
  std::optional<std::string> carPNG;  // the car screen is written here when the host ends
  bool help = false;
};

// Nullopt with a message for an unknown option, a missing or malformed value.
std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& arguments, std::string& error);
std::string hostUsage();
// $XDG_DATA_HOME/quorvi, else ~/.local/share/quorvi.
std::string defaultDeviceHome();
