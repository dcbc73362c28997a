#pragma once
// The widget's background from the artwork's background colour: its relative
// luminance picks a lightening or darkening step.
#include <array>
#include <string>

struct RGB {
  int red = 0, green = 0, blue = 0;
  bool operator==(const RGB&) const = default;
};

// "#rrggbb" (the "#" optional, any case); white when the text is not such a colour.
RGB parseHexColor(const std::string& text);
// Relative luminance (WCAG 2.0) in single precision, 0 for black to 1 for white.
double relativeLuminance(RGB color);
// The percentage by which a background of that luminance is lightened (+) or darkened (-).
int backgroundStep(double luminance);
// Adds percentage * 2.55 (rounded half away from zero) to each channel, clamped; "#RRGGBB".
std::string adjustHexColor(const std::string& hex, int percentage);

inline constexpr const char* kDefaultBackgroundHex = "#121116";
