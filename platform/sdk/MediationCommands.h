#pragma once
// The ad-mediation SDK and its ad-quality companion as a script drives them (the
// simulator's `host.system` commands); bad arguments throw std::invalid_argument
// with a readable message. Formats: "interstitial", "rewardedVideo", "offerwall", "banner".
//   mediationNext(format, {fail, message, delayMs})   how the next load ends
//   mediationAvailable(format, bool)                  an ad is (no longer) ready
//   adQualityInit(failure?)                           the next ad-quality start: null succeeds, {code, message} fails
//   mediationScreen()                                 {"format", "placement"} of the ad on screen, or null
//   mediationTap() mediationClose()                   the user, on the ad on screen
//   mediationReward({placementName, rewardName, rewardAmount})   the rewarded video on screen pays
//   mediationCredits(credits)                         offerwall credits; answers whether they were taken
//   mediationImpression(record | null)                impression data
//   mediationBanner("click" | "present" | "dismiss" | "leave")   the user, on the banner
//   mediationBannerHost()                             {"tag", "center", "label"} of the view holding the banner, or null
#include <functional>
#include <map>
#include <string>

#include "platform/sdk/AdCommands.h"

namespace sdk {

using AdReply = std::function<void(const foundation::Value& result)>;
using DeferredAdCommand = std::function<void(const foundation::Value& args, AdReply reply)>;

struct MediationCommands {
  std::map<std::string, AdCommand> plain;
  std::map<std::string, DeferredAdCommand> deferred;  // reply later, from any thread
};

MediationCommands mediationCommands();

}  // namespace sdk
