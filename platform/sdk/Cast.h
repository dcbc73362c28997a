#pragma once
// The cast SDK's discovery set-up: criteria for a receiver application, the
// cast options on them, and the shared context that holds the options.
#include <optional>
#include <string>

namespace sdk {

class Cast {
 public:
  // The receiver application that plays media without an application of its own.
  static constexpr const char* kDefaultMediaReceiverApplicationID = "CC1AD845";

  struct DiscoveryCriteria {
    std::string applicationID;
  };
  struct Options {
    DiscoveryCriteria discoveryCriteria;
    bool disableDiscoveryAutostart = false;
    bool suspendSessionsWhenBackgrounded = true;
    bool physicalVolumeButtonsWillControlDeviceVolume = false;
  };

  static DiscoveryCriteria discoveryCriteriaWithApplicationID(const std::string& applicationID);
  // Installs the options as the shared context's; later calls are ignored, as the SDK's are.
  static void setSharedContextWithOptions(const Options& options);
  static std::optional<Options> sharedContextOptions();
  static void resetForNewProcess();
};

}  // namespace sdk
