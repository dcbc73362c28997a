/*
 * Exports "getStoreFront", which resolves with the storefront's country code. It resolves null
 * below system version 13, or when the payment queue has no storefront.
 */
#include "app/StoreFront.h"

#include "platform/foundation/NSProcessInfo.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(StoreFront, "", false);

StoreFront::StoreFront() {
  exportPromiseMethod("getStoreFront", [](const runtime::Value&, const runtime::Promise& promise) {
    if (!foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({13, 0, 0})) return promise.resolve(nullptr);
    auto storefront = storekit::SKPaymentQueue::defaultQueue().storefront();
    promise.resolve(storefront ? runtime::Value(storefront->countryCode()) : runtime::Value(nullptr));
  });
}
