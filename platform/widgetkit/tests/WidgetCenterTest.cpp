#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/DeviceHome.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/widgetkit/WidgetCenter.h"

class WidgetCenterTest : public quorvi_testing::TestEnvironment {};

TEST_F(WidgetCenterTest, RequestsCountPerKindUntilTaken) {
  auto& center = widgetkit::WidgetCenter::shared();
  center.reloadTimelinesOfKind("QuorviWidget");
  center.reloadTimelinesOfKind("QuorviWidget");
  center.reloadTimelinesOfKind("Other");
  EXPECT_EQ(center.takeReloadRequests("quorviwidget"), 0);  // kinds compare exactly
  EXPECT_EQ(center.takeReloadRequests("QuorviWidget"), 2);
  EXPECT_EQ(center.takeReloadRequests("QuorviWidget"), 0);
  EXPECT_EQ(center.takeReloadRequests("Other"), 1);
}

// The application asks from its process while the widget takes from its own: no
// request may be lost between a read of the file and its rewrite.
TEST_F(WidgetCenterTest, RequestsFromAnotherProcessRacingTheTakesAreNeverLost) {
  constexpr int kRequests = 150;
  auto& center = widgetkit::WidgetCenter::shared();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kRequests; ++i) center.reloadTimelinesOfKind("QuorviWidget");
    ::_exit(0);
  }
  long long taken = 0;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) taken += center.takeReloadRequests("QuorviWidget");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  taken += center.takeReloadRequests("QuorviWidget");
  EXPECT_EQ(taken, kRequests);
}

// The widget takes its requests only from a regular file within the limit: a pipe,
// a device, a folder or a file over the limit (valid requests padded past it) counts
// as no requests, at once, and the next request starts a fresh file.
TEST_F(WidgetCenterTest, RequestsAreReadOnlyFromARegularFileWithinTheLimit) {
  auto& center = widgetkit::WidgetCenter::shared();
  const std::string path = widgetkit::WidgetCenter::requestsPath();
  const std::string valid = R"({"QuorviWidget":3})";
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (kind == 0) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    if (kind == 1) std::filesystem::create_symlink("/dev/zero", path);
    if (kind == 2) std::filesystem::create_directory(path);
    if (kind == 3) quorvi_testing::writeFile(path, valid + std::string(64 * 1024, ' '));
    EXPECT_EQ(center.takeReloadRequests("QuorviWidget"), 0);
    if (kind == 2) std::filesystem::remove(path);  // a folder is not replaced by a file
    center.reloadTimelinesOfKind("QuorviWidget");
    EXPECT_EQ(center.takeReloadRequests("QuorviWidget"), 1);
  }
  quorvi_testing::writeFile(path, valid + std::string(1000, ' '));  // within the limit
  EXPECT_EQ(center.takeReloadRequests("QuorviWidget"), 3);
}
