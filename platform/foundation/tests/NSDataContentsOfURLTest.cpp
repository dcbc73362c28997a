#include <gtest/gtest.h>

#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSURLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using namespace foundation;

class NSDataContentsOfURLTest : public quorvi_testing::TestEnvironment {};

TEST_F(NSDataContentsOfURLTest, ReadsFilesAndSuccessfulResponsesOnly) {
  quorvi_testing::LoopbackServer server;
  server.serve("/a", "hello");
  server.respondWithStatus("/gone", 404, "not here");
  server.redirect("/elsewhere", "ftp://127.0.0.1/a");
  quorvi_testing::writeFile(home.file("f.txt"), "file body");

  auto body = dataWithContentsOfURL(*NSURL::URLWithString(server.url("/a")));
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), "hello");
  auto file = dataWithContentsOfURL(NSURL::fileURLWithPath(home.file("f.txt")));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 9u);

  struct Case {
    std::string url;
    long long code;
  } failures[] = {
      {server.url("/gone"), NSURLErrorBadServerResponse},
      {"ftp://127.0.0.1/a", NSURLErrorUnsupportedURL},
      {server.url("/elsewhere"), 0},
  };
  for (auto& c : failures) {
    std::optional<NSError> error;
    EXPECT_FALSE(dataWithContentsOfURL(*NSURL::URLWithString(c.url), {}, &error)) << c.url;
    ASSERT_TRUE(error) << c.url;
    if (c.code) {
      EXPECT_EQ(error->code, c.code) << c.url;
    }
  }
}

TEST_F(NSDataContentsOfURLTest, RefusesResourcesOverTheLimit) {
  quorvi_testing::LoopbackServer server;
  server.serve("/big", std::string(4096, 'x'));
  quorvi_testing::writeFile(home.file("big"), std::string(4096, 'x'));
  NSDataReadingLimits limits;
  limits.maximumLength = 1024;
  EXPECT_FALSE(dataWithContentsOfURL(*NSURL::URLWithString(server.url("/big")), limits));
  EXPECT_FALSE(dataWithContentsOfURL(NSURL::fileURLWithPath(home.file("big")), limits));
  EXPECT_FALSE(dataWithContentsOfURL(NSURL::fileURLWithPath(home.path()), limits));  // a folder
}
