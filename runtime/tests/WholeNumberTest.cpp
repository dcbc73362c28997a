/*
 * Tests wholeNumber. It turns a double or a bridge Value into an integer type only when the value
 * is integral, finite and inside the type's range, or inside optional bounds. Every other input
 * gives nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/WholeNumber.h"

using runtime::wholeNumber;

TEST(WholeNumberTest, AnswersOnlyWholeNumbersInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each case gives the expected int and int64 answers for one double. -0.0 reads as 0. 2^31 fits
  // only int64, while -2^31 fits both. 2^63 is past int64's range, but -2^63 is exactly its
  // minimum.
  struct Case {
    double value;
    std::optional<int> asInt;
    std::optional<std::int64_t> asInt64;
  } cases[] = {
      {0, 0, 0},
      {-0.0, 0, 0},
      {42, 42, 42},
      {-7, -7, -7},
      {1.5, std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt},
      {inf, std::nullopt, std::nullopt},
      {-inf, std::nullopt, std::nullopt},
      {2147483647, 2147483647, 2147483647},
      {2147483648.0, std::nullopt, 2147483648LL},
      {-2147483648.0, std::numeric_limits<int>::min(), -2147483648LL},
      {-2147483649.0, std::nullopt, -2147483649LL},
      {1e20, std::nullopt, std::nullopt},
      {9223372036854775808.0, std::nullopt, std::nullopt},  // 2^63, one past the largest int64
      {-9223372036854775808.0, std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {1e30, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels each failure with the double being checked.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(wholeNumber<int>(c.value), c.asInt);
    EXPECT_EQ(wholeNumber<std::int64_t>(c.value), c.asInt64);
  }
  // 2^64 is one past the largest uint64, and -1 lies below any unsigned range.
  EXPECT_EQ(wholeNumber<std::uint64_t>(18446744073709551616.0), std::nullopt);  // 2^64
  EXPECT_EQ(wholeNumber<std::uint32_t>(-1.0), std::nullopt);
  // The extra arguments are inclusive bounds: 86400 passes and 86401 does not.
  EXPECT_EQ(wholeNumber<int>(86400.0, 0, 86400), 86400);
  EXPECT_EQ(wholeNumber<int>(86401.0, 0, 86400), std::nullopt);
}

TEST(WholeNumberTest, ReadsBridgeValues) {
  using foundation::Value;
  // Integer Values and integral floating Values both convert. 3.5 is a fraction. 2^40 and the
  // largest uint64 exceed int. -1 is below uint8. 1e30 exceeds long long. Strings, booleans and a
  // null Value are refused, even "3".
  EXPECT_EQ(wholeNumber<int>(Value(3)), 3);
  EXPECT_EQ(wholeNumber<int>(Value(3.0)), 3);
  EXPECT_EQ(wholeNumber<int>(Value(3.5)), std::nullopt);
  EXPECT_EQ(wholeNumber<int>(Value(std::int64_t{1} << 40)), std::nullopt);
  EXPECT_EQ(wholeNumber<int>(Value(std::numeric_limits<std::uint64_t>::max())), std::nullopt);
  EXPECT_EQ(wholeNumber<std::uint8_t>(Value(-1)), std::nullopt);
  EXPECT_EQ(wholeNumber<long long>(Value(1e30)), std::nullopt);
  EXPECT_EQ(wholeNumber<int>(Value("3")), std::nullopt);
  EXPECT_EQ(wholeNumber<int>(Value(true)), std::nullopt);
  EXPECT_EQ(wholeNumber<int>(Value()), std::nullopt);
}
