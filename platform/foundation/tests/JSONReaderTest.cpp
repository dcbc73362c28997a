/*
 * Checks readJSON's nesting limit and its syntax errors. Text nested exactly kMaxValueNesting deep
 * reads, and one level more is refused with a TooDeep error at the 1-based byte where the limit
 * was crossed. Brackets inside strings do not count toward the depth. A syntax error reports only
 * its byte position, so the description never repeats any of the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/JSONReader.h"

namespace {

using namespace foundation;

// Wraps inner in depth opening and depth closing brackets; nestedArrays(2, "1") gives "[[1]]".
std::string nestedArrays(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JSONReaderTest, NestingUpToTheLimitIsReadAndOneLevelMoreIsRefused) {
  struct Case {
    std::string text;
    bool read;
    std::size_t refusedAt;  // when refused as too deep
  };
  const std::string deepestObject = [] {
    std::string text;
    for (std::size_t i = 0; i < kMaxValueNesting; ++i) text += "{\"k\":";
    text += "0";
    for (std::size_t i = 0; i < kMaxValueNesting; ++i) text += "}";
    return text;
  }();
  // Worked: "{\"a\":" is five bytes and the object is itself level one, so the arrays reach level
  // kMaxValueNesting + 1 at byte 5 + kMaxValueNesting.
  const std::vector<Case> cases = {
      {nestedArrays(kMaxValueNesting, "1"), true, 0},
      {deepestObject, true, 0},
      {nestedArrays(kMaxValueNesting + 1), false, kMaxValueNesting + 1},
      {"{\"a\":" + nestedArrays(kMaxValueNesting) + "}", false, 5 + kMaxValueNesting},
      {nestedArrays(1000000), false, kMaxValueNesting + 1},
      // Cut short: refused for its depth before the parser sees the missing end.
      {std::string(1000000, '['), false, kMaxValueNesting + 1},
      // Brackets inside texts are characters, escaped quotes included.
      {"[\"" + std::string(1000000, '[') + "\"]", true, 0},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true, 0},
  };
  for (const auto& c : cases) {
    JSONReadError error;
    auto value = readJSON(c.text, &error);
    EXPECT_EQ(value.has_value(), c.read) << c.text.substr(0, 40);
    if (value) EXPECT_TRUE(nestingWithin(*value));
    if (!c.read) {
      EXPECT_EQ(error.kind, JSONReadError::Kind::TooDeep);
      EXPECT_EQ(error.byte, c.refusedAt);
      // The expected text fixes kMaxValueNesting at 256 levels.
      EXPECT_EQ(error.description(), "nested deeper than 256 levels at byte " + std::to_string(c.refusedAt));
    }
  }
}

TEST(JSONReaderTest, ASyntaxErrorNamesItsByteAndNothingOfTheText) {
  struct Case {
    std::string text;
    std::size_t byte;
  };
  // Bytes count from 1. The first text is 41 bytes that end inside an open string, so the error
  // lies at byte 42, one past the end; the third fails at byte 23, the brace right after the
  // trailing comma; an empty text fails at byte 1.
  const std::vector<Case> cases = {
      {R"({"publisherProvidedId": "user-4711-secret)", 42},
      {R"({"publisherProvidedId": user-4711-secret})", 25},
      {"{\"keywords\": [\"jazz\"],}", 23},
      {"{} trailing-4711", 6},  // where "true" stops matching
      {"1e99999", 7},  // a number past a double
      {"", 1},
  };
  for (const auto& c : cases) {
    JSONReadError error;
    EXPECT_FALSE(readJSON(c.text, &error)) << c.text;
    EXPECT_EQ(error.kind, JSONReadError::Kind::Syntax) << c.text;
    EXPECT_EQ(error.byte, c.byte) << c.text;
    EXPECT_EQ(error.description(), "not valid JSON at byte " + std::to_string(c.byte));
  }
  EXPECT_EQ(readJSON(R"({"keywords": ["jazz"], "npa": 1})"), (Value{{"keywords", {"jazz"}}, {"npa", 1}}));
  // A null error pointer is accepted, and the empty result alone reports the failure.
  EXPECT_FALSE(readJSON("[1,", nullptr));
}

}  // namespace
