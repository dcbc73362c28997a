/*
 * Implements exact rational media-time arithmetic. Values are multiplied in 128-bit integers so
 * that products of values and timescales cannot overflow, and fromWide then fits each result back
 * into a 64-bit value and a 32-bit timescale. It does that first by dividing out common factors
 * and then by halving, which can round the result. Times that are not numeric are ordered only by
 * rank: invalid, then numeric, then positive infinity, then the remaining valid times.
 */
#include "platform/avfoundation/CMTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace avfoundation {
namespace {
using Wide = __int128;

// Example: 5/2 gives (5+1)/2 = 3, and -5/2 gives -((5+1)/2) = -3.
Wide roundedDivide(Wide numerator, Wide denominator) {
  // Rounds half away from zero; denominator > 0.
  Wide half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

// Exact reduction comes first, and lossy halving only when the gcd is 1. Example: 1/3000000000 has
// gcd 1, so it halves once to 1/1500000000, with the value rounding from 1 up to 1.
CMTime fromWide(Wide value, Wide timescale) {
  // Reduce to fit the 32-bit timescale and 64-bit value.
  while (timescale > std::numeric_limits<CMTimeScale>::max() ||
         value > std::numeric_limits<CMTimeValue>::max() || value < std::numeric_limits<CMTimeValue>::min()) {
    Wide g = 1;
    {
      // Euclid's algorithm on |value| and the timescale; the sign stays with the value.
      Wide a = value < 0 ? -value : value, b = timescale;
      while (b) {
        Wide t = a % b;
        a = b;
        b = t;
      }
      g = a;
    }
    if (g > 1) {
      value /= g;
      timescale /= g;
      continue;
    }
    // The timescale is floored here, so an odd timescale shifts the time slightly. A value still
    // too large with timescale 1 halves the timescale to 0, and the result is invalid.
    value = roundedDivide(value, 2);
    timescale /= 2;
    if (timescale == 0) return kCMTimeInvalid;
  }
  return CMTime{static_cast<CMTimeValue>(value), static_cast<CMTimeScale>(timescale), CMTime::Valid};
}

int rank(CMTime t) {
  if (!t.isValid()) return 0;
  if (t.isNumeric()) return 1;
  if (t.flags & CMTime::PositiveInfinity) return 2;
  return 3;  // indefinite
}
}  // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
  // A zero or negative timescale never makes a valid time.
  if (timescale <= 0) return kCMTimeInvalid;
  return CMTime{value, timescale, CMTime::Valid};
}

CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale timescale) {
  if (!std::isfinite(seconds) || timescale <= 0) return kCMTimeInvalid;
  long double ticks = std::roundl(static_cast<long double>(seconds) * timescale);
  // Overflow past the top becomes positive infinity, but overflow below the bottom becomes
  // invalid.
  if (ticks > static_cast<long double>(std::numeric_limits<CMTimeValue>::max())) return kCMTimePositiveInfinity;
  if (ticks < static_cast<long double>(std::numeric_limits<CMTimeValue>::min())) return kCMTimeInvalid;
  return CMTime{static_cast<CMTimeValue>(ticks), timescale, CMTime::Valid};
}

double CMTimeGetSeconds(CMTime time) {
  if (time.isNumeric()) return static_cast<double>(time.value) / time.timescale;
  if (time.isValid() && (time.flags & CMTime::PositiveInfinity)) return std::numeric_limits<double>::infinity();
  return std::numeric_limits<double>::quiet_NaN();
}

int CMTimeCompare(CMTime a, CMTime b) {
  int ra = rank(a), rb = rank(b);
  // Different ranks, or two times that are both non-numeric, compare by rank alone, so two
  // indefinite times are equal.
  if (ra != rb || ra != 1) return ra < rb ? -1 : (ra > rb ? 1 : 0);
  // Cross-multiplying avoids any division. For example, 1/2 against 2/4 gives 1*4 == 2*2, so the
  // two are equal.
  Wide left = static_cast<Wide>(a.value) * b.timescale;
  Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

CMTime CMTimeAdd(CMTime a, CMTime b) {
  if (!a.isValid() || !b.isValid()) return kCMTimeInvalid;
  // A non-numeric operand is returned as it is, and `a` wins when both are non-numeric.
  if (!a.isNumeric()) return a;
  if (!b.isNumeric()) return b;
  if (a.timescale == b.timescale) return fromWide(static_cast<Wide>(a.value) + b.value, a.timescale);
  // For example, 1/2 + 1/3 uses scale 6 to give (3 + 2)/6 = 5/6. The lcm of two 32-bit timescales
  // can exceed 32 bits, and fromWide reduces it.
  Wide scale = std::lcm(static_cast<long long>(a.timescale), static_cast<long long>(b.timescale));
  return fromWide(static_cast<Wide>(a.value) * (scale / a.timescale) + static_cast<Wide>(b.value) * (scale / b.timescale),
                  scale);
}

CMTime CMTimeSubtract(CMTime a, CMTime b) {
  // Only the value is negated, so the subtraction reuses CMTimeAdd's scale handling.
  if (!b.isNumeric()) return kCMTimeInvalid;
  b.value = -b.value;
  return CMTimeAdd(a, b);
}

CMTime CMTimeConvertScale(CMTime time, CMTimeScale timescale) {
  // Example: 1/3 converted to timescale 1000 gives 1000/3 = 333.3, which rounds to 333/1000.
  if (!time.isNumeric() || timescale <= 0) return time;
  return fromWide(roundedDivide(static_cast<Wide>(time.value) * timescale, time.timescale), timescale);
}

// On a tie, both CMTimeMinimum and CMTimeMaximum return `a`.
CMTime CMTimeMinimum(CMTime a, CMTime b) { return CMTimeCompare(a, b) <= 0 ? a : b; }
CMTime CMTimeMaximum(CMTime a, CMTime b) { return CMTimeCompare(a, b) >= 0 ? a : b; }

}  // namespace avfoundation
