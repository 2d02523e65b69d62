// Photo downloads of DQImageUtil against the development HTTP API server.
#include "photos/image_util.h"

#include "http/tests/peer/http_test_support.h"
#include "devserver/http/onair_server_process.h"
#include "platform/notification_center.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using devserver::OnAirServerProcess;

using http_test::readFile;

// Downloads block their caller: run them on a worker as the application does.
template <typename Fn>
auto onWorker(Fn fn) {
  decltype(fn()) result{};
  // The lambda may capture by reference because join waits for it. After the join the result is
  // complete and can be read on this thread.
  std::thread([&] { result = fn(); }).join();
  return result;
}

// The hosts, the root folder and the photo cache are shared by the whole process, so SetUp sets
// them anew for each test and TearDown resets the hosts and the root.
class PhotoDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(testing::TempDir()) /
           ("photos_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An earlier run may have left photos under the same test name, and these would pass for fresh
    // downloads.
    std::filesystem::remove_all(root);
    platform::Paths::setRootForTesting(root);
    DQImageCache::sharedCache().removeAllObjectsForTesting();
    const std::string host = server.httpHost();
    // Both entries lead to the same server. Each lambda holds its own copy of the host string, as
    // the local one is gone once SetUp returns.
    DQImageUtil::setHosts({[host] { return host; }, [host] { return host; }});
    groupUpdates = platform::ScopedObserver(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver("UpdateGroup", [this](const platform::Notification& n) {
          EXPECT_EQ(n.object, nullptr);
          ++updates;
        }));
  }
  void TearDown() override {
    DQImageUtil::setHosts({});
    platform::Paths::setRootForTesting({});
  }
  // Requests are listed in the order received, so comparing the whole list checks the number of
  // attempts as well as the addresses.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // As a member it is constructed before SetUp runs, which asks it for its host.
  OnAirServerProcess server{{.tls = false}};
  std::filesystem::path root;
  // Atomic because a download on the worker thread may post the notification there, while the test
  // reads the count on its own thread.
  std::atomic<int> updates{0};
  // Declared last, so it is destroyed first, while the counter its callback increments still
  // exists.
  platform::ScopedObserver groupUpdates;
};

TEST_F(PhotoDownloadTest, PlaceholderStaysCachedUntilADownloadDropsIt) {
  const std::string blue = *DQImage::filled(60, 60, 0x0000FFFF).jpegData(0.9);
  DQImage placeholder = DQImageUtil::photo(1002);
  // The same rep means that the second call was answered from the cache and drew nothing new.
  EXPECT_EQ(DQImageUtil::photo(1002).rep(), placeholder.rep());

  // Nothing on the server: two attempts, nothing written, the entry is dropped all the same.
  EXPECT_FALSE(onWorker([] { return DQImageUtil::photoGET(1002); }));
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /onair/profiles/thumbs/photo_1002.jpg",
                                               "GET /onair/profiles/thumbs/photo_1002.jpg"}));
  EXPECT_FALSE(std::filesystem::exists(DQImageUtil::photoFile(1002)));
  EXPECT_FALSE(DQImageCache::sharedCache().objectForKey(1002).has_value());
  EXPECT_NE(DQImageUtil::photo(1002).rep(), placeholder.rep());

  // An empty first answer is tried once more.
  server.reset();
  // The empty answer is given once, so the first attempt gets it and the second gets the real
  // file. That makes the two requests counted below.
  server.script({.path = "/onair/profiles/thumbs/photo_1002.jpg", .body = "", .times = 1});
  server.putFile("profiles/thumbs", "photo_1002.jpg", blue);
  EXPECT_TRUE(onWorker([] { return DQImageUtil::photoGET(1002); }));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(readFile(DQImageUtil::photoFile(1002)), blue);
  // 60 is the downloaded picture's own width, which tells it from the placeholder.
  EXPECT_EQ(DQImageUtil::photo(1002).pixelWidth(), 60);
}

TEST_F(PhotoDownloadTest, AFailedDownloadKeepsTheOldFile) {
  const auto big = DQImageUtil::bigPhotoFile(1003);
  std::filesystem::create_directories(big.parent_path());
  std::ofstream(big) << "old photo";
  // A 404 page is not a photo: nothing is written.
  EXPECT_FALSE(onWorker([] { return DQImageUtil::bigPhotoGET(1003); }));
  EXPECT_EQ(readFile(big), "old photo");
  server.script({.path = "/onair/profiles/photo_1003.jpg", .drop = true});
  EXPECT_FALSE(onWorker([] { return DQImageUtil::bigPhotoGET(1003); }));
  EXPECT_EQ(readFile(big), "old photo");

  // The body is no real picture, yet it is saved: these checks are about which bytes land in which
  // file. The big photo's name ends in "b", while myPhotoGET writes to one fixed name whatever the
  // number.
  server.putFile("profiles", "photo_1004.jpg", "full");
  EXPECT_TRUE(onWorker([] { return DQImageUtil::bigPhotoGET(1004); }));
  EXPECT_EQ(readFile(root / "Library" / "inbox" / "photo_1004b.jpg"), "full");
  EXPECT_TRUE(onWorker([] { return DQImageUtil::myPhotoGET(1004); }));
  EXPECT_EQ(readFile(root / "Library" / "inbox" / "myPhoto.jpg"), "full");
}

TEST_F(PhotoDownloadTest, GroupPhotosUseTheGroupNumberAndAlwaysPostUpdateGroup) {
  // This puts a placeholder in the cache, so that its absence after the failed download proves the
  // entry was dropped. Locally group 7 is 100000000 + 7, but the server is asked for plain 7.
  DQImageUtil::photoGroup(100000007);
  EXPECT_FALSE(onWorker([] { return DQImageUtil::groupPhotoGET(7); }));  // one attempt only
  EXPECT_EQ(updates.load(), 1);
  EXPECT_FALSE(DQImageCache::sharedCache().objectForKey(100000007).has_value());

  server.putFile("groups/thumbs", "photo_7.jpg", "thumb7");
  server.putFile("groups", "photo_7.jpg", "big7");
  EXPECT_TRUE(onWorker([] { return DQImageUtil::groupPhotoGET(7); }));
  EXPECT_TRUE(onWorker([] { return DQImageUtil::groupBigPhotoGET(7); }));
  // One failed and two successful downloads make 3: the notification is posted whatever the
  // outcome.
  EXPECT_EQ(updates.load(), 3);
  EXPECT_EQ(readFile(root / "Library" / "inbox" / "photo_100000007.jpg"), "thumb7");
  EXPECT_EQ(readFile(root / "Library" / "inbox" / "photo_100000007b.jpg"), "big7");
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /onair/groups/thumbs/photo_7.jpg",
                                               "GET /onair/groups/thumbs/photo_7.jpg",
                                               "GET /onair/groups/photo_7.jpg"}));
}

TEST_F(PhotoDownloadTest, OtherServersAndWebCallPictures) {
  OnAirServerProcess other({.tls = false});
  other.putFile("profiles/thumbs", "photo_5.jpg", "five");
  const std::string host = other.httpHost();
  EXPECT_TRUE(onWorker([&] { return DQImageUtil::photoGETFromServer(5, host); }));
  // The other server has only the small photo, so this fails after one request. With the
  // successful one that makes two, and none may reach the usual server.
  EXPECT_FALSE(onWorker([&] { return DQImageUtil::bigPhotoGETFromServer(5, host); }));
  EXPECT_EQ(other.requests().size(), 2u);  // a single attempt each
  EXPECT_TRUE(server.requests().empty());

  server.putFile("profiles/ads", "promo 1.png", "png bytes");
  EXPECT_TRUE(onWorker([] { return DQImageUtil::webCallPhotoGET("promo 1"); }));
  EXPECT_EQ(readFile(root / "Documents" / "promo 1.png"), "png bytes");
  // The name becomes part of a local path, so separators, "..", and an empty name must be refused
  // before anything is sent. The request count therefore stays at 1, the one for "promo 1".
  for (const char* hostile : {"../../escape", "a/b", "..", "", "x\\y"}) {
    EXPECT_FALSE(onWorker([&] { return DQImageUtil::webCallPhotoGET(hostile); })) << hostile;
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
