/*
 * Implements the coordinate check; both bounds are inclusive, so latitude 90 and longitude -180
 * pass.
 */
#include "platform/mapkit/MKMapItem.h"

#include <cmath>

namespace mapkit {

bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::fabs(c.latitude) <= 90 &&
         std::fabs(c.longitude) <= 180;
}

}  // namespace mapkit
