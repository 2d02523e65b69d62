// The datum converter against an independent transcription of the published formula, the
// distances, and the readers of the sharing texts.
#include <gtest/gtest.h>

#include <cmath>

#include "service/location_share.h"
#include "utils/geo.h"

namespace {

TEST(Gcj02, MatchesAnIndependentTranscriptionInsideChina) {
  // Computed with a separate Python transcription of the formula.
  struct Pair {
    double lat, lon, gLat, gLon;
  } pairs[] = {
      {39.908692, 116.397477, 39.91009549393981, 116.40372056710368},
      {31.230416, 121.473701, 31.22847374224698, 121.47822405739267},
      {22.543099, 114.057868, 22.540381757783795, 114.06298196110272},
      {30.572815, 104.066801, 30.570361147851038, 104.06930647975491},
      {45.803775, 126.534967, 45.80575661491464, 126.54100746726697},
      // The corners and far parts of the covered rectangle, where the formula's sines run
      // over many turns.
      {0.9, 72.1, 0.9014150080730738, 72.1037803711261},
      {55.8, 137.8, 55.80258976818961, 137.80918154839705},
      {1.2, 137.5, 1.2003220177071157, 137.50283460404586},
      {55.5, 72.3, 55.50035982521103, 72.30497397128515},
      {18.25, 109.5, 18.248331520999667, 109.50411844404833},
      {43.8, 87.6, 43.80121203029208, 87.60283897227161},
      {29.65, 91.1, 29.647300329055074, 91.10156828347536},
      {47.3, 132.9, 47.302278627006494, 132.90724399525496},
  };
  for (const auto& p : pairs) {
    auto g = geo::wgs84ToGcj02({p.lat, p.lon});
    EXPECT_NEAR(g.latitude, p.gLat, 1e-9) << p.lat;
    EXPECT_NEAR(g.longitude, p.gLon, 1e-9) << p.lon;
  }
}

TEST(Gcj02, LeavesPositionsOutsideChinaUnchanged) {
  geo::Coordinate outside[] = {{33.415124, -117.313123}, {51.5, -0.12}, {0, 0}, {-33.9, 151.2}, {60.0, 100.0}, {0.5, 110.0}};
  for (auto c : outside) EXPECT_EQ(geo::wgs84ToGcj02(c), c) << c.latitude << "," << c.longitude;
}

TEST(Distance, EllipsoidalAgreesWithKnownGeodesicsAndHaversineRoughly) {
  // Flinders Peak to Buninyong (Vincenty's own example): 54972.271 m.
  geo::Coordinate a{-37.95103341666667, 144.42486788888888}, b{-37.65282113888889, 143.92649552777777};
  EXPECT_NEAR(geo::ellipsoidalDistance(a, b), 54972.271, 0.01);
  // One degree of latitude at the equator: 110574.4 m on WGS-84.
  EXPECT_NEAR(geo::ellipsoidalDistance({0, 0}, {1, 0}), 110574.4, 0.5);
  EXPECT_EQ(geo::ellipsoidalDistance({12, 34}, {12, 34}), 0);
  // Nearly antipodal: no convergence, the spherical distance stands in.
  double d = geo::ellipsoidalDistance({0, 0}, {0.5, 179.7});
  EXPECT_GT(d, 19.9e6);
  EXPECT_LT(d, 20.1e6);
  EXPECT_NEAR(geo::haversineDistance(a, b), 54972, 200);
  EXPECT_EQ(geo::ellipsoidalDistance({NAN, 0}, {1, 1}), 0);
}

TEST(AgreementText, RoundTripsAndRefusesShortOrBadTexts) {
  auto text = location_share::agreementText(0x3e9, 33415124, -117313123);
  EXPECT_EQ(text, "[<AGREESHARE>],3e9,1,33415124,-117313123");
  auto a = location_share::parseAgreement(text);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->asker, 1001);
  EXPECT_EQ(a->latitudeE6, 33415124);
  EXPECT_EQ(a->longitudeE6, -117313123);
  for (const char* bad : {"[<AGREESHARE>],3e9,1,5", "[<AGREESHARE>]", "[<AGREESHARE>],zz,1,5,6",
                          "[<AGREESHARE>],3e9,1,5x,6", "[<AGREESHARE>],3e9,1,95000000,6",
                          "[<AGREESHARE>],3e9,1,5,-180000001", "[<AGREESHARE>],,1,5,6",
                          "[<AGREESHARE>],123456789,1,5,6", "[<AGREESHARE>],3e9,1,99999999999999999999,6"}) {
    EXPECT_FALSE(location_share::parseAgreement(bad)) << bad;
  }
}

TEST(PositionReply, RemovesTheOffsetsAndIgnoresRepliesWithoutDoneOrTwoParts) {
  auto p = location_share::parsePositionReply("Done=32180557/-114967445", 1234567, 2345678);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->latitudeE6, 33415124);
  EXPECT_EQ(p->longitudeE6, -117313123);
  EXPECT_TRUE(location_share::parsePositionReply("Done=1/2/3\n", 0, 0));
  for (const char* bad : {"fail,nolocation", "Done=5", "Done", "done=1/2", "Done=a/b", "Done=1/",
                          "Done=90000000/0", "<html>Done=1/2</html>"}) {
    EXPECT_FALSE(location_share::parsePositionReply(bad, 1234567, 2345678)) << bad;
  }
}

}  // namespace
