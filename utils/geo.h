// Coordinates on the earth: the WGS-84 to GCJ-02 conversion that maps of China use, and
// distances between two positions.
#pragma once

namespace geo {

struct Coordinate {
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  bool operator==(const Coordinate&) const = default;
};

// True outside the rectangle the GCJ-02 datum covers; positions there are not converted.
bool outOfChina(Coordinate c);

// The published offset formula (Krasovsky ellipsoid) from WGS-84 to GCJ-02. Positions outside
// China, and non-finite ones, come back unchanged.
Coordinate wgs84ToGcj02(Coordinate wgs);

// The geodesic distance in metres on the WGS-84 ellipsoid (Vincenty's inverse formula; nearly
// antipodal pairs where it does not converge fall back to the spherical distance). Not finite
// input gives 0.
double ellipsoidalDistance(Coordinate a, Coordinate b);

// The great-circle distance in metres on a sphere of the earth's mean radius.
double haversineDistance(Coordinate a, Coordinate b);

}  // namespace geo
