/*
 * Parses the host's command line into HostOptions and supplies the usage text and the default
 * device home. Flags set booleans, and value options consume the argument that follows them. The
 * home falls back to defaultDeviceHome only after the loop, when no --home was given.
 */
#include "host/HostOptions.h"

#include <cmath>
#include <cstdlib>

#ifndef QUORVI_DEFAULT_APP_DIR
// A build may define the default application folder. Otherwise it is a path relative to the
// working directory.
#define QUORVI_DEFAULT_APP_DIR "Quorvi.app"
#endif

std::string defaultDeviceHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when absolute. A relative value such as "data", or an empty value,
  // falls through to HOME.
  if (data && *data == '/') return std::string(data) + "/quorvi";
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the home lands under the working directory, at
  // ./.local/share/quorvi.
  return std::string(home && *home ? home : ".") + "/.local/share/quorvi";
}

std::string hostUsage() {
  return "Usage: Quorvi [options]\n"
         "Runs the Quorvi application on a simulated device until interrupted.\n"
         "\n"
         "  --home DIR            device home: the app's container, user defaults and app groups\n"
         "                        (default: $XDG_DATA_HOME/quorvi or ~/.local/share/quorvi, created on first use)\n"
         "  --app DIR             application folder with Info.plist, main.jsbundle and assets\n"
         "                        (default: " QUORVI_DEFAULT_APP_DIR ")\n"
         "  --open-url URL        start as if opened with this URL (e.g. quorvimusic://app/...)\n"
         "  --universal-link URL  start as if opened from this universal link\n"
         "  --os VERSION          system version of the device, e.g. 12.4 (no scenes) or 17.0 (default)\n"
         "  --exit-after SECONDS  stop after this many seconds (at most 86400) instead of waiting for SIGINT/SIGTERM\n"
         "  --simulator           give the bundle host.system to script the device (open URLs, ...)\n"
         "  --carplay             connect a car (800 x 480 points at scale 2) after launch\n"
         "  --car-png FILE        write the car screen to FILE as a PNG when the host ends (without a car: a line\n"
         "                        on stderr)\n"
         "  --help                show this text\n"
         "\n"
         "Exit status: 0 when stopped by --exit-after or a signal; 1 when the device home cannot be\n"
         "made or there is no application folder (\"no application folder at DIR\"); 2 for a usage\n"
         "error; 70 for a fatal bundle error (an uncaught exception, an unreadable bundle); otherwise\n"
         "the code the bundle gave host.exit (0 to 255; an invalid one exits 1, saying why).\n";
}

std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& arguments, std::string& error) {
  HostOptions options;
  options.app = QUORVI_DEFAULT_APP_DIR;
  std::optional<std::string> home;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--simulator") {
      options.simulator = true;
      continue;
    }
    if (name == "--carplay") {
      options.carplay = true;
      continue;
    }
    // -h is the only short option. help is set but parsing continues, so a later bad option still
    // fails.
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    bool takesValue = name == "--home" || name == "--app" || name == "--open-url" || name == "--universal-link" ||
                      name == "--os" || name == "--exit-after" || name == "--car-png";
    // Anything not listed is an error, including a stray positional argument.
    if (!takesValue) {
      error = "unknown option " + name;
      return std::nullopt;
    }
    // A value may not be empty but is otherwise taken as is, so "--home --app" sets the home to
    // "--app". When an option is repeated, the last value wins.
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[++i];
    if (name == "--home") {
      home = value;
    } else if (name == "--app") {
      options.app = value;
    } else if (name == "--open-url") {
      options.openURL = value;
    } else if (name == "--universal-link") {
      options.universalLink = value;
    } else if (name == "--os") {
      options.osVersion = value;
    } else if (name == "--car-png") {
      options.carPNG = value;
    } else {
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      // strtod must consume the whole text. "1.5" passes, "10s" stops at "s" and fails, and "inf",
      // "nan" and negatives are rejected.
      if (!end || *end != '\0' || !std::isfinite(seconds) || seconds < 0) {
        error = "--exit-after needs a number of seconds, not " + value;
        return std::nullopt;
      }
      // The limit is inclusive: 86400 passes, 86400.5 fails.
      if (seconds > kMaximumExitAfterSeconds) {
        error = "--exit-after takes at most " + std::to_string(static_cast<int>(kMaximumExitAfterSeconds)) +
                " seconds (a day), not " + value;
        return std::nullopt;
      }
      options.exitAfterSeconds = seconds;
    }
  }
  options.home = home ? *home : defaultDeviceHome();
  return options;
}
