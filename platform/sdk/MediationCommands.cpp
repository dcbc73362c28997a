/*
 * Builds the table of script commands that drive the simulated ad-mediation and ad-quality SDKs.
 * Each lambda checks its argument values, and when they don't fit it throws through `bad` with a
 * message naming the command; otherwise it hands a typed value to AdMediation or AdQuality. Shared
 * helpers turn format names and optional text or number fields into typed values, treating an
 * absent key and null alike. Plain commands return their answer at once. The one deferred command,
 * mediationCredits, answers through the reply it is handed once AdMediation settles the credits.
 */
#include "platform/sdk/CommandArguments.h"
#include "platform/sdk/MediationCommands.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AdQuality.h"

namespace sdk {
namespace {
using foundation::Value;

using command::arg;
using command::bad;
using command::wholeArgument;

// Only strings that mediationFormatNamed recognises pass; a non-string or an unknown name throws,
// so callers get a valid format or no return at all.
MediationFormat formatArgument(const Value& v, const char* command) {
  auto format = v.is_string() ? mediationFormatNamed(v.get<std::string>()) : std::nullopt;
  if (!format) bad(std::string(command) + ": the format is \"interstitial\", \"rewardedVideo\", \"offerwall\" or \"banner\"");
  return *format;
}

// Gives the same four names that formatArgument's error message lists. The empty string is reached
// only for a value outside the four enumerators.
const char* formatName(MediationFormat format) {
  switch (format) {
    case MediationFormat::Interstitial: return "interstitial";
    case MediationFormat::RewardedVideo: return "rewardedVideo";
    case MediationFormat::Offerwall: return "offerwall";
    case MediationFormat::Banner: return "banner";
  }
  return "";
}

// Absent and null both give nullopt, so scripts may leave optional fields out. Any other
// non-string value throws rather than being converted.
std::optional<std::string> textField(const Value& o, const char* key, const char* command) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  if (!o[key].is_string()) bad(std::string(command) + ": " + key + " is a text");
  return o[key].get<std::string>();
}

// Follows the same absent-or-null rule as textField. Booleans, infinities and NaN are rejected, so
// a reward amount or revenue that gets through is always a finite number.
std::optional<double> numberField(const Value& o, const char* key, const char* command) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  if (!o[key].is_number() || o[key].is_boolean() || !std::isfinite(o[key].get<double>()))
    bad(std::string(command) + ": " + key + " is a finite number");
  return o[key].get<double>();
}
}  // namespace

MediationCommands mediationCommands() {
  MediationCommands commands;
  auto& plain = commands.plain;
  plain["mediationNext"] = [](const Value& args) -> Value {
    auto format = formatArgument(arg(args, 0), "mediationNext");
    const Value& o = arg(args, 1);
    // A null second argument keeps every outcome field at its default.
    if (!o.is_null() && !o.is_object()) bad("mediationNext expects (format, {fail, message, delayMs})");
    MediationLoadOutcome outcome;
    if (o.is_object()) {
      if (o.contains("fail")) {
        if (!o["fail"].is_boolean()) bad("mediationNext: fail is true or false");
        outcome.fail = o["fail"].get<bool>();
      }
      if (auto message = textField(o, "message", "mediationNext")) outcome.message = *message;
      if (auto delay = numberField(o, "delayMs", "mediationNext")) {
        // The range is checked before the cast, and the cast then truncates any fraction, so 12.7
        // becomes 12.
        if (*delay < 0 || *delay > 600000) bad("mediationNext: delayMs is 0 to 600000");
        outcome.delayMs = static_cast<long long>(*delay);
      }
    }
    AdMediation::scriptNextLoad(format, outcome);
    return true;
  };
  plain["mediationAvailable"] = [](const Value& args) -> Value {
    auto format = formatArgument(arg(args, 0), "mediationAvailable");
    const Value& available = arg(args, 1);
    if (!available.is_boolean()) bad("mediationAvailable: the second argument is true or false");
    // Only the three full-screen formats can be marked available; "banner" throws even with a
    // valid boolean.
    if (format == MediationFormat::Banner) bad("mediationAvailable: banners are loaded, not made available");
    AdMediation::setAvailable(format, available.get<bool>());
    return true;
  };
  plain["adQualityInit"] = [](const Value& args) -> Value {
    const Value& failure = arg(args, 0);
    // Null scripts a next start that succeeds.
    if (failure.is_null()) {
      AdQuality::scriptNextInit(std::nullopt);
      return true;
    }
    if (!failure.is_object()) bad("adQualityInit expects null or {code, message}");
    auto message = textField(failure, "message", "adQualityInit");
    // Both a code key and a text message are required; the code is then read through wholeArgument
    // as a long long.
    if (!failure.contains("code") || !message) bad("adQualityInit: a failure has a whole code and a message");
    auto code = wholeArgument<long long>(failure["code"], "adQualityInit", "the failure's code");
    AdQuality::scriptNextInit(AdQualityFailure{code, *message});
    return true;
  };
  plain["mediationScreen"] = [](const Value&) -> Value {
    auto screen = AdMediation::screen();
    // Null when nothing is on screen.
    if (!screen) return nullptr;
    return Value{{"format", formatName(screen->format)}, {"placement", screen->placement}};
  };
  plain["mediationTap"] = [](const Value&) -> Value { return AdMediation::userTap(); };
  plain["mediationClose"] = [](const Value&) -> Value { return AdMediation::userClose(); };
  plain["mediationReward"] = [](const Value& args) -> Value {
    const Value& o = arg(args, 0);
    if (!o.is_object()) bad("mediationReward expects {placementName, rewardName, rewardAmount}");
    // Each field is optional, but a field of the wrong type throws before userReward is called.
    MediationPlacementInfo info{textField(o, "placementName", "mediationReward"), textField(o, "rewardName", "mediationReward"),
                                numberField(o, "rewardAmount", "mediationReward")};
    return AdMediation::userReward(info);
  };
  plain["mediationImpression"] = [](const Value& args) -> Value {
    const Value& o = arg(args, 0);
    // Null reports an impression that carries no data record.
    if (o.is_null()) {
      AdMediation::userImpression(std::nullopt);
      return true;
    }
    if (!o.is_object()) bad("mediationImpression expects an impression record or null");
    const char* c = "mediationImpression";
    // Fields that are absent or null in the record stay empty in `data`. Any present field of the
    // wrong type throws, so a partly bad record is never delivered.
    MediationImpressionData data;
    data.auctionId = textField(o, "auctionId", c);
    data.adUnit = textField(o, "adUnit", c);
    data.country = textField(o, "country", c);
    data.ab = textField(o, "ab", c);
    data.segmentName = textField(o, "segmentName", c);
    data.placement = textField(o, "placement", c);
    data.adNetwork = textField(o, "adNetwork", c);
    data.instanceName = textField(o, "instanceName", c);
    data.instanceId = textField(o, "instanceId", c);
    data.precision = textField(o, "precision", c);
    data.encryptedCPM = textField(o, "encryptedCPM", c);
    data.revenue = numberField(o, "revenue", c);
    data.lifetimeRevenue = numberField(o, "lifetimeRevenue", c);
    AdMediation::userImpression(data);
    return true;
  };
  plain["mediationBanner"] = [](const Value& args) -> Value {
    const Value& action = arg(args, 0);
    // The action must match one of these four strings exactly, case included, before AdMediation
    // sees it.
    static const std::vector<std::string> actions = {"click", "present", "dismiss", "leave"};
    if (!action.is_string() || std::find(actions.begin(), actions.end(), action.get<std::string>()) == actions.end())
      bad("mediationBanner: the action is \"click\", \"present\", \"dismiss\" or \"leave\"");
    return AdMediation::userBanner(action.get<std::string>());
  };
  plain["mediationBannerHost"] = [](const Value&) -> Value {
    auto banner = AdMediation::lastBanner();
    // Gives null when no banner exists or when the last banner has no superview.
    auto host = banner ? banner->superview() : nullptr;
    if (!host) return nullptr;
    auto center = banner->center();
    return Value{{"tag", host->tag()},
                 {"center", {{"x", center.x}, {"y", center.y}}},
                 {"label", host->accessibilityLabel() ? Value(*host->accessibilityLabel()) : Value(nullptr)}};
  };
  // The lambda returns at once; `reply` runs later, when userCredits calls back with whether the
  // credits were taken.
  commands.deferred["mediationCredits"] = [](const Value& args, AdReply reply) {
    const Value& credits = arg(args, 0);
    if (!credits.is_object()) bad("mediationCredits expects the credits as an object");
    AdMediation::userCredits(credits, [reply](bool taken) { reply(Value(taken)); });
  };
  return commands;
}

}  // namespace sdk
