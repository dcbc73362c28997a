/*
 * Declares one shared audio-session object that keeps the category, mode, route-sharing policy,
 * category options, activation flag and current route behind a single mutex. It also declares the
 * string constants and enums that name those settings and the keys of the session's notices. Apps
 * call the setters and read the getters. Tests call the device-side methods to move the route,
 * raise interruptions, arm one-shot failures and count calls. The port and route structs convert
 * to foundation::Value so they can be placed in notice user information.
 */
#pragma once
// The shared audio session: category, mode, route-sharing policy, activation,
// the current route, and the route-change and interruption notices. Nothing is
// sent to a sound device; tests drive routes and interruptions.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

namespace avfoundation {

// Categories and modes are carried as std::string, so these constants give the exact spellings
// that callers pass and compare.
inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionModeDefault = "AVAudioSessionModeDefault";

// Port type values are short strings that differ from the constants' names, so compare against the
// constants and not against their names.
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortAirPlay = "AirPlay";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* AVAudioSessionPortBluetoothLE = "BluetoothLE";
inline constexpr const char* AVAudioSessionPortHDMI = "HDMIOutput";
inline constexpr const char* AVAudioSessionPortCarAudio = "CarAudio";
inline constexpr const char* AVAudioSessionPortUSBAudio = "USBAudio";
inline constexpr const char* AVAudioSessionPortLineOut = "LineOut";

// The names of the two notices and the keys under which their user information is stored.
inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
inline constexpr const char* AVAudioSessionRouteChangePreviousRouteKey = "AVAudioSessionRouteChangePreviousRouteKey";
inline constexpr const char* AVAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* AVAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* AVAudioSessionInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
inline constexpr const char* AVAudioSessionInterruptionWasSuspendedKey = "AVAudioSessionInterruptionWasSuspendedKey";

// The fixed underlying type and explicit values keep the numbers stable when they are stored or
// compared as unsigned long.
enum class AVAudioSessionRouteSharingPolicy : unsigned long { Default = 0, LongFormAudio = 1, Independent = 2 };

// A plain enum, so these reasons convert implicitly to the unsigned long that changeRoute takes.
enum AVAudioSessionRouteChangeReason : unsigned long {
  AVAudioSessionRouteChangeReasonUnknown = 0,
  AVAudioSessionRouteChangeReasonNewDeviceAvailable = 1,
  AVAudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
  AVAudioSessionRouteChangeReasonCategoryChange = 3,
  AVAudioSessionRouteChangeReasonOverride = 4,
};

// Ended is 0 and Began is 1, so a zero type value means an interruption ended.
enum AVAudioSessionInterruptionType : unsigned long {
  AVAudioSessionInterruptionTypeEnded = 0,
  AVAudioSessionInterruptionTypeBegan = 1,
};
// A single bit, tested with & against an interruption options value.
inline constexpr unsigned long AVAudioSessionInterruptionOptionShouldResume = 1;

// One input or output port; toValue gives its form as a foundation::Value.
struct AVAudioSessionPortDescription {
  std::string portType;
  std::string portName;
  std::string UID;
  foundation::Value toValue() const;
};

// A route lists its inputs and outputs separately, and either list may be empty.
struct AVAudioSessionRouteDescription {
  std::vector<AVAudioSessionPortDescription> inputs;
  std::vector<AVAudioSessionPortDescription> outputs;
  foundation::Value toValue() const;
};

class AVAudioSession {
 public:
  // This is the only way to obtain a session, because the constructor is private.
  static AVAudioSession& sharedInstance();

  // Each setter returns false on failure and reports the error only through an ErrorOut that was
  // passed; the default is nullptr.
  bool setCategory(const std::string& category, foundation::ErrorOut error = nullptr);
  bool setCategoryModeRouteSharingPolicyOptions(const std::string& category, const std::string& mode,
                                                AVAudioSessionRouteSharingPolicy policy, unsigned long options,
                                                foundation::ErrorOut error = nullptr);
  bool setActiveWithOptions(bool active, unsigned long options, foundation::ErrorOut error = nullptr);

  // The getters return copies, so callers hold a snapshot rather than a reference into state
  // guarded by mutex_.
  std::string category() const;
  std::string mode() const;
  AVAudioSessionRouteSharingPolicy routeSharingPolicy() const;
  unsigned long categoryOptions() const;
  bool isActive() const;
  AVAudioSessionRouteDescription currentRoute() const;

  // Test and device side.
  // The route becomes `route` and a route-change notice with `reason` is posted by the session.
  void changeRoute(AVAudioSessionRouteDescription route, unsigned long reason);
  // Posts a route-change notice whose user information is exactly `userInfo`.
  void postRouteChange(const foundation::Value& userInfo);
  void beginInterruption(bool wasSuspended = false);
  void endInterruption(bool shouldResume);
  // Posts an interruption notice whose user information is exactly `userInfo`.
  void postInterruption(const foundation::Value& userInfo);
  // The next category or activation call fails with this error.
  void failNextCategoryChange(foundation::NSError error);
  void failNextActivation(foundation::NSError error);
  // Counters that tests read to check how many category changes and activations were made.
  int categoryChangeCount() const;
  int activationCount() const;
  // Back to the state of a new process: speaker route, solo ambient, inactive.
  void reset();

 private:
  AVAudioSession();
  // The mutex is mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::string category_;
  std::string mode_;
  AVAudioSessionRouteSharingPolicy policy_ = AVAudioSessionRouteSharingPolicy::Default;
  unsigned long options_ = 0;
  bool active_ = false;
  AVAudioSessionRouteDescription route_;
  // Each optional holds an armed failure; while it is empty, the matching call is not forced to
  // fail.
  std::optional<foundation::NSError> categoryFailure_, activationFailure_;
  int categoryChanges_ = 0;
  int activations_ = 0;
};

}  // namespace avfoundation
