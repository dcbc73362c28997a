/*
 * Checks that the strict standard-alphabet base64 decoder matches the known vectors and rejects
 * malformed input, and that each stored-name accessor yields the exact folder, file and
 * defaults-key names used on disk.
 */
#include <gtest/gtest.h>

#include "update/ZerlinStoredNames.h"

TEST(ZerlinStoredNamesTest, DecodesStandardBase64) {
  // RFC 4648 test vectors, plus bytes that use "+" and "/".
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},           {"Zg==", "f"},         {"Zm8=", "fo"},          {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}, {"+/8=", std::string("\xfb\xff", 2)},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = ZerlinStoredNames::decodeBase64(text);
    // ASSERT rather than EXPECT, so a failed decode ends the test before the empty optional is
    // dereferenced on the next line.
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, expected) << text;
  }
}

TEST(ZerlinStoredNamesTest, RejectsMalformedBase64) {
  // Each input breaks one rule: missing padding, short padding, excess padding, padding in
  // mid-stream, a character outside the alphabet, "=" inside a quantum, and a trailing newline
  // that is not skipped.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm=v", "Zm9v\n"})
    EXPECT_FALSE(ZerlinStoredNames::decodeBase64(text)) << text;
}

TEST(ZerlinStoredNamesTest, StoredNamesDecodeToTheNamesUsedOnDiskAndInDefaults) {
  EXPECT_EQ(ZerlinStoredNames::rootFolderName(), "Zerlin");
  EXPECT_EQ(ZerlinStoredNames::statusFileName(), "zerlin.json");
  EXPECT_EQ(ZerlinStoredNames::diffManifestFileName(), "hotzerlin.json");
  EXPECT_EQ(ZerlinStoredNames::signatureFileName(), ".zerlinrelease");
  EXPECT_EQ(ZerlinStoredNames::binaryHashKey(), "ZerlinBinaryHash");
  EXPECT_EQ(ZerlinStoredNames::retryDeploymentReportKey(), "ZERLIN_RETRY_DEPLOYMENT_REPORT");
  EXPECT_EQ(ZerlinStoredNames::lastDeploymentReportKey(), "ZERLIN_LAST_DEPLOYMENT_REPORT");
}
