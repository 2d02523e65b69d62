#include "utils/geo.h"

#include <cmath>
#include <numbers>

namespace geo {
namespace {
constexpr double kPi = std::numbers::pi;
// Krasovsky 1940, the ellipsoid of the GCJ-02 formula.
constexpr double kKrasovskyA = 6378245.0;
constexpr double kKrasovskyEE = 0.00669342162296594323;
// WGS-84.
constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1 / 298.257223563;
constexpr double kWgsB = kWgsA * (1 - kWgsF);
constexpr double kMeanRadius = 6371008.8;

// The sines of the published formula along one axis t (t = x or y): sin(πt/30), sin(πt/12),
// sin(πt/3), sin(πt), sin(2πt) and sin(6πt), all from one sine and cosine of θ = πt/60 by the
// multiple-angle identities (2θ, 5θ, then 4·5θ, 3·20θ, 2·60θ and 3·120θ).
struct AxisSines {
  double s30, s12, s3, s1, s2x, s6x;
};
AxisSines axisSines(double t) {
  const double theta = t * (kPi / 60.0);
  const double s = std::sin(theta), c = std::cos(theta);
  AxisSines out;
  out.s30 = 2 * s * c;
  const double s2 = s * s, c2 = c * c;
  // sin 5θ and cos 5θ.
  const double s5 = s * (5 + s2 * (-20 + 16 * s2));
  const double c5 = c * (5 + c2 * (-20 + 16 * c2));
  out.s12 = s5;
  // sin 20θ = 2 sin 10θ cos 10θ with sin 10θ = 2 s5 c5, cos 10θ = 1 − 2 s5².
  const double s10 = 2 * s5 * c5, c10 = 1 - 2 * s5 * s5;
  const double s20 = 2 * s10 * c10, c20 = 1 - 2 * s10 * s10;
  out.s3 = s20;
  // sin 3a = 3 sin a − 4 sin³ a, cos 3a = 4 cos³ a − 3 cos a.
  const double s60 = s20 * (3 - 4 * s20 * s20), c60 = c20 * (4 * c20 * c20 - 3);
  out.s1 = s60;
  const double s120 = 2 * s60 * c60;
  out.s2x = s120;
  out.s6x = s120 * (3 - 4 * s120 * s120);
  return out;
}

// The published formula's offsets (in its own units) for x = longitude − 105, y = latitude − 35.
void gcjOffsets(double x, double y, double* lat, double* lon) {
  const AxisSines sx = axisSines(x), sy = axisSines(y);
  const double shared = (20.0 * sx.s6x + 20.0 * sx.s2x) * 2.0 / 3.0;
  *lat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x)) + shared +
         (20.0 * sy.s1 + 40.0 * sy.s3) * 2.0 / 3.0 + (160.0 * sy.s12 + 320.0 * sy.s30) * 2.0 / 3.0;
  *lon = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x)) + shared +
         (20.0 * sx.s1 + 40.0 * sx.s3) * 2.0 / 3.0 + (150.0 * sx.s12 + 300.0 * sx.s30) * 2.0 / 3.0;
}

double rad(double deg) { return deg * kPi / 180.0; }
bool finite(Coordinate c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); }
}  // namespace

bool outOfChina(Coordinate c) {
  return c.longitude < 72.004 || c.longitude > 137.8347 || c.latitude < 0.8293 || c.latitude > 55.8271;
}

Coordinate wgs84ToGcj02(Coordinate wgs) {
  if (!finite(wgs) || outOfChina(wgs)) return wgs;
  double dLat = 0, dLon = 0;
  gcjOffsets(wgs.longitude - 105.0, wgs.latitude - 35.0, &dLat, &dLon);
  const double radLat = rad(wgs.latitude);
  const double sinLat = std::sin(radLat);
  double magic = 1 - kKrasovskyEE * sinLat * sinLat;
  double sqrtMagic = std::sqrt(magic);
  dLat = (dLat * 180.0) / ((kKrasovskyA * (1 - kKrasovskyEE)) / (magic * sqrtMagic) * kPi);
  dLon = (dLon * 180.0) / (kKrasovskyA / sqrtMagic * std::cos(radLat) * kPi);
  return {wgs.latitude + dLat, wgs.longitude + dLon};
}

double haversineDistance(Coordinate a, Coordinate b) {
  if (!finite(a) || !finite(b)) return 0;
  double dLat = rad(b.latitude - a.latitude);
  double dLon = rad(b.longitude - a.longitude);
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(rad(a.latitude)) * std::cos(rad(b.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  h = std::fmin(1.0, std::fmax(0.0, h));
  return 2 * kMeanRadius * std::asin(std::sqrt(h));
}

double ellipsoidalDistance(Coordinate a, Coordinate b) {
  if (!finite(a) || !finite(b)) return 0;
  const double L = rad(b.longitude - a.longitude);
  // The reduced latitudes' sines and cosines straight from their tangents.
  const double tanU1 = (1 - kWgsF) * std::tan(rad(a.latitude));
  const double tanU2 = (1 - kWgsF) * std::tan(rad(b.latitude));
  const double cosU1 = 1 / std::sqrt(1 + tanU1 * tanU1), sinU1 = tanU1 * cosU1;
  const double cosU2 = 1 / std::sqrt(1 + tanU2 * tanU2), sinU2 = tanU2 * cosU2;
  double lambda = L;
  double sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  for (int i = 0; i < 100; ++i) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double t1 = cosU2 * sinLambda;
    const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    if (sinSigma == 0) return 0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    cos2SigmaM = cos2Alpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cos2Alpha : 0;  // equatorial line
    const double C = kWgsF / 16 * cos2Alpha * (4 + kWgsF * (4 - 3 * cos2Alpha));
    const double prev = lambda;
    lambda = L + (1 - C) * kWgsF * sinAlpha *
                     (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    if (std::fabs(lambda - prev) < 1e-12) {
      const double u2 = cos2Alpha * (kWgsA * kWgsA - kWgsB * kWgsB) / (kWgsB * kWgsB);
      const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
      const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
      const double dSigma =
          B * sinSigma *
          (cos2SigmaM + B / 4 *
                            (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                             B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
      return kWgsB * A * (sigma - dSigma);
    }
  }
  return haversineDistance(a, b);
}

}  // namespace geo
