#pragma once
// Media time: an exact rational value/timescale, as CoreMedia's CMTime. A time
// may also be invalid or indefinite (a live stream's duration).
#include <cstdint>

namespace avfoundation {

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;

struct CMTime {
  CMTimeValue value = 0;
  CMTimeScale timescale = 0;
  enum Flags : std::uint32_t { Valid = 1, PositiveInfinity = 4, Indefinite = 16 };
  std::uint32_t flags = 0;

  bool isValid() const { return flags & Valid; }
  bool isIndefinite() const { return isValid() && (flags & Indefinite); }
  bool isNumeric() const { return isValid() && !(flags & (Indefinite | PositiveInfinity)) && timescale > 0; }
};

inline constexpr CMTime kCMTimeInvalid{0, 0, 0};
inline constexpr CMTime kCMTimeZero{0, 1, CMTime::Valid};
inline constexpr CMTime kCMTimeIndefinite{0, 0, CMTime::Valid | CMTime::Indefinite};
inline constexpr CMTime kCMTimePositiveInfinity{0, 0, CMTime::Valid | CMTime::PositiveInfinity};

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
// Rounds to the nearest tick of `timescale`; a value that is not finite gives an invalid time.
CMTime CMTimeMakeWithSeconds(double seconds, CMTimeScale timescale);
// NaN for an invalid or indefinite time, +infinity for positive infinity.
double CMTimeGetSeconds(CMTime time);
// -1, 0 or 1. Invalid times sort before every valid one; indefinite ones after numeric ones.
int CMTimeCompare(CMTime a, CMTime b);
CMTime CMTimeAdd(CMTime a, CMTime b);
CMTime CMTimeSubtract(CMTime a, CMTime b);
// The time in a new timescale, rounded to the nearest tick.
CMTime CMTimeConvertScale(CMTime time, CMTimeScale timescale);
CMTime CMTimeMinimum(CMTime a, CMTime b);
CMTime CMTimeMaximum(CMTime a, CMTime b);

inline bool operator==(CMTime a, CMTime b) { return CMTimeCompare(a, b) == 0; }
inline bool operator<(CMTime a, CMTime b) { return CMTimeCompare(a, b) < 0; }
inline bool operator<=(CMTime a, CMTime b) { return CMTimeCompare(a, b) <= 0; }
inline bool operator>(CMTime a, CMTime b) { return CMTimeCompare(a, b) > 0; }
inline bool operator>=(CMTime a, CMTime b) { return CMTimeCompare(a, b) >= 0; }

struct CMTimeRange {
  CMTime start = kCMTimeZero;
  CMTime duration = kCMTimeZero;
  CMTime end() const { return CMTimeAdd(start, duration); }
};

inline CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

}  // namespace avfoundation
