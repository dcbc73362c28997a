// The widget extension's process: the system's widget host stand-in runs the
// provider for one family, prints the timeline, draws the current entry and
// answers where a tap would go.
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "QuorviWidgetExtension/QuorviWidget.h"
#include "app/UIImageColors.h"
#include "platform/coregraphics/CGContext.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/swiftui/Layout.h"
#include "platform/swiftui/PangoTextMeasurer.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"
#include "platform/widgetkit/WidgetCenter.h"
#include "platform/widgetkit/WidgetHost.h"

#ifndef QUORVI_WIDGET_BUNDLE_DIR
// An empty default leaves the main bundle as it is, because the path is only set when non-empty.
#define QUORVI_WIDGET_BUNDLE_DIR ""
#endif

namespace {
constexpr double kDefaultScale = 3;  // the phone's screen
constexpr double kMaxScale = 8;
constexpr const char* kDefaultSystemVersion = "17.0";

void usage(FILE* out) {
  std::fprintf(out,
               "usage: QuorviWidgetExtension --home DIR --family accessoryCircular|systemSmall|systemMedium|systemLarge\n"
               "                             [--snapshot] [--png FILE] [--scale N] [--tap X,Y] [--os VERSION] [--bundle DIR]\n"
               "  --home DIR     the device home shared with the application\n"
               "  --family NAME  the widget family to lay out and draw\n"
               "  --snapshot     ask for a snapshot (one entry) instead of a timeline (five, then its reload policy)\n"
               "  --png FILE     draw the current entry at the family's size into FILE\n"
               "  --scale N      pixels per point of the PNG (default 3, the phone's screen)\n"
               "  --tap X,Y      print the URL a tap at that point (in points) opens; none outside the widget\n"
               "  --os VERSION   system version, e.g. 16.4 (no content margins) or 17.0 (default)\n"
               "  --bundle DIR   the extension's bundle (Info.plist, Assets/, *.lproj/); default: the built one\n");
}

// A coordinate of --tap; NaN when the text is not a finite number (such a tap opens nothing).
double coordinate(const std::string& text) {
  // strtod must consume the whole text, so "12abc", "" and "inf" all give NaN.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nan("");
  return value;
}

// gmtime renders the time in UTC, which the trailing Z states; the output is at whole-second
// precision.
std::string isoDate(widgetkit::Date date) {
  std::time_t t = std::chrono::system_clock::to_time_t(date);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buffer;
}

// Prints only part of each item: url, description and artistName are left out, and an absent index
// prints as null. A missing picture prints as 0 by 0.
nlohmann::json describe(const SimpleEntry& entry) {
  nlohmann::json items = nlohmann::json::array();
  for (auto& item : entry.items) {
    nlohmann::json j{{"id", item.id}, {"name", item.name}, {"deeplink", item.deeplink}, {"isArtist", item.isArtist}};
    j["index"] = item.index ? nlohmann::json(*item.index) : nlohmann::json(nullptr);
    items.push_back(j);
  }
  nlohmann::json pictures = nlohmann::json::array();
  for (auto& image : entry.images)
    pictures.push_back({{"width", image ? image->size().width : 0}, {"height", image ? image->size().height : 0}});
  const auto& bg = entry.bgColor;
  // The entry's colour components go through UIColor so the same hex formatting as the
  // application's colour code is used.
  const std::string color =
      UIImageColors::hexString(uikit::UIColor::colorWithRedGreenBlueAlpha(bg.red, bg.green, bg.blue, bg.alpha));
  return {{"date", isoDate(entry.date)}, {"items", items}, {"pictures", pictures},
          {"bgColor", color}, {"luminance", entry.luminance}, {"widgetOpenApp", entry.texts.widgetOpenApp}};
}

nlohmann::json describe(const widgetkit::TimelineReloadPolicy& policy) {
  switch (policy.kind) {
    case widgetkit::TimelineReloadPolicy::Kind::atEnd: return {{"policy", "atEnd"}};
    case widgetkit::TimelineReloadPolicy::Kind::never: return {{"policy", "never"}};
    case widgetkit::TimelineReloadPolicy::Kind::after: return {{"policy", "after"}, {"date", isoDate(policy.date)}};
  }
  // Reached only for a kind value outside the three handled above.
  return {{"policy", nullptr}};
}
}  // namespace

int main(int argc, char** argv) {
  // The bundle defaults to the build-time directory and the system version to 17.0; home and
  // family have no default.
  std::string home, familyName, png, tap, bundle = QUORVI_WIDGET_BUNDLE_DIR, os = kDefaultSystemVersion;
  std::string scaleText;
  bool snapshot = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and advances i past it; a flag given last exits at once with status
    // 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--home") home = value();
    else if (arg == "--family") familyName = value();
    else if (arg == "--png") png = value();
    else if (arg == "--tap") tap = value();
    else if (arg == "--bundle") bundle = value();
    else if (arg == "--os") os = value();
    else if (arg == "--scale") scaleText = value();
    else if (arg == "--snapshot") snapshot = true;
    else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }
  // An unknown or missing family name gives none, which is reported with the usage text.
  auto family = widgetkit::widgetFamilyNamed(familyName);
  if (home.empty() || !family) {
    usage(stderr);
    return 2;
  }
  // A tap is parsed only when given. A bad coordinate becomes NaN rather than an error, so "1,2,3"
  // gives y NaN, because "2,3" is not one number.
  double tapX = 0, tapY = 0;
  if (!tap.empty()) {
    const auto comma = tap.find(',');
    if (comma == std::string::npos) {
      std::fprintf(stderr, "--tap takes X,Y\n");
      return 2;
    }
    tapX = coordinate(tap.substr(0, comma));
    tapY = coordinate(tap.substr(comma + 1));
  }
  double scale = kDefaultScale;
  if (!scaleText.empty()) {
    scale = coordinate(scaleText);
    // Written as a negation so NaN from non-numeric text is refused too; 0 and 9 are refused and 8
    // is accepted.
    if (!(scale > 0 && scale <= kMaxScale)) {
      std::fprintf(stderr, "--scale takes a number above 0 and at most %g\n", kMaxScale);
      return 2;
    }
  }
  // A version text the platform does not accept ends the run with status 2 before any widget code
  // runs.
  if (!foundation::NSProcessInfo::setOperatingSystemVersion(os)) {
    std::fprintf(stderr, "--os takes a version such as 16.4 or 17.0\n");
    return 2;
  }
  // The extension lives within a few tens of megabytes: one heap for every thread (the
  // URL session's too), and large blocks always given back when freed.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The executor, device home, bundle and screen scale are all set before the widget configuration
  // is built below, so the provider and the content see them.
  auto executor = std::make_shared<dispatch::ThreadedExecutor>();
  dispatch::setExecutor(executor);
  foundation::DeviceHome::set(home);
  if (!bundle.empty()) foundation::NSBundle::setMainBundlePath(bundle);
  uikit::UIScreen::mainScreen().setScale(scale);

  // The platform's widget-bundle main: the bundle's body is the one widget.
  auto configuration = QuorviWidgetBundle{}.body().body();
  // The first output line: the widget kind, its pending reload-request count, its gallery texts,
  // and its content margins as [top, leading, bottom, trailing].
  long long reloads = widgetkit::WidgetCenter::shared().takeReloadRequests(configuration.kind);
  std::cout << nlohmann::json{{"kind", configuration.kind}, {"reloadRequests", reloads},
                              {"displayName", configuration.configurationDisplayName},
                              {"description", configuration.description},
                              {"contentMargins", [&] {
                                 auto m = widgetkit::contentMargins(*family, configuration.contentMarginsDisabled);
                                 return nlohmann::json{m.top, m.leading, m.bottom, m.trailing};
                               }()}}.dump()
            << "\n";

  widgetkit::TimelineProviderContext context{*family, widgetkit::widgetFamilySize(*family), false};
  std::vector<SimpleEntry> entries;
  std::optional<widgetkit::TimelineReloadPolicy> policy;  // a snapshot has none
  // The entries are read right after these calls return, so this relies on the provider calling
  // its completion before returning.
  if (snapshot)
    configuration.provider->getSnapshot(context, [&](SimpleEntry e) { entries.push_back(std::move(e)); });
  else
    configuration.provider->getTimeline(context, [&](widgetkit::Timeline<SimpleEntry> t) {
      entries = std::move(t.entries);
      policy = t.policy;
    });
  // One JSON line per entry, then the reload policy line, which only a timeline has.
  for (auto& entry : entries) std::cout << describe(entry).dump() << "\n";
  if (policy) std::cout << describe(*policy).dump() << "\n";

  // Only the first entry is laid out, hit-tested and drawn.
  const SimpleEntry& current = entries.front();
  coregraphics::CGSize size = context.displaySize;
  swiftui::PangoTextMeasurer measurer;
  swiftui::LayoutEngine engine(measurer);
  // The content closure is given the inner size left after the family's content margins, unless
  // the configuration turns them off.
  auto placed = widgetkit::layoutWidget(
      engine, [&](coregraphics::CGSize inner) { return configuration.content(current, *family, inner); }, *family,
      size, configuration.contentMarginsDisabled);
  if (!tap.empty()) {
    auto url = swiftui::hitTest(placed, {tapX, tapY});
    // JSON has no NaN, so an unparsable coordinate is printed as null.
    auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); };
    std::cout << nlohmann::json{{"tap", {number(tapX), number(tapY)}},
                                {"url", url ? nlohmann::json(*url) : nlohmann::json(nullptr)}}.dump()
              << "\n";
  }
  int status = 0;
  // The pixel size is the point size times the scale, rounded; for example, 170 points at scale 3
  // is 510 pixels.
  if (!png.empty()) {
    // A band of rows at a time: the widget's memory holds the picture once.
    auto drawn = swiftui::renderImage(placed, static_cast<size_t>(std::lround(size.width * scale)),
                                      static_cast<size_t>(std::lround(size.height * scale)), scale);
    if (!drawn) {
      std::fprintf(stderr, "could not make a bitmap at scale %g\n", scale);
      return 1;
    }
    auto image = uikit::UIImage::imageWithCGImage(std::move(drawn), scale);
    auto data = uikit::UIImagePNGRepresentation(*image);
    // The image is released once encoded, so only the PNG bytes are held while writing.
    image.reset();
    std::optional<foundation::NSError> error;
    // A failed encode or write sets status 1 but still reaches the flushes below; only a bitmap
    // that could not be made returns at once.
    if (!data || !foundation::NSFileManager::writeAtomically(png, data->data(), data->size(), &error)) {
      std::fprintf(stderr, "could not write %s\n", png.c_str());
      status = 1;
    }
  }
  // std::_Exit runs no atexit handlers or static destructors, so every stream is flushed by hand
  // first.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
