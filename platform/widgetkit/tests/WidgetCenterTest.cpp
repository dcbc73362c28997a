#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
