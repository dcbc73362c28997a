/*
 * Sets up each test with process-wide state that code under test reaches through globals: the
 * fixture's virtual executor becomes the dispatch executor, the device home points at a fresh
 * temporary folder, user defaults start empty and log output is captured. The destructor resets
 * defaults and background sessions and unsets the executor. runUntil alternates between running
 * due work and waiting in real time for work posted from other threads. TempDir, writeFile and
 * readFile are plain file helpers for the tests.
 */
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/NSUserDefaults.h"

namespace quorvi_testing {

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in this buffer, so the made path ends up in `pattern`
  // itself.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& contents) {
  // Missing parent folders are created first, so tests can write nested paths in an empty home.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The executor exists from the member initialiser on, so the body can install it before anything
// else runs.
TestEnvironment::TestEnvironment() : executor(std::make_shared<dispatch::VirtualExecutor>()) {
  dispatch::setExecutor(executor);
  foundation::DeviceHome::set(home.path());
  foundation::NSUserDefaults::resetForNewProcess();
  logs = std::make_unique<foundation::LogCapture>();
}

TestEnvironment::~TestEnvironment() {
  logs.reset();
  foundation::NSUserDefaults::resetForNewProcess();
  foundation::NSURLSession::resetBackgroundSessionsForNewProcess();
  dispatch::setExecutor(nullptr);
}

void TestEnvironment::simulateNewProcess() {
  foundation::NSUserDefaults::resetForNewProcess();
  foundation::NSURLSession::resetBackgroundSessionsForNewProcess();
}

bool TestEnvironment::runUntil(const std::function<bool()>& done) {
  constexpr auto kGuard = std::chrono::seconds(60);
  for (;;) {
    executor->runUntilIdle();
    if (done()) return true;
    // With no external work outstanding, nothing can change `done`, so the loop gives up instead
    // of waiting.
    if (!executor->hasExternalWork()) return false;
    // Each wait is bounded by 60 seconds of real time; a timeout ends the loop with false.
    if (!executor->waitForExternalWork(kGuard)) return false;
  }
}

}  // namespace quorvi_testing
