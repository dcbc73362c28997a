#pragma once
// The mobile-ads SDK: start with adapter statuses, the process-wide request
// configuration, ad sizes, requests, the ad inspector and the debug-options
// controller, and the scripting of how loads end. Outcomes never land inside
// the call that asked for them: they come later on the main queue, after 200 ms
// for a load, or when a test completes it once automatic outcomes are off.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIViewController.h"

namespace sdk {

using AdError = foundation::NSError;
inline constexpr const char* kAdErrorDomain = "com.mobileads.sdk";
// The SDK's error codes (the numbers the bridge maps to its texts).
enum AdErrorCode : long long {
  AdErrorInvalidRequest = 0,
  AdErrorNoFill = 1,
  AdErrorNetworkError = 2,
  AdErrorServerError = 3,
  AdErrorTimeout = 5,
  AdErrorInternalError = 11,
  AdErrorInvalidArgument = 12,
  AdErrorAdAlreadyUsed = 19,
};
AdError makeAdError(long long code, const std::string& message);

// Adapter initialisation states.
enum class AdapterInitializationState : int { NotReady = 0, Ready = 1 };
struct AdapterStatus {
  std::string className;
  AdapterInitializationState state = AdapterInitializationState::Ready;
  std::string description;
};

// Content ratings, as the SDK names them.
inline constexpr const char* MaxAdContentRatingGeneral = "G";
inline constexpr const char* MaxAdContentRatingParentalGuidance = "PG";
inline constexpr const char* MaxAdContentRatingTeen = "T";
inline constexpr const char* MaxAdContentRatingMatureAudience = "MA";
// The identifier that stands for the simulator in the test-device list.
inline constexpr const char* SimulatorID = "Simulator";

struct RequestConfiguration {
  std::optional<std::string> maxAdContentRating;
  std::optional<bool> tagForChildDirectedTreatment;
  std::optional<bool> tagForUnderAgeOfConsent;
  std::vector<std::string> testDeviceIdentifiers;
};

// Width and height in points; special sizes carry a flag instead of fixed sides.
struct AdSize {
  enum Flag : int { Fixed = 0, Fluid = 1, AnchoredAdaptive = 2, InlineAdaptive = 3 };
  double width = 0;
  double height = 0;
  Flag flag = Fixed;
  bool operator==(const AdSize&) const = default;
  std::string description() const;
};
inline constexpr AdSize AdSizeBanner{320, 50};
inline constexpr AdSize AdSizeLargeBanner{320, 100};
inline constexpr AdSize AdSizeMediumRectangle{300, 250};
inline constexpr AdSize AdSizeFullBanner{468, 60};
inline constexpr AdSize AdSizeLeaderboard{728, 90};
inline constexpr AdSize AdSizeSkyscraper{120, 600};
inline constexpr AdSize AdSizeFluid{0, 0, AdSize::Fluid};
AdSize AdSizeFromCGSize(double width, double height);
// Anchored: the height is the width / 6.4 rounded, kept within 50 and 90 points
// and within 15% of the screen's height. Inline: any height, settled by the ad.
AdSize currentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(double width);
AdSize currentOrientationInlineAdaptiveBannerAdSizeWithWidth(double width);

// A request keeps the values it was given as they were given.
class AdRequest {
 public:
  virtual ~AdRequest() = default;
  // The network extras for additional parameters; absent until attached.
  std::optional<foundation::Value> networkExtras;
  std::optional<foundation::Value> keywords;
  std::optional<foundation::Value> contentURL;
  std::optional<foundation::Value> requestAgent;
  // What the call log may show: values, with identifiers only as present or absent.
  virtual foundation::Value loggable() const;
};
class AdManagerRequest : public AdRequest {
 public:
  std::optional<foundation::Value> customTargeting;
  std::optional<foundation::Value> publisherProvidedID;
  foundation::Value loggable() const override;
};

// How a load ends.
struct AdReward {
  std::string type;
  double amount = 0;
};
struct AdLoadOutcome {
  bool fail = false;
  long long code = AdErrorNoFill;
  std::string message = "Request Error: No ad to show.";
  // A rewarded ad's reward; none means the ad has none.
  std::optional<AdReward> reward = AdReward{"coins", 10};
  // A plain interstitial load serves an ad-manager interstitial.
  bool adManager = false;
  // The size a banner is served at (by default its first valid or requested size).
  std::optional<AdSize> size;
  // With automatic outcomes: after how long it ends.
  long long delayMs = 200;
};

class AdLoads {
 public:
  // On by default; off, every load waits for completeNext.
  static void setAutomatic(bool automatic);
  static bool isAutomatic();
  // How the next load to start ends (in order, one per load); otherwise a fill.
  static void scriptNextLoad(AdLoadOutcome outcome);
  static size_t pendingCount();
  // Ends the oldest waiting load with `outcome` (else what was scripted for it) on the main queue.
  static bool completeNext(std::optional<AdLoadOutcome> outcome = std::nullopt);
  // Used by the ad classes: starts a load whose end calls `finish` on the main queue.
  static void begin(const std::string& kind, std::function<void(const AdLoadOutcome&)> finish);
  static void resetForNewProcess();
};

class MobileAds {
 public:
  using StartCompletion = std::function<void(const std::vector<AdapterStatus>& adapterStatuses)>;
  using InspectorCompletion = std::function<void(const std::optional<AdError>& error)>;

  static MobileAds& sharedInstance();
  // Every completion that waits gets the adapter statuses when the start ends.
  void startWithCompletionHandler(StartCompletion completion);
  bool isStarted() const;
  // Tests with automatic outcomes off end the start here.
  static bool completeStart();
  static void setAdapterStatuses(std::vector<AdapterStatus> statuses);

  RequestConfiguration requestConfiguration() const;
  void setRequestConfiguration(RequestConfiguration configuration);

  // Presents the inspector over `presenter`; without one it fails. It stays until closed.
  void presentAdInspectorFromViewControllerCompletionHandler(const std::shared_ptr<uikit::UIViewController>& presenter,
                                                             InspectorCompletion completion);
  // Closes the inspector on screen: with an error code (an SDK error) or without. False when none is open.
  static bool closeAdInspector(std::optional<long long> code);

  static void resetForNewProcess();
};

// The controller that the SDK presents for its own screens (inspector, debug options, ads).
class AdScreenController : public uikit::UIViewController {
 public:
  explicit AdScreenController(std::string kind) : kind(std::move(kind)) {}
  const std::string kind;
};

class DebugOptionsViewController : public AdScreenController {
 public:
  explicit DebugOptionsViewController(std::string adUnitID)
      : AdScreenController("debugOptions"), adUnitID(std::move(adUnitID)) {}
  const std::string adUnitID;
};

}  // namespace sdk
