/*
 * Checks dataWithContentsOfURL on http, file and data URLs, and NSFileManager::contentsAtPath on
 * files. A LoopbackServer serves fixed bodies, statuses and redirects, and the files are written
 * under the environment's home folder. A failure gives no data and fills the NSError
 * out-parameter, and NSDataReadingLimits caps how many bytes any source may yield.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSURLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using namespace foundation;

class NSDataContentsOfURLTest : public quorvi_testing::TestEnvironment {};

TEST_F(NSDataContentsOfURLTest, ReadsFilesAndResponsesWhateverTheirStatus) {
  quorvi_testing::LoopbackServer server;
  server.serve("/a", "hello");
  server.respondWithStatus("/gone", 404, "not here");
  // A redirect that leads to an ftp URL must make the read fail.
  server.redirect("/elsewhere", "ftp://127.0.0.1/a");
  quorvi_testing::writeFile(home.file("f.txt"), "file body");

  struct Read {
    std::string url;
    std::string body;
  } reads[] = {
      {server.url("/a"), "hello"},
      {server.url("/gone"), "not here"},  // the status is the caller's to judge
      {NSURL::fileURLWithPath(home.file("f.txt")).absoluteString(), "file body"},
  };
  for (auto& r : reads) {
    std::optional<NSError> error;
    auto body = dataWithContentsOfURL(*NSURL::URLWithString(r.url), {}, &error);
    ASSERT_TRUE(body) << r.url << ": " << (error ? error->localizedDescription() : "");
    EXPECT_EQ(std::string(body->begin(), body->end()), r.body) << r.url;
  }

  struct Case {
    std::string url;
    long long code;
  } failures[] = {
      {"ftp://127.0.0.1/a", NSURLErrorUnsupportedURL},
      {server.url("/elsewhere"), 0},
      {"http://127.0.0.1:1/nobody", NSURLErrorCannotConnectToHost},
  };
  for (auto& c : failures) {
    std::optional<NSError> error;
    EXPECT_FALSE(dataWithContentsOfURL(*NSURL::URLWithString(c.url), {}, &error)) << c.url;
    ASSERT_TRUE(error) << c.url;
    // A code of 0 asks only that some error be reported, as for the redirect to ftp, whose code is
    // left open here.
    if (c.code) {
      EXPECT_EQ(error->code, c.code) << c.url;
    }
  }
}

TEST_F(NSDataContentsOfURLTest, ReadsDataURLs) {
  struct Case {
    const char* url;
    std::optional<std::string> data;
  } cases[] = {
      {"data:text/plain;base64,aGVsbG8=", "hello"},
      {"data:;base64,aGk", "hi"},  // padding may be left out
      {"data:,a%20b", "a b"},
      {"data:image/png;base64,", ""},
      {"data:;base64,a", std::nullopt},     // a lone digit
      {"data:;base64,aGk*", std::nullopt},  // not base64
      {"data:text/plain", std::nullopt},    // no comma
  };
  for (auto& c : cases) {
    std::optional<NSError> error;
    auto url = NSURL::URLWithString(c.url);
    ASSERT_TRUE(url) << c.url;
    auto data = dataWithContentsOfURL(*url, {}, &error);
    // Each refused data URL must give both no data and an error.
    if (!c.data) {
      EXPECT_FALSE(data) << c.url;
      EXPECT_TRUE(error) << c.url;
      continue;
    }
    ASSERT_TRUE(data) << c.url << ": " << (error ? error->localizedDescription() : "");
    EXPECT_EQ(std::string(data->begin(), data->end()), *c.data) << c.url;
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
  // A folder is refused under the limit as well.
  EXPECT_FALSE(dataWithContentsOfURL(NSURL::fileURLWithPath(home.path()), limits));  // a folder
  std::optional<NSError> error;
  // Worked: 1368 Base64 digits decode to 1368 / 4 × 3 = 1026 bytes, two over the limit of 1024;
  // raising the limit to exactly 1026 lets the same URL through, so a length equal to the limit is
  // allowed.
  auto url = NSURL::URLWithString("data:;base64," + std::string(1368, 'A'));  // 1,026 bytes
  EXPECT_FALSE(dataWithContentsOfURL(*url, limits, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, NSURLErrorDataLengthExceedsMaximum);
  limits.maximumLength = 1026;
  EXPECT_TRUE(dataWithContentsOfURL(*url, limits));
}

// Only regular files are read, and the check is made on what was opened: a pipe
// or a device is refused at once rather than read until memory runs out.
TEST_F(NSDataContentsOfURLTest, ReadsRegularFilesOnly) {
  quorvi_testing::writeFile(home.file("plain"), "plain body");
  ASSERT_EQ(::symlink(home.file("plain").c_str(), home.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(home.file("pipe").c_str(), 0600), 0);
  // A link to /dev/zero checks that following a link does not get round the rule for regular
  // files.
  ASSERT_EQ(::symlink("/dev/zero", home.file("zero-link").c_str()), 0);
  struct Case {
    std::string path;
    bool reads;
  } cases[] = {
      {home.file("plain"), true},
      {home.file("link"), true},  // a link is followed to its file
      {home.file("pipe"), false},
      {"/dev/zero", false},
      {home.file("zero-link"), false},
      {home.path(), false},
      {home.file("missing"), false},
  };
  for (auto& c : cases) {
    std::optional<NSError> direct, viaURL;
    auto data = NSFileManager::contentsAtPath(c.path, &direct);
    auto read = dataWithContentsOfURL(NSURL::fileURLWithPath(c.path), {}, &viaURL);
    // Both ways of reading must agree on every path, and for refused paths both must report an
    // error, the direct one in the POSIX domain.
    EXPECT_EQ(data.has_value(), c.reads) << c.path;
    EXPECT_EQ(read.has_value(), c.reads) << c.path;
    if (c.reads) {
      EXPECT_EQ(std::string(data->begin(), data->end()), "plain body");
      continue;
    }
    ASSERT_TRUE(direct && viaURL) << c.path;
    EXPECT_EQ(direct->domain, NSPOSIXErrorDomain) << c.path;
  }
  std::optional<NSError> error;
  EXPECT_FALSE(NSFileManager::contentsAtPath("/dev/zero", &error));
  // The description names the reason and the path.
  EXPECT_EQ(error->localizedDescription(), "not a regular file: /dev/zero");
}
