/*
 * Table tests for boolValue and integerValue, which read a foundation::Value as a bool or an
 * int64_t. Also tests the text of NSError's description, and that dropping one suite's persistent
 * domain leaves the global domain and other suites in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/ValueReading.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace foundation;
// The bounds that integer reads saturate to.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ValueReadingTest, BooleansOfValuesAndTexts) {
  struct Case {
    Value value;
    std::optional<bool> expected;
  };
  // A null value gives nullopt. Numbers are true when nonzero, and NaN is false. Texts are true
  // for yes/true/T in any case, or for a nonzero integer after leading spaces: "-001" and "0009"
  // are true, "+0" and " x1" are false. Arrays and objects are false.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {true, true}, {false, false}, {0, false}, {2, true}, {0.5, true},
      {std::nan(""), false}, {"YES", true}, {"yes", true}, {"true", true}, {"T", true}, {"  7", true},
      {"-001", true}, {"+0", false}, {"0009", true}, {"no", false}, {"false", false}, {"", false},
      {" x1", false}, {Value::array({1}), false}, {Value::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(boolValue(&c.value), c.expected) << c.value.dump();
  // A null pointer also reads as nullopt.
  EXPECT_EQ(boolValue(nullptr), std::nullopt);
}

TEST(ValueReadingTest, IntegersSaturate) {
  struct Case {
    Value value;
    std::optional<int64_t> expected;
  };
  // Doubles truncate toward zero (-3.9 gives -3), values out of range and infinities clamp, and
  // NaN gives 0. Texts read a leading integer after spaces and stop at the first non-digit ("
  // -12abc" gives -12); text that is not a number gives 0.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt}, {42, 42}, {-3.9, -3}, {1e30, kMax}, {-1e30, kMin},
      {std::numeric_limits<double>::infinity(), kMax}, {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0}, {9223372036854775808.0, kMax}, {18446744073709551615ull, kMax}, {true, 1},
      {" -12abc", -12}, {"99999999999999999999", kMax}, {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin}, {"abc", 0}, {Value::array(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(integerValue(&c.value), c.expected) << c.value.dump();
}

TEST(NSErrorTest, TheFullDescriptionHasDomainCodeAndUserInfo) {
  // The localized description appears quoted after the code, and userInfo is listed in braces as
  // key=value pairs.
  NSError error{"GADErrorDomain", 3, Value{{NSLocalizedDescriptionKey, "Inspector failed"}, {"reason", 7}}};
  EXPECT_EQ(error.description(),
            "Error Domain=GADErrorDomain Code=3 \"Inspector failed\" UserInfo={NSLocalizedDescription=Inspector "
            "failed, reason=7}");
  // With no localized description and an empty userInfo, a default sentence names the domain and
  // code, and no UserInfo part follows.
  EXPECT_EQ((NSError{"D", -1, Value::object()}).description(),
            "Error Domain=D Code=-1 \"The operation couldn\u2019t be completed. (D error -1.)\"");
}

class UserDefaultsDomainTest : public quorvi_testing::TestEnvironment {};

TEST_F(UserDefaultsDomainTest, RemovingAPersistentDomainLeavesTheGlobalOne) {
  auto suite = NSUserDefaults::initWithSuiteName("io.example.suite");
  auto other = NSUserDefaults::initWithSuiteName("io.example.other");
  suite->setObject("v", "k");
  other->setObject("w", "k");
  // The suite's representation also holds keys merged from the global domain.
  Value all = suite->dictionaryRepresentation();
  EXPECT_EQ(all["k"], "v");
  EXPECT_TRUE(all.contains("AppleLanguages"));
  // Called on another object, yet it removes the named suite's stored data. Afterwards that suite
  // reads as only the global domain, while the caller's own suite keeps its key.
  other->removePersistentDomainForName("io.example.suite");
  simulateNewProcess();
  suite = NSUserDefaults::initWithSuiteName("io.example.suite");
  EXPECT_FALSE(suite->objectForKey("k"));
  EXPECT_EQ(suite->dictionaryRepresentation(), NSUserDefaults::globalDomain());
  EXPECT_EQ(*NSUserDefaults::initWithSuiteName("io.example.other")->objectForKey("k"), "w");
}

}  // namespace
