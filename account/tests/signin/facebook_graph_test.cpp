// The Graph reply readers on replies as Facebook gives them and on the malformed ones a server or
// a man in the middle could send: what is kept, what is refused, and the photo crop.
#include <gtest/gtest.h>

#include "account/facebook_graph.h"
#include "photos/image_util.h"

namespace {

// The account is "fb" and the id in lower-case hexadecimal: 42 gives "fb2a". An id may come as a
// string or a number, up to 9223372036854775807, the largest signed 64-bit value. The picture may
// be a plain string or sit under data.url, and an unusable picture leaves the profile valid with
// an empty address.
TEST(FacebookGraph, ProfileRepliesAreReadOrRefused) {
  const struct {
    const char* body;
    const char* id;  // nullptr: refused
    const char* account;
    const char* picture;
  } cases[] = {
      {R"({"id":"1234567890123","name":"Ann","email":"a@x.org","gender":"female",
           "picture":{"data":{"url":"https://cdn.example/a.jpg"}}})",
       "1234567890123", "fb11f71fb04cb", "https://cdn.example/a.jpg"},
      {R"({"id":9223372036854775807,"picture":"https://cdn.example/b.jpg"})", "9223372036854775807",
       "fb7fffffffffffffff", "https://cdn.example/b.jpg"},
      // A picture address that is not https is not followed.
      {R"({"id":"42","picture":"http://cdn.example/c.jpg"})", "42", "fb2a", ""},
      {R"({"id":"42","picture":{"data":{"url":7}}})", "42", "fb2a", ""},
      {R"({"id":"9223372036854775808"})", nullptr, nullptr, nullptr},  // beyond 64 bits
      {R"({"id":"-5"})", nullptr, nullptr, nullptr},
      {R"({"id":-5})", nullptr, nullptr, nullptr},
      {R"({"id":"12a"})", nullptr, nullptr, nullptr},
      {R"({"id":"0042"})", nullptr, nullptr, nullptr},  // not canonical
      {R"({"id":"000000000000000000001024819115206083991"})", nullptr, nullptr, nullptr},
      {R"({"id":""})", nullptr, nullptr, nullptr},
      {R"({"id":1.5})", nullptr, nullptr, nullptr},
      {R"({"name":"No Id"})", nullptr, nullptr, nullptr},
      {R"(["id","42"])", nullptr, nullptr, nullptr},
      {R"({"id":"42")", nullptr, nullptr, nullptr},  // cut short
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto p = facebook_graph::readProfile(c.body);
    // A refused row has null pointers in its other columns, so it must not reach the comparisons
    // below.
    if (!c.id) {
      EXPECT_FALSE(p) << c.body;
      continue;
    }
    ASSERT_TRUE(p) << c.body;
    EXPECT_EQ(p->id, c.id) << c.body;
    EXPECT_EQ(p->account, c.account) << c.body;
    EXPECT_EQ(p->pictureUrl, c.picture) << c.body;
  }
  auto ann = facebook_graph::readProfile(R"({"id":"1","name":"Ann Lee","email":"ann@x.org","gender":"female"})");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann Lee");
  EXPECT_EQ(ann->email, "ann@x.org");
  EXPECT_EQ(ann->gender, "female");
  // Fields of the wrong type read as empty.
  auto odd = facebook_graph::readProfile(R"({"id":"1","name":5,"email":null,"gender":["f"]})");
  ASSERT_TRUE(odd);
  // Joined, the three are empty only if each of them is.
  EXPECT_EQ(odd->name + odd->email + odd->gender, "");
}

// Ids come back as one string separated by spaces. A bad friend is skipped without spoiling the
// rest: in the second row a non-digit id, a negative one, one too large and an entry that is no
// object all fall out, and "55" remains. A body of the wrong shape gives an empty string.
TEST(FacebookGraph, FriendListsGiveTheUsableIdsInOrder) {
  const struct {
    const char* body;
    const char* ids;
  } cases[] = {
      {R"({"data":[{"id":"11","name":"A"},{"name":"no id"},{"id":"22"},{"id":33}]})", "11 22 33"},
      {R"({"data":[{"id":"1x"},{"id":"-2"},{"id":"99999999999999999999"},"44",{"id":"55"}]})", "55"},
      {R"({"data":[]})", ""},
      {R"({"data":{"id":"1"}})", ""},
      {R"([{"id":"1"}])", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(facebook_graph::readFriendIds(c.body), c.ids) << c.body;
}

TEST(FacebookGraph, APictureBecomesTheSquareCropAndAnythingElseNothing) {
  // The 240-pixel sizes expected below are for a scale of 1.
  DQImageUtil::setScreenScale(1);
  const std::string wide = *DQImage::filled(480, 320, 0x00FF00FF).jpegData(1.0);
  auto photo = facebook_graph::profilePhoto(wide);
  ASSERT_TRUE(photo);
  // The bytes a JPEG file starts with: the crop comes back encoded, ready to be stored.
  EXPECT_EQ(photo->substr(0, 3), "\xFF\xD8\xFF");
  DQImage img = DQImage::imageWithData(*photo);
  ASSERT_TRUE(img);
  // The 480 × 320 source is wider than high; the result has equal sides.
  EXPECT_EQ(img.pixelWidth(), 240);
  EXPECT_EQ(img.pixelHeight(), 240);
  // The last one is a real JPEG cut to a third, so it starts correctly but lacks most of its image
  // data. It has to be refused as firmly as the empty body and the HTML page.
  for (const std::string& bad : {std::string(), std::string("<html>404</html>"), wide.substr(0, wide.size() / 3)})
    EXPECT_FALSE(facebook_graph::profilePhoto(bad)) << bad.size();
}

}  // namespace
