#pragma once
// Places on the map: a coordinate, the placemark at it and the named map item.
// The stand-in has no map data: nothing is geocoded, a place is what was given.
#include <memory>
#include <optional>
#include <string>

namespace mapkit {

using CLLocationDegrees = double;

struct CLLocationCoordinate2D {
  CLLocationDegrees latitude = 0;
  CLLocationDegrees longitude = 0;
  bool operator==(const CLLocationCoordinate2D&) const = default;
};

inline CLLocationCoordinate2D CLLocationCoordinate2DMake(CLLocationDegrees latitude, CLLocationDegrees longitude) {
  return CLLocationCoordinate2D{latitude, longitude};
}

// Latitudes within ±90 and longitudes within ±180, both finite.
bool CLLocationCoordinate2DIsValid(CLLocationCoordinate2D coordinate);

class MKPlacemark {
 public:
  explicit MKPlacemark(CLLocationCoordinate2D coordinate) : coordinate_(coordinate) {}
  CLLocationCoordinate2D coordinate() const { return coordinate_; }

 private:
  CLLocationCoordinate2D coordinate_;
};

class MKMapItem {
 public:
  explicit MKMapItem(std::shared_ptr<MKPlacemark> placemark) : placemark_(std::move(placemark)) {}
  const std::shared_ptr<MKPlacemark>& placemark() const { return placemark_; }
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }

 private:
  std::shared_ptr<MKPlacemark> placemark_;
  std::optional<std::string> name_;
};

}  // namespace mapkit
