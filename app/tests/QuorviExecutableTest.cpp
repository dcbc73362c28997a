/*
 * Runs the built host executable as a child process with various command lines and checks its exit
 * status and combined output. runQuorvi finds the binary through QUORVI_BINARY_DIR, folds stderr
 * into stdout, and returns the status with the text. Each test gives the program its own temporary
 * home folder. The tests cover loading the shipped bundle on two OS versions, the demo card
 * written to the caches folder, a cold-start link reaching the bundle once on 12.4, and the usage
 * text with exit status 2 for bad options.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"

namespace {

struct Run {
  // Stays -1 when the binary folder is unknown, so such a run can never pass an exit-status check
  // for 0 or 2.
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
  // The arguments go to the shell unchanged, so callers wrap paths and links in single quotes
  // themselves. The "2>&1" puts both streams into out.
  auto result = quorvi_testing::runCommand(std::string(binaryDir) + "/host/Quorvi " + arguments + " 2>&1");
  run.exitStatus = result.exitStatus;
  run.output = std::move(result.out);
  return run;
}

TEST(QuorviExecutableTest, LoadsTheShippedBundleAndExitsCleanlyAfterTheTimeLimit) {
  const char* binaryDir = std::getenv("QUORVI_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr) << "run through ctest, which sets QUORVI_BINARY_DIR";
  quorvi_testing::TempDir home;
  // The same device folder is reused for both OS versions, so the second run starts on whatever
  // the first one created there.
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

TEST(QuorviExecutableTest, TheDemoBundleComposesACardIntoTheCachesFolder) {
  quorvi_testing::TempDir home;
  auto run = runQuorvi("--home '" + home.path() + "' --exit-after 2");
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string prefix = "Quorvi demo: card file://";
  const auto at = run.output.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.output;
  // The path runs from the end of the prefix to the next newline. If no newline follows, substr
  // clamps the huge count to the end of the output.
  const std::string path = run.output.substr(at + prefix.size(), run.output.find('\n', at) - at - prefix.size());
  EXPECT_EQ(path, home.path() + "/Library/Caches/demo-card.png");
  const std::string png = quorvi_testing::readFile(path);
  ASSERT_GT(png.size(), 8u);
  // The eight-byte PNG signature. The explicit length keeps the comparison at exactly those eight
  // bytes.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto card = uikit::UIImage::imageWithData(foundation::NSData(png.begin(), png.end()));
  ASSERT_TRUE(card);
  // 264 x 164 points at the phone screen's scale; the picture, its copy and the text leave ink.
  EXPECT_EQ(card->CGImage()->width() * 164, card->CGImage()->height() * 264);
  const auto scale = double(card->CGImage()->width()) / 264;
  // Points are given in card points and multiplied by the derived scale. The first two must be
  // fully opaque and the one near the top right corner fully transparent.
  EXPECT_EQ(card->CGImage()->rgbaAt(std::size_t(60 * scale), std::size_t(40 * scale))[3], 255);
  EXPECT_EQ(card->CGImage()->rgbaAt(std::size_t(180 * scale), std::size_t(70 * scale))[3], 255);
  EXPECT_EQ(card->CGImage()->rgbaAt(std::size_t(250 * scale), std::size_t(5 * scale))[3], 0);
}

TEST(QuorviExecutableTest, OnTwelveAColdStartLinkReachesTheBundleOnceAndNoLogLineIsABarePrefix) {
  ASSERT_NE(std::getenv("QUORVI_BINARY_DIR"), nullptr) << "run through ctest, which sets QUORVI_BINARY_DIR";
  struct Case {
    const char* option;
    const char* link;
  };
  for (const Case& c : {Case{"--open-url", "quorvimusic://app/album/1"},
                        Case{"--universal-link", "https://quorvi.com/album/1"}}) {
    SCOPED_TRACE(c.option);
    quorvi_testing::TempDir home;
    auto run = runQuorvi("--home '" + home.file("device") + "' --os 12.4 " + c.option + " '" + c.link +
                         "' --exit-after 2");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    const std::string event = std::string("Quorvi demo: link ") + c.link + "\n";
    size_t first = run.output.find(event);
    EXPECT_NE(first, std::string::npos) << run.output;
    // A second search starting one past the first hit proves the link line appears exactly once.
    if (first != std::string::npos) EXPECT_EQ(run.output.find(event, first + 1), std::string::npos) << run.output;
    // Every line has text after the prefix; the update module's lines keep theirs.
    size_t start = 0;
    // When the output ends in a newline, start reaches size and the loop stops, so no empty
    // trailing line is checked.
    while (start < run.output.size()) {
      size_t end = run.output.find('\n', start);
      if (end == std::string::npos) end = run.output.size();
      std::string line = run.output.substr(start, end - start);
      // rfind(..., 0) == 0 is a starts-with test. Lines starting "Quorvi:" are searched from
      // offset 7, its length, and all others from 0. A line that is empty, or only spaces after
      // that point, gives npos and fails.
      EXPECT_NE(line.find_first_not_of(' ', line.rfind("Quorvi:", 0) == 0 ? 7 : 0), std::string::npos)
          << "a bare line in\n" << run.output;
      start = end + 1;
    }
  }
}

TEST(QuorviExecutableTest, RejectsBadOptionsWithTheUsage) {
  ASSERT_NE(std::getenv("QUORVI_BINARY_DIR"), nullptr) << "run through ctest, which sets QUORVI_BINARY_DIR";
  // Every one of these must exit with 2. The list covers an unknown option, a missing value,
  // non-numbers, a huge number, 86401, infinity, a negative value, and --car-png with no or an
  // empty path.
  for (const char* arguments :
       {"--bogus", "--exit-after soon", "--os twelve --exit-after 0", "--home", "--exit-after 1e30",
        "--exit-after 86401", "--exit-after inf", "--exit-after -1", "--car-png", "--carplay --car-png ''"}) {
    SCOPED_TRACE(arguments);
    auto run = runQuorvi(arguments);
    EXPECT_EQ(run.exitStatus, 2) << run.output;
  }
  // --help is the one option-only run expected to succeed. Its text must name every option and
  // every exit status.
  auto help = runQuorvi("--help");
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option : {"--home", "--app", "--open-url", "--universal-link", "--os", "--exit-after", "--carplay", "--car-png"})
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  for (const char* status : {"Exit status: 0", "1 when", "2 for a usage", "70 for a fatal bundle error", "host.exit"})
    EXPECT_NE(help.output.find(status), std::string::npos) << status;
}

}  // namespace
