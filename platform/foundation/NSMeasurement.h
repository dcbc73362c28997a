/*
 * A length value tagged with its unit, converted between units by way of meters, with a short
 * symbol for each unit.
 */
#pragma once
// A length with its unit, as Foundation's Measurement<UnitLength>.
#include <string>

namespace foundation {

enum class UnitLength { meters, kilometers, feet, miles, yards };

struct MeasurementLength {
  double value = 0;
  UnitLength unit = UnitLength::meters;

  // The same length in another unit.
  MeasurementLength convertedTo(UnitLength other) const { return {value * metersPer(unit) / metersPer(other), other}; }
  static double metersPer(UnitLength unit) {
    switch (unit) {
      case UnitLength::meters: return 1;
      case UnitLength::kilometers: return 1000;
      case UnitLength::feet: return 0.3048;
      case UnitLength::miles: return 1609.344;
      case UnitLength::yards: return 0.9144;
    }
    // Reached only for a value outside the enumerators, which is treated as meters.
    return 1;
  }
  static const char* symbol(UnitLength unit) {
    switch (unit) {
      case UnitLength::meters: return "m";
      case UnitLength::kilometers: return "km";
      case UnitLength::feet: return "ft";
      case UnitLength::miles: return "mi";
      case UnitLength::yards: return "yd";
    }
    return "";
  }
  // Compares value and unit exactly, so 1000 meters is not equal to 1 kilometer.
  bool operator==(const MeasurementLength&) const = default;
};

}  // namespace foundation
