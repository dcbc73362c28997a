#pragma once
// The default payment queue, as far as the storefront goes: the App Store country
// of the signed-in account, as an ISO 3166-1 alpha-3 code. "USA" until the device
// changes it; no storefront at all when it is cleared.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace storekit {

class SKStorefront {
 public:
  explicit SKStorefront(std::string countryCode) : countryCode_(std::move(countryCode)) {}
  const std::string& countryCode() const { return countryCode_; }

 private:
  std::string countryCode_;
};

class SKPaymentQueue {
 public:
  static SKPaymentQueue& defaultQueue();

  std::shared_ptr<const SKStorefront> storefront() const;
  // The device's side: another country (three letters A-Z, else refused with false), or none.
  bool setStorefrontCountryCode(const std::optional<std::string>& countryCode);
  // Back to "USA" (a new process in tests).
  void resetForNewProcess();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SKStorefront> storefront_ = std::make_shared<SKStorefront>("USA");
};

}  // namespace storekit
