/*
 * Builds the table of script commands that drive the simulated ads and consent SDKs. Each command
 * is a lambda that checks its JSON-like arguments, calls `bad` on anything malformed, and then
 * calls into `AdLoads`, `MobileAds`, `FullScreenPresentingAd`, `BannerView`, `ConsentInformation`
 * or `UIApplication`. Commands that take a view tag resolve it through the caller's `ViewForTag`
 * callback and a depth-first search for a `BannerView`. Without a tag, they fall back to the
 * full-screen ad on screen. Windows made by `addWindow` stay referenced in `gWindows` until
 * `resetAdCommandsForNewProcess` clears them.
 */
#include "platform/sdk/CommandArguments.h"
#include "platform/sdk/AdCommands.h"

#include <cmath>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <vector>

#include "platform/sdk/BannerView.h"
#include "platform/sdk/Consent.h"
#include "platform/sdk/FullScreenAds.h"
#include "platform/sdk/MobileAds.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace sdk {
namespace {
using foundation::Value;

// Guards `gWindows`, because `addWindow` appends to it and the reset clears it, possibly from
// different threads.
std::mutex gWindowsMutex;
// Holds a shared reference to every window `addWindow` created, so this table keeps them alive at
// least until `resetAdCommandsForNewProcess`.
std::vector<std::shared_ptr<uikit::UIWindow>> gWindows;

// A window whose `className()` returns whatever name the script chose, so code that inspects
// window classes sees a window of that kind.
class NamedWindow : public uikit::UIWindow {
 public:
  explicit NamedWindow(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }

 private:
  std::string name_;
};

using command::arg;
using command::bad;
using command::wholeArgument;

// A null value means "no tag", so the caller falls back to the full-screen ad. Any other value
// must pass `wholeArgument`'s check as an int, or the command fails.
std::optional<int> tagArgument(const Value& v, const char* command) {
  if (v.is_null()) return std::nullopt;
  return wholeArgument<int>(v, command, "the view tag", 1);
}

// Searches depth-first and returns the view itself if it is a banner, otherwise the first banner
// found among its subviews in order, recursing into each. A null view yields null.
std::shared_ptr<BannerView> bannerIn(const std::shared_ptr<uikit::UIView>& view) {
  if (!view) return nullptr;
  if (auto banner = std::dynamic_pointer_cast<BannerView>(view)) return banner;
  for (auto& sub : view->subviews())
    if (auto banner = bannerIn(sub)) return banner;
  return nullptr;
}

// Accepts either two numbers or a string matched as a whole. For example, "320x50" and [320, 50]
// both give `AdSizeFromCGSize(320, 50)`, while "320x50px" or a six-digit side fails `regex_match`
// and falls through to `bad`.
AdSize sizeArgument(const Value& v) {
  if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
    return AdSizeFromCGSize(v[0].get<double>(), v[1].get<double>());
  if (v.is_string()) {
    std::smatch m;
    std::string text = v.get<std::string>();
    if (std::regex_match(text, m, std::regex("([0-9]{1,5})x([0-9]{1,5})"))) return AdSizeFromCGSize(std::stod(m[1]), std::stod(m[2]));
  }
  bad("adNextLoad: size is \"WIDTHxHEIGHT\" or [width, height]");
}

// Numbers go through `wholeArgument`, and names through the table below. "AVAILABLE" and
// "UNAVAILABLE" share the values of "REQUIRED" and "NOT_REQUIRED", so {"formStatus": "AVAILABLE"}
// gives 1. Any other name or type fails, with the key in the message.
int statusArgument(const Value& v, const char* key) {
  if (v.is_number()) return wholeArgument<int>(v, "consentState", key);
  if (v.is_string()) {
    static const std::map<std::string, int> names = {{"UNKNOWN", 0}, {"REQUIRED", 1}, {"NOT_REQUIRED", 2}, {"OBTAINED", 3},
                                                     {"AVAILABLE", 1}, {"UNAVAILABLE", 2}};
    auto it = names.find(v.get<std::string>());
    if (it != names.end()) return it->second;
  }
  bad(std::string("consentState: ") + key + " is a number or a status name");
}

// A full-screen presenting ad takes precedence. Otherwise the key window's presentation chain is
// walked, then every window of the application. The result is null when no SDK screen is found.
Value screen() {
  if (auto ad = FullScreenPresentingAd::adOnScreen()) return Value{{"kind", ad->kind()}, {"adUnitID", ad->adUnitID()}};
  auto app = uikit::UIApplication::sharedApplication();
  auto window = app ? app->keyWindow() : nullptr;
  std::shared_ptr<uikit::UIViewController> top = window ? window->rootViewController() : nullptr;
  std::shared_ptr<AdScreenController> found;
  while (top) {
    // The match is overwritten at each level, so the most deeply presented SDK screen in the chain
    // wins.
    if (auto sdkScreen = std::dynamic_pointer_cast<AdScreenController>(top)) found = sdkScreen;
    top = top->presentedViewController();
  }
  if (!found) {
    // Forms and screens may stand over another window (an overlay).
    if (app)
      for (auto& w : app->windows())
        for (auto c = w->rootViewController(); c; c = c->presentedViewController())
          if (auto sdkScreen = std::dynamic_pointer_cast<AdScreenController>(c)) found = sdkScreen;
  }
  // A null pointer converts to a null `Value`, which is what scripts see when nothing of the SDK
  // is shown.
  if (!found) return nullptr;
  Value v{{"kind", found->kind}};
  // Only the debug options screen adds an ad unit ID; other screens report just their kind.
  if (auto debug = std::dynamic_pointer_cast<DebugOptionsViewController>(found)) v["adUnitID"] = debug->adUnitID;
  return v;
}
}  // namespace

// Held while clearing, so a concurrent `addWindow` cannot push into the vector mid-clear.
void resetAdCommandsForNewProcess() {
  std::lock_guard<std::mutex> lock(gWindowsMutex);
  gWindows.clear();
}

// `bannerForTag` captures `viewForTag` by value, so the table stays usable after the caller's copy
// is gone. A missing tag gives null, which lets commands fall back to the on-screen ad. A tag that
// resolves to no banner, or an absent callback, is an error rather than a fallback.
std::map<std::string, AdCommand> adCommands(ViewForTag viewForTag) {
  auto bannerForTag = [viewForTag](const Value& v, const char* command) -> std::shared_ptr<BannerView> {
    auto tag = tagArgument(v, command);
    if (!tag) return nullptr;
    auto banner = viewForTag ? bannerIn(viewForTag(*tag)) : nullptr;
    if (!banner) bad(std::string(command) + ": view " + std::to_string(*tag) + " shows no banner");
    return banner;
  };
  return {
      {"adNextLoad",
       [](const Value& args) -> Value {
         const Value& o = arg(args, 0);
         // Every key is optional; keys that are absent leave the `AdLoadOutcome` default in place.
         if (!o.is_object()) bad("adNextLoad expects an object {fail, code, message, reward, adManager, size, delayMs}");
         AdLoadOutcome outcome;
         if (o.contains("fail")) {
           if (!o["fail"].is_boolean()) bad("adNextLoad: fail is true or false");
           outcome.fail = o["fail"].get<bool>();
         }
         if (o.contains("code")) {
           if (!o["code"].is_number_integer()) bad("adNextLoad: code is an SDK error number");
           outcome.code = o["code"].get<long long>();
         }
         if (o.contains("message")) {
           if (!o["message"].is_string()) bad("adNextLoad: message is a text");
           outcome.message = o["message"].get<std::string>();
         }
         if (o.contains("reward")) {
           const Value& r = o["reward"];
           // An explicit null clears any reward, while omitting the key keeps the default.
           if (r.is_null()) outcome.reward.reset();
           else if (r.is_object() && r.value("type", Value()).is_string() && r.value("amount", Value()).is_number())
             outcome.reward = AdReward{r["type"].get<std::string>(), r["amount"].get<double>()};
           else bad("adNextLoad: reward is {type, amount} or null");
         }
         if (o.contains("adManager")) {
           if (!o["adManager"].is_boolean()) bad("adNextLoad: adManager is true or false");
           outcome.adManager = o["adManager"].get<bool>();
         }
         if (o.contains("size")) outcome.size = sizeArgument(o["size"]);
         if (o.contains("delayMs")) {
           const Value& d = o["delayMs"];
           // The negated comparison also rejects NaN, which fails both tests. A value such as
           // 1500.7 passes and is truncated to 1500 below.
           if (!d.is_number() || !(d.get<double>() >= 0 && d.get<double>() <= 600000)) bad("adNextLoad: delayMs is 0 to 600000");
           outcome.delayMs = static_cast<long long>(d.get<double>());
         }
         // The script's outcome is handed over as a whole; the command itself only reports
         // success.
         AdLoads::scriptNextLoad(outcome);
         return true;
       }},
      {"adAdapters",
       [](const Value& args) -> Value {
         const Value& list = arg(args, 0);
         if (!list.is_array()) bad("adAdapters expects a list of {name, state, description}");
         std::vector<AdapterStatus> statuses;
         for (auto& a : list) {
           if (!a.is_object() || !a.value("name", Value()).is_string()) bad("adAdapters: every adapter has a name");
           // A missing or non-integer state counts as 1. A state of 0 maps to `NotReady` and any
           // other integer to `Ready`. A non-string description becomes empty.
           int state = a.value("state", Value(1)).is_number_integer() ? a["state"].get<int>() : 1;
           statuses.push_back({a["name"].get<std::string>(), state == 0 ? AdapterInitializationState::NotReady : AdapterInitializationState::Ready,
                               a.value("description", Value("")).is_string() ? a.value("description", std::string()) : ""});
         }
         MobileAds::setAdapterStatuses(statuses);
         // Returns how many adapter statuses were installed.
         return static_cast<long>(statuses.size());
       }},
      {"adInspectorClose",
       [](const Value& args) -> Value {
         const Value& code = arg(args, 0);
         // A null code closes the inspector without an error code; otherwise the code must be a
         // whole number.
         if (code.is_null()) return MobileAds::closeAdInspector(std::nullopt);
         return MobileAds::closeAdInspector(wholeArgument<long long>(code, "adInspectorClose", "the code"));
       }},
      {"adScreen", [](const Value&) -> Value { return screen(); }},
      {"adTap",
       [bannerForTag](const Value& args) -> Value {
         // A tagged banner takes precedence. With no tag, the full-screen ad on screen is used,
         // and the result is false when there is none.
         if (auto banner = bannerForTag(arg(args, 0), "adTap")) return banner->userTap();
         auto ad = FullScreenPresentingAd::adOnScreen();
         if (!ad) return false;
         ad->userTap();
         return true;
       }},
      {"adClose",
       [bannerForTag](const Value& args) -> Value {
         if (auto banner = bannerForTag(arg(args, 0), "adClose")) return banner->userClose();
         auto ad = FullScreenPresentingAd::adOnScreen();
         // Without a tag: a banner's screen too, when its view is gone.
         if (!ad) {
           // Covers a banner whose opened screen outlived its view, which tag lookup can no longer
           // reach.
           auto banner = BannerView::bannerWithOpenScreen();
           return banner ? banner->userClose() : false;
         }
         ad->userClose();
         return true;
       }},
      {"adEarnReward",
       [](const Value&) -> Value {
         auto ad = FullScreenPresentingAd::adOnScreen();
         return ad ? ad->userEarnReward() : false;
       }},
      {"adPaid",
       [bannerForTag](const Value& args) -> Value {
         const Value& v = arg(args, 0);
         AdValue value;
         if (v.is_number()) {
           // A bare number sets only the amount, leaving the precision and currency defaults.
           value.value = v.get<double>();
         } else if (v.is_object() && v.value("value", Value()).is_number()) {
           value.value = v["value"].get<double>();
           // A missing or non-integer precision counts as 0. Values 0 to 3 are cast directly to
           // `AdValuePrecision`.
           int precision = v.value("precision", Value(0)).is_number_integer() ? v["precision"].get<int>() : 0;
           if (precision < 0 || precision > 3) bad("adPaid: precision is 0 to 3");
           value.precision = static_cast<AdValuePrecision>(precision);
           if (v.contains("currency")) {
             if (!v["currency"].is_string()) bad("adPaid: currency is a text");
             value.currencyCode = v["currency"].get<std::string>();
           }
         } else {
           bad("adPaid expects an amount or {value, precision, currency}");
         }
         // The amount is checked after both forms are parsed, so an infinite value is rejected in
         // either form, and before the tag is resolved.
         if (!std::isfinite(value.value)) bad("adPaid: the amount is a finite number");
         if (auto banner = bannerForTag(arg(args, 1), "adPaid")) {
           banner->reportPaid(value);
           return true;
         }
         auto ad = FullScreenPresentingAd::adOnScreen();
         if (!ad) return false;
         ad->reportPaid(value);
         return true;
       }},
      {"adAppEvent",
       [bannerForTag](const Value& args) -> Value {
         const Value& name = arg(args, 0);
         const Value& info = arg(args, 1);
         if (!name.is_string()) bad("adAppEvent expects a name");
         if (!info.is_null() && !info.is_string()) bad("adAppEvent: the information is a text");
         // A null info is passed on as an absent optional, not as an empty string.
         std::optional<std::string> text = info.is_string() ? std::optional<std::string>(info.get<std::string>()) : std::nullopt;
         if (auto banner = bannerForTag(arg(args, 2), "adAppEvent")) return banner->receiveAppEvent(name.get<std::string>(), text);
         auto ad = FullScreenPresentingAd::adOnScreen();
         return ad ? ad->receiveAppEvent(name.get<std::string>(), text) : false;
       }},
      {"consentState",
       [](const Value& args) -> Value {
         const Value& o = arg(args, 0);
         if (!o.is_object()) bad("consentState expects {consentStatus, formStatus, privacyOptionsRequirementStatus}");
         auto& info = ConsentInformation::sharedInstance();
         // Absent keys keep the shared instance's current values. For example, {"formStatus":
         // "AVAILABLE"} changes only the form status.
         int consent = o.contains("consentStatus") ? statusArgument(o["consentStatus"], "consentStatus") : static_cast<int>(info.consentStatus());
         int form = o.contains("formStatus") ? statusArgument(o["formStatus"], "formStatus") : static_cast<int>(info.formStatus());
         int privacy = o.contains("privacyOptionsRequirementStatus")
                           ? statusArgument(o["privacyOptionsRequirementStatus"], "privacyOptionsRequirementStatus")
                           : static_cast<int>(info.privacyOptionsRequirementStatus());
         ConsentInformation::setState(static_cast<ConsentStatus>(consent), static_cast<FormStatus>(form),
                                      static_cast<PrivacyOptionsRequirementStatus>(privacy));
         return true;
       }},
      {"consentAnswer",
       [](const Value& args) -> Value {
         const Value& answer = arg(args, 0);
         // The argument is compared against string literals, so a non-string argument matches
         // neither and is rejected.
         if (answer != "consent" && answer != "decline") bad("consentAnswer expects \"consent\" or \"decline\"");
         return ConsentInformation::answer(answer == "consent");
       }},
      {"consentFailNext",
       [](const Value& args) -> Value {
         const Value& operation = arg(args, 0);
         const Value& message = arg(args, 1);
         if (!operation.is_string() || !message.is_string()) bad("consentFailNext expects an operation and a message");
         // A false result from `failNext` means the operation name is not one it knows.
         if (!ConsentInformation::failNext(operation.get<std::string>(), message.get<std::string>()))
           bad("consentFailNext: the operations are update, loadForm, presentForm, loadAndPresent, privacyOptions, readTCString");
         return true;
       }},
      {"addWindow",
       [](const Value& args) -> Value {
         const Value& o = arg(args, 0);
         if (!o.is_object()) bad("addWindow expects {className, level}");
         // `className` defaults to "UIWindow". A non-string value becomes "" and is rejected
         // below, as is an explicit empty string.
         std::string className = o.value("className", Value("UIWindow")).is_string() ? o.value("className", std::string("UIWindow")) : "";
         if (className.empty()) bad("addWindow: className is a text");
         double level = 0;
         if (o.contains("level")) {
           if (!o["level"].is_number() || !std::isfinite(o["level"].get<double>())) bad("addWindow: level is a finite number");
           level = o["level"].get<double>();
         }
         auto app = uikit::UIApplication::sharedApplication();
         if (!app) bad("addWindow: the application has not started");
         // The default name gives a plain `UIWindow`; any other name gives a `NamedWindow` that
         // reports it.
         auto window = className == "UIWindow" ? std::make_shared<uikit::UIWindow>() : std::make_shared<NamedWindow>(className);
         window->setWindowLevel(level);
         // Gives the window a root controller, so presentation-chain walks such as `screen()` have
         // a starting point.
         window->setRootViewController(std::make_shared<uikit::UIViewController>());
         window->setHidden(false);
         app->addWindow(window);
         // The lock is taken only after the application has the window, and guards just the push
         // into `gWindows`.
         std::lock_guard<std::mutex> lock(gWindowsMutex);
         gWindows.push_back(window);
         // Returns the application's window count after the addition.
         return static_cast<long>(app->windows().size());
       }},
  };
}

}  // namespace sdk
