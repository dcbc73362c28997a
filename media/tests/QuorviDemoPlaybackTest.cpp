// The host program plays the demo tone and the bundle hears the player's events.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

namespace {

#ifdef QUORVI_HOST_PROGRAM
TEST(QuorviDemoPlaybackTest, TheDemoBundleHearsLoadPlayAndProgressOfItsPlayer) {
  quorvi_testing::TempDir home;
  std::string command = std::string(QUORVI_HOST_PROGRAM) + " --home '" + home.file("device") + "' --exit-after 2 2>&1";
  auto run = quorvi_testing::runCommand(command);
  const std::string& output = run.out;
  ASSERT_NE(run.exitStatus, -1) << command << "\n" << output;
  EXPECT_EQ(run.exitStatus, 0) << output;
  // Each event reaches the bundle, which logs it on a line of its own.
  for (const char* fragment : {R"("eventType":"ON_LOAD")", R"("eventType":"ON_PLAY")", R"("eventType":"ON_PROGRESS")"}) {
    auto at = output.find(fragment);
    ASSERT_NE(at, std::string::npos) << fragment << "\n" << output;
    auto lineStart = output.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    EXPECT_NE(output.substr(lineStart, at - lineStart).find("Quorvi demo: playerEvent"), std::string::npos)
        << fragment;
  }
  // The tone the build wrote is one second long.
  EXPECT_NE(output.find(R"("duration":1,"eventType":"ON_LOAD")"), std::string::npos) << output;
  // The song the build tagged is read back by the bundle, cover included.
  EXPECT_NE(output.find(R"(Quorvi demo: song tags {"album":"Demo Album","artist":"Demo Artist","title":"Quiet Hours"})"),
            std::string::npos)
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Quorvi demo: song cover [1-9][0-9]* bytes\n"))) << output;
}
#endif

}  // namespace
