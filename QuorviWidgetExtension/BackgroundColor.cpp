/*
 * Turns the artwork's background colour into the widget's: parseHexColor reads "#rrggbb" into
 * channels, relativeLuminance weighs them, backgroundStep maps that luminance to a percentage, and
 * adjustHexColor shifts every channel of the hex text by it.
 */
#include "QuorviWidgetExtension/BackgroundColor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
// Value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

RGB parseHexColor(const std::string& text) {
  std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  // Five or seven digits, or "#" alone, also give white; "#1A2B3C" gives 26, 43, 60.
  if (digits.size() != 6) return RGB{255, 255, 255};
  int values[6];
  for (int i = 0; i < 6; ++i)
    if ((values[i] = hexDigit(digits[i])) < 0) return RGB{255, 255, 255};
  return RGB{values[0] * 16 + values[1], values[2] * 16 + values[3], values[4] * 16 + values[5]};
}

double relativeLuminance(RGB color) {
  auto linear = [](int channel) {
    float v = static_cast<float>(channel) / 255.0f;
    return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  float l = 0.2126f * linear(color.red) + 0.7152f * linear(color.green) + 0.0722f * linear(color.blue);
  return static_cast<double>(l);
}

int backgroundStep(double luminance) {
  static const std::array<std::pair<double, int>, 9> steps{{
      {0.01, 20}, {0.05, 10}, {0.1, 0}, {0.15, -10}, {0.2, -15}, {0.25, -20}, {0.5, -45}, {0.75, -70}, {1.0, -75}}};
  // The first limit at or above the luminance wins: 0.3 gives -45; above 1, or NaN, falls through
  // to -75.
  for (auto [limit, percentage] : steps)
    if (luminance <= limit) return percentage;
  return -75;
}

std::string adjustHexColor(const std::string& hex, int percentage) {
  std::uint32_t number = 0;
  // The first character is dropped whatever it is; empty text or a non-hex digit leaves number at
  // 0, so each channel is just the change, clamped.
  std::string digits = hex.empty() ? "" : hex.substr(1);
  bool ok = !digits.empty() && digits.size() <= 8;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) {
      ok = false;
      break;
    }
    number = number * 16 + static_cast<std::uint32_t>(d);
  }
  if (!ok) number = 0;
  // A step of -45 gives -114.75, rounded to -115, so a channel of 200 becomes 85.
  int change = static_cast<int>(std::lround(static_cast<float>(percentage) * 2.55f));
  auto channel = [&](int shift) { return std::clamp(static_cast<int>((number >> shift) & 0xFF) + change, 0, 255); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", channel(16), channel(8), channel(0));
  return out;
}
