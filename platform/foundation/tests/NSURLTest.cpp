/*
 * Tests NSURL parsing of strings into components, rejection of malformed text, and building file
 * URLs from filesystem paths.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NSURL.h"

using foundation::NSURL;

TEST(NSURLTest, ParsesComponentsOfValidURLs) {
  // Expected components for each input, where an empty string means the component is absent.
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
  } cases[] = {
      {"quorvimusic://app/album/1", "quorvimusic", "app", "/album/1", ""},
      {"HTTPS://Example.com:8443/a%20b?x=1#frag", "https", "example.com", "/a b", "x=1"},
      {"file:///tmp/main.jsbundle", "file", "", "/tmp/main.jsbundle", ""},
      {"mailto:someone@example.com", "mailto", "", "someone@example.com", ""},
      {"relative/path", "", "", "relative/path", ""},
  };
  for (auto& c : cases) {
    auto url = NSURL::URLWithString(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
  }
  // The table has no port column, so the port is checked here.
  EXPECT_EQ(NSURL::URLWithString("https://example.com:8443/")->port(), 8443);
}

TEST(NSURLTest, RejectsMalformedText) {
  // Each string breaks a different rule, such as a bad or truncated escape, a leading digit in the
  // scheme, a second '#', an unclosed bracket, or an out-of-range or non-numeric port.
  for (const char* text : {"", "has space", "http://x/%zz", "http://x/%4", "1http://x", "http://x/a\"b",
                           "http://x#a#b", "http://[::1/x", "http://x:99999/", "http://x:port/"})
    EXPECT_FALSE(NSURL::URLWithString(text)) << text;
}

TEST(NSURLTest, FileURLsEscapeAndRoundTripPaths) {
  auto url = NSURL::fileURLWithPath("/tmp/a b/ü.jsbundle");
  EXPECT_TRUE(url.isFileURL());
  // ü is escaped as its UTF-8 bytes, but path() returns it decoded.
  EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/%C3%BC.jsbundle");
  EXPECT_EQ(url.path(), "/tmp/a b/ü.jsbundle");
  EXPECT_EQ(url.lastPathComponent(), "ü.jsbundle");
  EXPECT_EQ(url.pathExtension(), "jsbundle");
  EXPECT_EQ(NSURL::URLWithString(url.absoluteString())->path(), url.path());
  EXPECT_EQ(NSURL::fileURLWithPath("/tmp").URLByAppendingPathComponent("x y").path(), "/tmp/x y");
}
