#pragma once
// The receivers of work that the system hands to the application and that other
// components do: the CarPlay bridge, the Siri bridge, the runtime's file-system
// module and the chunked downloader's registry. Each component fills its own
// entry when it is built; an empty entry drops the request. Set them up before
// the launch; they are read on the main thread.
#include <functional>
#include <memory>
#include <string>

namespace carplay {
class CPInterfaceController;
class CPWindow;
}  // namespace carplay
namespace intents {
class INIntent;
class INIntentHandler;
}  // namespace intents

struct HandOffHooks {
  using BackgroundSessionReceiver = std::function<void(const std::string& identifier, std::function<void()> handler)>;

  // connectWithInterfaceController:window: and disconnect of the CarPlay bridge.
  std::function<void(const std::shared_ptr<carplay::CPInterfaceController>&, const std::shared_ptr<carplay::CPWindow>&)>
      carPlayConnect;
  std::function<void()> carPlayDisconnect;
  // The Siri bridge's current instance for a play-media intent; null for any other intent.
  std::function<std::shared_ptr<intents::INIntentHandler>(const std::shared_ptr<intents::INIntent>&)> siriHandlerForIntent;
  // The runtime's file-system module, then the chunked downloader's registry.
  BackgroundSessionReceiver fileSystemBackgroundSession;
  BackgroundSessionReceiver chunkedDownloadBackgroundSession;

  static HandOffHooks& shared();
  static void reset();
};
