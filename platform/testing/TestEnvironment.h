#pragma once
// Test fixture base: a virtual executor, a fresh device home and a log capture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/VirtualExecutor.h"
#include "platform/foundation/NSLog.h"

namespace quorvi_testing {

// A temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

class TestEnvironment : public ::testing::Test {
 protected:
  TestEnvironment();
  ~TestEnvironment() override;

  // Forgets process-wide state and cached suites, as a new process over the same home.
  virtual void simulateNewProcess();
  void runUntilIdle() { executor->runUntilIdle(); }
  void advanceBy(std::chrono::nanoseconds d) { executor->advanceBy(d); }
  // Runs due work until `done` holds, waiting in real time for what foreign threads
  // (URL transfers) post; virtual time does not move. False when nothing more can
  // arrive (or a long real-time guard passed) and `done` still fails.
  bool runUntil(const std::function<bool()>& done);

  std::shared_ptr<dispatch::VirtualExecutor> executor;
  TempDir home;
  std::unique_ptr<foundation::LogCapture> logs;
};

}  // namespace quorvi_testing
