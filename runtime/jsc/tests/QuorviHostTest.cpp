// The Quorvi program running real bundles end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// exitStatus stays -1 when the program could not be run at all.
struct HostRun {
  int exitStatus = -1;
  std::string out, err;
};

// QUORVI_BINARY_DIR, when set, overrides the build directory compiled in as QUORVI_BUILD_DIR.
std::string buildDir() {
  const char* fromEnvironment = std::getenv("QUORVI_BINARY_DIR");
  return fromEnvironment ? fromEnvironment : QUORVI_BUILD_DIR;
}

class QuorviHostTest : public ::testing::Test {
 protected:
  // Runs the program; with a bundle, on a copy of the application folder that carries it.
  HostRun run(const std::string& arguments, const std::string& bundleFixture = "") {
    HostRun result;
    std::string program = buildDir() + "/host/Quorvi";
    // A missing binary records a failure and returns exitStatus -1 with empty output, so the
    // caller's own expectations fail too.
    if (!std::filesystem::exists(program)) {
      ADD_FAILURE() << "build the Quorvi target first: " << program;
      return result;
    }
    std::string app;
    if (!bundleFixture.empty()) {
      // Each run gets its own app copy named by `runs`, which is incremented only on the stderr
      // line below. That way both names of one run share a number and a second run never reuses
      // the first one's folder.
      app = dir.file("app" + std::to_string(runs));
      std::filesystem::copy(buildDir() + "/Quorvi.app", app, std::filesystem::copy_options::recursive);
      // overwrite_existing replaces the main.jsbundle shipped in the copied app folder with the
      // fixture.
      std::filesystem::copy_file(std::string(JSC_TEST_BUNDLES) + "/" + bundleFixture, app + "/main.jsbundle",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::string errFile = dir.file("stderr" + std::to_string(runs++));
    // All runs in one test share the same home folder. stdout is captured by runCommand, while
    // stderr goes to a per-run file.
    std::string command = "'" + program + "' --home '" + dir.file("home") + "' " +
                          (app.empty() ? "" : "--app '" + app + "' ") + arguments + " 2>'" + errFile + "'";
    auto ran = quorvi_testing::runCommand(command);
    result.exitStatus = ran.exitStatus;
    result.out = std::move(ran.out);
    // stderr is read back from the redirect file, after the command has finished.
    result.err = quorvi_testing::readFile(errFile);
    return result;
  }

  // The temporary folder lives for one test, so homes and app copies never carry over between
  // tests.
  quorvi_testing::TempDir dir;
  int runs = 0;
};

}  // namespace

TEST_F(QuorviHostTest, TheShippedBundleShowsTheLaunchURL) {
  // With no fixture, the program runs the bundle shipped in the built Quorvi.app.
  auto result = run("--open-url quorvimusic://app/album/1 --exit-after 2");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Quorvi demo: launched with quorvimusic://app/album/1")) << result.err;
  auto plain = run("--exit-after 2");
  EXPECT_THAT(plain.out, HasSubstr("Quorvi demo: launched without a URL")) << plain.err;
}

TEST_F(QuorviHostTest, BundleFailuresEndTheProcessAsACrashWould) {
  struct Case {
    const char* bundle;
    const char* message;
  } cases[] = {
      {"host_throws.js", "Error: broken update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    auto result = run("--exit-after 10", c.bundle);
    // An uncaught exception ends the process with status 70.
    EXPECT_EQ(result.exitStatus, 70);
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
  // A rejection nobody handles is a warning: the bundle runs to its end.
  auto rejected = run("--exit-after 10", "host_rejects.js");
  // An unhandled rejection leaves the status at 0, and later output still appears.
  EXPECT_EQ(rejected.exitStatus, 0) << rejected.err;
  EXPECT_THAT(rejected.err, HasSubstr("Possible unhandled promise rejection: TypeError: nobody handles this"));
  EXPECT_THAT(rejected.out, HasSubstr("after the second call"));
  // The stack of an uncaught error names the bundle's function.
  auto thrown = run("--exit-after 10", "host_throws.js");
  // The same throwing fixture runs again: output made before the throw must appear, and the stack
  // on stderr must name startApplication.
  EXPECT_THAT(thrown.out, HasSubstr("starting"));
  EXPECT_THAT(thrown.err, HasSubstr("startApplication"));
}

TEST_F(QuorviHostTest, AnUnknownPlayerRejectsWithThePlaybackModulesCodeAndMessage) {
  // The rejection is handled inside the bundle, so the run ends with status 0.
  auto result = run("--exit-after 10", "host_playback.js");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("rejected E_PLAYER_NOT_FOUND: playerId is invalid"));
}

TEST_F(QuorviHostTest, AReloadRunsTheBundleAgainInAFreshContext) {
  // "marker undefined" on both runs shows that globals from run 1 are gone in run 2. The missing
  // timer line shows that run 1's pending timer never fired after the reload.
  auto result = run("--exit-after 10", "host_reload.js");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("run 1, marker undefined"));
  EXPECT_THAT(result.out, HasSubstr("run 2, marker undefined"));
  EXPECT_THAT(result.out, Not(HasSubstr("timer of the first run")));
}

TEST_F(QuorviHostTest, HostExitEndsTheProcessWithTheBundlesStatus) {
  auto result = run("--exit-after 10", "host_exit.js");
  // Status 5 comes from the bundle's own exit call. Output written after that call in the same
  // turn still appears.
  EXPECT_EQ(result.exitStatus, 5) << result.err;
  EXPECT_THAT(result.out, HasSubstr("still in the same turn"));
}

TEST_F(QuorviHostTest, TheSimulatorLetsABundleScriptASession) {
  auto result = run("--simulator --open-url quorvimusic://app/album/1 --exit-after 20", "host_session.js");
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("initial quorvimusic://app/album/1"));
  EXPECT_THAT(result.out, HasSubstr("opened true"));
  EXPECT_THAT(result.out, HasSubstr("link event quorvimusic://app/track/9"));
  EXPECT_THAT(result.out, HasSubstr("notification options "));
  EXPECT_THAT(result.out, HasSubstr("continued true"));
  // Without --simulator the bundle has no host.system: its first use rejects (a warning),
  // and the bundle's own time limit ends the session with its status.
  auto plain = run("--exit-after 20", "host_session.js");
  // Status 4 is set by the bundle's time limit, not by the host.
  EXPECT_EQ(plain.exitStatus, 4) << plain.err;
  EXPECT_THAT(plain.out, Not(HasSubstr("opened")));
  EXPECT_THAT(plain.err, HasSubstr("Possible unhandled promise rejection: TypeError"));
  EXPECT_THAT(plain.err, HasSubstr("the session did not finish"));
}
