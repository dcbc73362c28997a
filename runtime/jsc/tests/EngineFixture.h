#pragma once
// A runtime on the JavaScriptCore engine over the virtual executor: runs a bundle,
// records its console lines, exit requests and fatal errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/TestEnvironment.h"
#include "runtime/FatalError.h"
#include "runtime/jsc/JSCScriptEngine.h"
#include "runtime/testing/RuntimeHarness.h"

namespace jsc_testing {

using runtime::Value;

// The text of a fixture bundle.
inline std::string fixture(const std::string& name) { return quorvi_testing::readFile(std::string(JSC_TEST_BUNDLES) + "/" + name); }

class EngineFixture : public quorvi_testing::TestEnvironment {
 protected:
  EngineFixture() {
    previousFatal_ = runtime::FatalErrorReport::setHandler([this](const foundation::NSError& e) { fatals.push_back(e); });
  }
  ~EngineFixture() override {
    if (bridge) bridge->invalidate();
    runUntilIdle();
    bridge.reset();
    runtime::Bridge::setEngineFactory(nullptr);
    runtime::FatalErrorReport::setHandler(previousFatal_);
  }

  runtime::JSCScriptEngine::Options options() {
    runtime::JSCScriptEngine::Options o;
    o.console = [this](const std::string& level, const std::string& line) {
      lines.push_back(line);
      if (level == "warn" || level == "error") errorLines.push_back(line);
    };
    o.exitHandler = [this](int code) { exitCodes.push_back(code); };
    o.simulator = simulator;
    return o;
  }

  // Runs a bundle in a new runtime and lets it settle.
  void start(const std::string& source, const std::string& file = "main.jsbundle") {
    quorvi_testing::writeFile(home.file(file), source);
    delegate.bundleURL = foundation::NSURL::fileURLWithPath(home.file(file));
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options()));
    bridge = runtime::Bridge::create(&delegate, Value::object());
    runUntilIdle();
  }
  // Runs more source in the running bundle's context.
  void evaluate(const std::string& source) {
    bridge->dispatchToJS([source](runtime::ScriptEngine& engine) {
      dynamic_cast<runtime::JSCScriptEngine&>(engine).evaluateScript(source, "test://snippet.js");
    });
    runUntilIdle();
  }
  size_t retained() {
    size_t count = 0;
    bridge->dispatchToJS([&](runtime::ScriptEngine& engine) {
      count = dynamic_cast<runtime::JSCScriptEngine&>(engine).retainedValueCount();
    });
    runUntilIdle();
    return count;
  }

  runtime_testing::TestBridgeDelegate delegate;
  std::shared_ptr<runtime::Bridge> bridge;
  std::shared_ptr<runtime::SimulatorBinding> simulator;
  std::vector<std::string> lines, errorLines;
  std::vector<int> exitCodes;
  std::vector<foundation::NSError> fatals;

 private:
  runtime::FatalErrorReport::Handler previousFatal_;
};


}  // namespace jsc_testing
