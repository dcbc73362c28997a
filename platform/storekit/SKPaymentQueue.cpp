/*
 * Holds one process-wide payment queue whose only state is a storefront pointer guarded by a
 * mutex; readers get a shared pointer to a storefront that cannot change, so a later update swaps
 * the pointer without touching what earlier readers hold.
 */
#include "platform/storekit/SKPaymentQueue.h"

namespace storekit {

SKPaymentQueue& SKPaymentQueue::defaultQueue() {
  static SKPaymentQueue queue;
  return queue;
}

std::shared_ptr<const SKStorefront> SKPaymentQueue::storefront() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storefront_;
}

bool SKPaymentQueue::setStorefrontCountryCode(const std::optional<std::string>& countryCode) {
  if (countryCode) {
    // A code such as "usa" or "US" is refused and the current storefront is left as it was.
    if (countryCode->size() != 3) return false;
    for (char c : *countryCode)
      if (c < 'A' || c > 'Z') return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  storefront_ = countryCode ? std::make_shared<SKStorefront>(*countryCode) : nullptr;
  return true;
}

void SKPaymentQueue::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(mutex_);
  storefront_ = std::make_shared<SKStorefront>("USA");
}

}  // namespace storekit
