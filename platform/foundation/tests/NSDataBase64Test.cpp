/*
 * Checks Base64 encoding and decoding at every padding length, the refusal of any text that isn't
 * whole, padded and unbroken Base64, and data-URI decoding under a cap on the decoded bytes.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NSDataBase64.h"

using foundation::NSData;

namespace {

NSData bytes(const std::string& s) { return NSData(s.begin(), s.end()); }

TEST(NSDataBase64Test, EncodesAndDecodesEveryPaddingLength) {
  // One, two and three input bytes end in two, one and no "=": "f" gives "Zg==", "fo" gives "Zm8="
  // and "foo" gives "Zm9v".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (auto& [plain, encoded] : cases) {
    EXPECT_EQ(foundation::base64EncodedString(bytes(plain)), encoded);
    EXPECT_EQ(foundation::base64DecodedData(encoded), bytes(plain)) << encoded;
  }
  // A long input stays on one line.
  EXPECT_EQ(foundation::base64EncodedString(NSData(300, 0)).find('\n'), std::string::npos);
}

TEST(NSDataBase64Test, RefusesWhatIsNotWholePaddedBase64) {
  // Refused in turn: missing padding, partial padding, too much padding, padding in the middle, a
  // space, a trailing newline and a character outside the alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm9*"})
    EXPECT_FALSE(foundation::base64DecodedData(bad)) << bad;
}

TEST(NSDataBase64Test, DataURIsDecodeWithinTheirCap) {
  // The cap counts decoded bytes: "Zm9v" decodes to three bytes, which fits within 16 and is over
  // 2.
  auto png = foundation::decodeDataURI("data:image/png;base64,Zm9v", 16);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mediaType, "image/png");
  EXPECT_EQ(png->data, bytes("foo"));
  // The scheme matches without regard to case, and a non-Base64 payload is percent-decoded.
  auto plain = foundation::decodeDataURI("DATA:text/plain;charset=utf-8,a%20b", 16);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, bytes("a b"));

  EXPECT_FALSE(foundation::decodeDataURI("data:image/png;base64,Zm9v", 2));      // over the cap
  EXPECT_FALSE(foundation::decodeDataURI("data:image/png;base64,Zm9*", 16));     // not Base64
  EXPECT_FALSE(foundation::decodeDataURI("data:image/png;base64", 16));          // no payload
  EXPECT_FALSE(foundation::decodeDataURI("http://x/data:image/png,Zm9v", 16));   // not a data URI
  EXPECT_FALSE(foundation::decodeDataURI("data:," + std::string(100, 'a'), 16));  // plain text over the cap
}

}  // namespace
