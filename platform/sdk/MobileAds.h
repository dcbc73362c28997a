#pragma once
// The mobile-ads SDK's start. The completion, when one is given, gets the
// adapters' status on the main queue.
#include <functional>

#include "platform/foundation/Value.h"

namespace sdk {

class MobileAds {
 public:
  using StartCompletion = std::function<void(const foundation::Value& adapterStatus)>;
  static MobileAds& sharedInstance();
  void startWithCompletionHandler(StartCompletion completion);
  bool isStarted() const;
  static void resetForNewProcess();
};

}  // namespace sdk
