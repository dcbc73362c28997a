#pragma once
// The update tests' store fixture with a runtime whose "Zerlin" module is the
// real one, driven as the bundle drives it.
#include <memory>
#include <string>

#include "platform/foundation/NSNotificationCenter.h"
#include "runtime/testing/RuntimeHarness.h"
#include "update/ZerlinModule.h"
#include "update/ZerlinTelemetryManager.h"
#include "update/tests/ZerlinTestSupport.h"

namespace zerlin_testing {

inline const std::string kModuleErrorCode = "18446744073709551615";

class ZerlinModuleTest : public ZerlinTest {
 protected:
  ~ZerlinModuleTest() override { stopRuntime(); }

  // As the host starts: selection first, then the runtime and its modules.
  void startRuntime() {
    auto url = Zerlin::initSdk();
    selectedURL = url ? url->absoluteString() : "";
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
  }
  void stopRuntime() {
    if (!harness) return;
    harness.reset();
    runUntilIdle();
  }
  void restartProcess() {
    stopRuntime();
    simulateNewProcess();
    startRuntime();
  }

  std::shared_ptr<ZerlinModule> module() { return harness->bridge->moduleForClass<ZerlinModule>(); }
  int generation() { return harness->bridge->generation(); }
  std::string loadedURL() { return harness->engine().loadedURLs.back(); }

  runtime_testing::RuntimeHarness::PendingSettlement call(const std::string& method, Value args = Value::array()) {
    return harness->call("Zerlin", method, args);
  }
  // Calls and runs until the call settled; its value, failing the test on a rejection.
  Value resolved(const std::string& method, Value args = Value::array()) {
    auto settlement = call(method, std::move(args));
    runUntilIdle();
    if (!settlement->has_value()) {
      ADD_FAILURE() << method << " did not settle";
      return "unsettled";
    }
    if (!(*settlement)->fulfilled) {
      ADD_FAILURE() << method << " rejected: " << (*settlement)->rejection.message;
      return "rejected";
    }
    return (*settlement)->value;
  }
  runtime::Rejection rejected(const std::string& method, Value args = Value::array()) {
    auto settlement = call(method, std::move(args));
    runUntilIdle();
    if (!settlement->has_value() || (*settlement)->fulfilled) {
      ADD_FAILURE() << method << " did not reject";
      return {};
    }
    return (*settlement)->rejection;
  }
  void send(const std::string& method, Value args = Value::array()) {
    harness->callWithCallbacks("Zerlin", method, args, 0);
    runUntilIdle();
  }

  void post(const char* notification) {
    foundation::NSNotificationCenter::defaultCenter().postNotificationName(notification);
    runUntilIdle();
  }

  std::string bundleFileURL(const std::string& hash) {
    return foundation::NSURL::fileURLWithPath(folderOf(hash) + "/app.jsbundle").absoluteString();
  }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
  std::string selectedURL;  // the launch's selection
};

}  // namespace zerlin_testing
