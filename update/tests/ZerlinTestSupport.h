#pragma once
// Shared fixture of the update tests: a temp device home, an application folder
// with an Info.plist and a shipped bundle, and helpers to lay out the store.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/FileFaultPoint.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/URLTransfer.h"
#include "platform/foundation/Value.h"
#include "platform/testing/TestEnvironment.h"
#include "update/Zerlin.h"
#include "update/ZerlinPackage.h"

namespace zerlin_testing {

using foundation::Value;

// Makes file writes of this process fail (EFBIG) beyond the given size while it
// lives; reads still work. Root ignores permissions, so this is how writes fail.
class FailingFileWrites {
 public:
  explicit FailingFileWrites(rlim_t maximumFileSize = 1) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = maximumFileSize;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FailingFileWrites() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FailingFileWrites(const FailingFileWrites&) = delete;
  FailingFileWrites& operator=(const FailingFileWrites&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// Runs the work in a child process, which ends when the work returns (status 0,
// or 1 when it failed a check) unless the file fault point ends it first; the
// wait status. The child shares the device home, so the parent then sees what
// the child left on disk, as the next launch of the application would.
inline int failedPartsOfThisTest() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return 0;
  int failed = 0;
  for (int i = 0; i < test->result()->total_part_count(); ++i)
    if (test->result()->GetTestPartResult(i).failed()) ++failed;
  return failed;
}

// Ends a child of runInChildProcess: its own transfer threads are stopped and
// joined first, as at a normal exit (the parent's were left behind by the fork).
[[noreturn]] inline void exitChildProcess(int status) {
  foundation::URLTransfer::stopAll();
  std::fflush(nullptr);
  ::_exit(status);
}

inline int runInChildProcess(const std::function<void()>& work) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only the child's own failures count: the parent's came along with the fork.
    int inherited = failedPartsOfThisTest();
    work();
    exitChildProcess(failedPartsOfThisTest() > inherited ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

inline bool endedByKill(int status) { return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
inline bool endedNormally(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// A valid package hash made of one hex digit.
inline std::string hashOf(char digit) { return std::string(64, digit); }

class ZerlinTest : public quorvi_testing::TestEnvironment {
 protected:
  ZerlinTest() {
    info_ = {{"CFBundleIdentifier", "com.quorvi.test"},
             {"CFBundleShortVersionString", "1.0"},
             {"CFBundleVersion", "7"},
             {"ZerlinServerURL", "https://updates.example.test/"},
             {"ZerlinDeploymentKey", "deployment-key-1"}};
    writeInfoPlist();
    writeShippedBundle("shipped();", 1700000000, 250000000);
    Zerlin::resetForNewProcess();
    foundation::FileFaultPoint::reset();
  }
  ~ZerlinTest() override {
    foundation::FileFaultPoint::reset();
    Zerlin::resetForNewProcess();
    foundation::NSBundle::setMainBundlePath(".");
  }

  void simulateNewProcess() override {
    quorvi_testing::TestEnvironment::simulateNewProcess();
    Zerlin::resetForNewProcess();
  }

  // Info.plist string keys; an empty value removes the key.
  void setInfo(const std::string& key, const std::string& value) {
    if (value.empty())
      info_.erase(key);
    else
      info_[key] = value;
    writeInfoPlist();
  }

  void writeInfoPlist() {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : info_) plist += "<key>" + key + "</key><string>" + value + "</string>\n";
    plist += "</dict></plist>\n";
    quorvi_testing::writeFile(app.file("Info.plist"), plist);
    foundation::NSBundle::setMainBundlePath(app.path());
  }

  void writeShippedBundle(const std::string& contents, long long seconds, long long nanoseconds) {
    quorvi_testing::writeFile(shippedBundlePath(), contents);
    foundation::NSFileManager::defaultManager().setModificationDate(shippedBundlePath(), seconds, nanoseconds,
                                                                    nullptr);
  }
  std::string shippedBundlePath() const { return app.file("main.jsbundle"); }
  std::string shippedBundleDate() const {
    return *Zerlin::modifiedDateStringOfFileAtURL(foundation::NSURL::fileURLWithPath(shippedBundlePath()));
  }

  std::string root() const { return ZerlinPackage::getZerlinPath(); }
  std::string folderOf(const std::string& hash) const { return root() + "/" + hash; }
  bool folderExists(const std::string& hash) const {
    return foundation::NSFileManager::defaultManager().fileExistsAtPath(folderOf(hash));
  }

  // A downloaded package made for the shipped build: "app.json" and its bundle file.
  Value writePackage(const std::string& hash, Value overrides = Value::object(), bool withBundleFile = true) {
    Value package = {{"packageHash", hash},
                     {"appVersion", "1.0"},
                     {"binaryDate", shippedBundleDate()},
                     {"label", "v-" + hash.substr(0, 1)},
                     {"downloadUrl", "https://cdn.example.test/" + hash.substr(0, 4)}};
    for (auto& [key, value] : overrides.items()) {
      if (value.is_null())
        package.erase(key);
      else
        package[key] = value;
    }
    quorvi_testing::writeFile(folderOf(hash) + "/app.json", package.dump());
    if (withBundleFile) {
      std::string relative = package.contains("bundlePath") ? package["bundlePath"].get<std::string>() : "app.jsbundle";
      quorvi_testing::writeFile(folderOf(hash) + "/" + relative, "update(" + hash.substr(0, 1) + ");");
    }
    return package;
  }

  void writeStatus(const std::string& text) { quorvi_testing::writeFile(ZerlinPackage::getStatusFilePath(), text); }
  Value readStatus() const {
    return Value::parse(quorvi_testing::readFile(ZerlinPackage::getStatusFilePath()), nullptr, false);
  }

  std::optional<Value> record(const std::string& key) {
    return foundation::NSUserDefaults::standardUserDefaults()->objectForKey(key);
  }
  void setRecord(const std::string& key, const Value& value) {
    foundation::NSUserDefaults::standardUserDefaults()->setObject(value, key);
  }

  quorvi_testing::TempDir app;

 private:
  std::map<std::string, std::string> info_;
};

}  // namespace zerlin_testing
