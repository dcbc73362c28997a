/*
 * Exports one promise method, "getInitialURL". It hops to the main queue and resolves with the
 * application delegate's initial URL as an absolute string, or with null.
 */
#include "app/LinkingHelper.h"

#include "app/AppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIApplication.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(LinkingHelper, "", true);

LinkingHelper::LinkingHelper() {
  exportPromiseMethod("getInitialURL", [](const runtime::Value&, const runtime::Promise& promise) {
    // The application delegate belongs to the main queue.
    dispatch::Queue::main()->async([promise] {
      auto application = uikit::UIApplication::sharedApplication();
      // A delegate that is not an AppDelegate, or no application at all, resolves null.
      auto delegate = std::dynamic_pointer_cast<AppDelegate>(application ? application->delegate() : nullptr);
      auto url = delegate ? delegate->initialURL() : std::nullopt;
      promise.resolve(url ? runtime::Value(url->absoluteString()) : runtime::Value(nullptr));
    });
  });
}
