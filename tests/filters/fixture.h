// A small city index for location tests: a few places with known
// populations, built with the same builder as the shipped index.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "filters/city_index.h"
#include "filters/locations.h"

namespace bw::test {

// Degrees of latitude that span km along a meridian (the 1e-5 grid of the
// index, rounded towards the equator so the stored distance never exceeds km).
inline double latitude_for_km(double km, bool round_up) {
  double degrees = km / _EARTH_RADIUS_KM * 180.0 / std::numbers::pi;
  return (round_up ? std::ceil(degrees * 1e5) : std::floor(degrees * 1e5)) / 1e5;
}

inline std::vector<GeoPlace> fixture_places() {
  return {
      {"London", "GB", "ENG", "PPLC", 51.50853, -0.12574, 8900000},
      {"London", "CA", "08", "PPL", 42.98339, -81.23304, 400000},
      {"Toronto", "CA", "08", "PPLA", 43.70643, -79.39864, 2600000},
      {"Vancouver", "CA", "02", "PPL", 49.24966, -123.11934, 600000},
      {"Vancouver", "US", "WA", "PPL", 45.63873, -122.66149, 180000},
      {"Springfield", "US", "IL", "PPLA", 39.80172, -89.64371, 114000},
      {"Springfield", "US", "MO", "PPLA2", 37.21533, -93.29824, 169000},
      {"Austin", "US", "TX", "PPLA", 30.26715, -97.74306, 930000},
      {"Austin", "US", "MN", "PPLA2", 43.66663, -92.97464, 25000},
      {"New York City", "US", "NY", "PPL", 40.71427, -74.00597, 8800000},
      {"York", "GB", "ENG", "PPL", 53.95763, -1.08271, 150000},
      {"Paris", "FR", "11", "PPLC", 48.85341, 2.3488, 2100000},
      {"Atlanta", "US", "GA", "PPLA", 33.749, -84.38798, 460000},
      {"Tbilisi", "GE", "TB", "PPLC", 41.69411, 44.83368, 1050000},
      {"Singapore", "SG", "00", "PPLC", 1.28967, 103.85007, 3500000},
      {"Zürich", "CH", "ZH", "PPLA", 47.36667, 8.55, 340000},
      {"Montréal", "CA", "10", "PPLA2", 45.50884, -73.58781, 1600000},
      // Two places on the equator's meridian, just inside and just outside 80 km of Null Island.
      {"Null Island", "GH", "00", "PPL", 0.0, 0.0, 1000},
      {"Inside Town", "GH", "00", "PPL", latitude_for_km(80.0, false), 0.0, 1000},
      {"Outside Town", "GH", "00", "PPL", latitude_for_km(80.1, true), 0.0, 1000},
  };
}

inline std::shared_ptr<const CityCoordinateIndex> fixture_index() {
  return CityCoordinateIndex::from_image(build_city_coordinate_index(fixture_places()));
}

}  // namespace bw::test
