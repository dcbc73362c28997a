#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

namespace {

struct Run {
  int exitStatus = -1;
  std::string output;  // stdout and stderr
};

Run runQuorvi(const std::string& arguments) {
  const char* binaryDir = std::getenv("QUORVI_BINARY_DIR");
  Run run;
  if (!binaryDir) {
    ADD_FAILURE() << "QUORVI_BINARY_DIR is not set";
    return run;
  }
  auto result = quorvi_testing::runCommand(std::string(binaryDir) + "/host/Quorvi " + arguments + " 2>&1");
  run.exitStatus = result.exitStatus;
  run.output = std::move(result.out);
  return run;
}

TEST(QuorviExecutableTest, LoadsTheShippedBundleAndExitsCleanlyAfterTheTimeLimit) {
  const char* binaryDir = std::getenv("QUORVI_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr) << "run through ctest, which sets QUORVI_BINARY_DIR";
  quorvi_testing::TempDir home;
  std::string deviceHome = home.file("device");  // created on first use
  for (const char* os : {"17.0", "12.4"}) {
    SCOPED_TRACE(os);
    auto run = runQuorvi("--home '" + deviceHome + "' --os " + os + " --exit-after 1");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    std::string expected = std::string("Loading JS bundle from file://") + binaryDir +
                           "/Quorvi.app/main.jsbundle";
    EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
    // The shipped folder carries demo values for every setting.
    for (const char* missing : {"Info.plist has no", "No update server URL", "No deployment key"})
      EXPECT_EQ(run.output.find(missing), std::string::npos) << run.output;
  }
}

TEST(QuorviExecutableTest, RejectsBadOptionsWithTheUsage) {
  ASSERT_NE(std::getenv("QUORVI_BINARY_DIR"), nullptr) << "run through ctest, which sets QUORVI_BINARY_DIR";
  for (const char* arguments :
       {"--bogus", "--exit-after soon", "--os twelve --exit-after 0", "--home", "--exit-after 1e30",
        "--exit-after 86401", "--exit-after inf", "--exit-after -1"}) {
    SCOPED_TRACE(arguments);
    auto run = runQuorvi(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
  }
  auto help = runQuorvi("--help");
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option : {"--home", "--app", "--open-url", "--universal-link", "--os", "--exit-after"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  for (const char* status : {"Exit status: 0", "1 when", "2 for a usage", "70 for a fatal bundle error", "host.exit"})
    EXPECT_NE(help.output.find(status), std::string::npos) << status;
}

}  // namespace
