// The friends, groups, moods, nicknames, photo-version and stranger calls against the
// development HTTP API server: lists sent in order, replies applied to what their own request
// sent, look-ups over HTTPS, and accepting a stranger.
#include <fstream>
#include <nlohmann/json.hpp>

#include "../service_test_support.h"
#include "service/tests/peer/demo_server_fixture.h"
#include "devserver/http/onair_server_process.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "service/stranger_card.h"
#include "service/dq_service.h"
#include "service/sound_manager.h"
#include "store/db_manager.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/split_view_controller.h"
#include "ui/window.h"

namespace {

using devserver::OnAirRequest;
using devserver::ScriptedReply;

// Counts redraw calls so that the photo tests can check exactly how many a batch caused. Those
// tests zero the counter after friends(), so that redraws from setting up don't count.
class CountingDelegate : public DQServiceDelegate {
 public:
  void reloadData() override { ++reloads; }
  int reloads = 0;
};

// Shared fixture: the server knows the users from SetUp, while the local table and list start
// without them. A test adds the ones it wants through friends(), makes a service call, runs
// settle() and then compares server log, database and in-memory list.
class FriendsApiTest : public service_test::DemoServerTest {
 protected:
  void SetUp() override {
    DemoServerTest::SetUp();
    // The hosts are given as callables that capture the fixture, so they must not outlive it.
    // TearDown replaces them with an empty set for that reason.
    DQImageUtil::setHosts(
        {[this] { return server.httpHost(); }, [this] { return server.httpHost(); }});
    server.addUsers(nlohmann::json::array({
        {{"idx", 51},
         {"id", "ann"},
         {"password", "x1"},
         {"nickname", "Ann Lee"},
         {"mood", "sunny & warm"}},
        {{"idx", 52}, {"id", "bob"}, {"password", "x2"}, {"nickname", "Bob"}, {"mood", "busy"}},
        {{"idx", 77}, {"id", "+15550077"}, {"password", "x3"}, {"nickname", "Stranger Seven"}},
        {{"idx", 79}, {"id", "newbie"}, {"password", "x4"}, {"nickname", "Newbie"}},
    }));
    Preference::writeBoolWithVal("EnableRinging", true);
    // Open cards and played sounds are counted in statics, which outlast a single test. Without
    // these resets an earlier test's cards or sounds would upset the exact counts checked later.
    DQStrangerCard::resetForTesting();
    SoundManager::resetForTesting();
    service().setUIDelegate(&delegate);
  }
  void TearDown() override {
    // The delegate is a member of the fixture, so the shared service has to let go of it before
    // the fixture is destroyed.
    DQService::sharedService().setUIDelegate(nullptr);
    DQImageUtil::setHosts({});
    ServiceTest::TearDown();
    SoundManager::resetForTesting();
  }

  DQService& service() { return DQService::sharedService(); }
  DBManager& db() { return DBManager::sharedService(); }
  // Waits until every request of the service is answered and every worker has finished.
  void settle() {
    auto& s = service();
    // One pass isn't enough, because handling a reply can start more work: a photo-version reply
    // starts downloads, and a finished download reports back through the run loop. Five rounds let
    // such chains run out. A failed ASSERT here leaves only settle(); the calling test goes on.
    for (int round = 0; round < 5; ++round) {
      ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
      s.joinWorkers();
      platform::RunLoop::main().runPending();
    }
  }
  // Returns copies of the logged requests for one script, in log order, so at(0) is the first
  // since the server started logging. The log isn't cleared between steps, so later steps compare
  // counts with an earlier size.
  std::vector<OnAirRequest> requestsTo(const std::string& script) {
    std::vector<OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/onair/" + script) out.push_back(r);
    return out;
  }
  // Copies the list under the user lock, so callers can walk it while the service reorders the
  // original. The elements are shared pointers: the list is a snapshot, but the users in it are
  // the live objects.
  ZunaUserList copy() {
    DQLock::lockUsers().lock();
    ZunaUserList l = AllUsers::getList();
    DQLock::lockUsers().unlock();
    return l;
  }
  // Gives nullptr for an index that isn't in the list. Most callers dereference the result at
  // once, so they rely on the user being listed by then.
  std::shared_ptr<ZunaUser> listed(int32_t idx) {
    for (auto& u : copy())
      if (u->idx() == idx) return u;
    return nullptr;
  }
  // Writes the rows first and then has the service rebuild its list from the table. The account
  // becomes "acc" plus the name, so {51, "a"} is stored as account "acca", nickname "a". These
  // names differ from the server's, which makes a later refresh visible.
  void friends(std::initializer_list<std::pair<int32_t, const char*>> rows) {
    for (auto [idx, name] : rows)
      db().evdbm_insertAddressNickname(idx, std::string("acc") + name, name);
    service().reloadZunaUsers();
    settle();
  }
  // Finds the cards among the subviews of the service's window, in subview order. The pointers
  // don't own the cards, so tests call this again after answering one instead of keeping an old
  // result.
  std::vector<DQStrangerCard*> alerts() {
    std::vector<DQStrangerCard*> out;
    auto w = service().window();
    for (auto& v : w->subviews())
      if (auto a = std::dynamic_pointer_cast<DQStrangerCard>(v)) out.push_back(a.get());
    return out;
  }

  CountingDelegate delegate;
};

TEST_F(FriendsApiTest, MoodsNicknamesAndTheUploadSendTheirListsAndApplyReplies) {
  friends({{51, "a"}, {52, "b"}});
  // Groups share the number space of users, shifted by 100000000: group 5 appears as 100000005 in
  // the index list below.
  db().evdbm_insertGroupNickname(5, "c-group");
  service().reloadZunaUsers();
  settle();

  service().loadUserMoodFromServer();
  settle();
  auto mood = requestsTo("getusermood_ios.php").at(0);
  // The numbers travel in hex, each followed by a blank: 51 is 33, 52 is 34 and 100000005 is
  // 5f5e105. The group is part of the mood request.
  EXPECT_EQ(mood.field("idx"), "33 34 5f5e105 ");
  // The ampersand in this mood checks that a reply's text gets through encoding and decoding whole
  // instead of being cut at a separator.
  EXPECT_EQ(listed(51)->mood(), "sunny & warm");
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(52), "mood"), "busy");
  EXPECT_EQ(service().idxsList(), (std::vector<int32_t>{51, 52, 100000005}));

  service().getAllUserNicknames();
  settle();
  // Unlike the mood request, this one leaves the group out and has no blank at the end.
  EXPECT_EQ(requestsTo("getusernickname_ios.php").at(0).field("idx"), "33 34");
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(51), "nickname"), "Ann Lee");
  EXPECT_EQ(listed(51)->nickname(), "Ann Lee");
  // The list kept for matching the reply is emptied once the reply has been applied.
  EXPECT_TRUE(service().QueryIdxList().empty());

  service().uploadAllBuddyList();
  settle();
  auto upload = requestsTo("addbuddy_zuna.php").at(0);
  EXPECT_EQ(upload.formNames(), (std::vector<std::string>{"id", "idxs", "password"}));
  EXPECT_EQ(upload.field("id"), "1001");
  // The upload uses decimal numbers, not hex, and again leaves the group out. The trailing blank
  // is part of the expected format.
  EXPECT_EQ(upload.field("idxs"), "51 52 ");
}

TEST_F(FriendsApiTest, TheServiceAccountsKeepTheirNamesThroughTheNicknameRefresh) {
  friends({{51, "a"}});
  db().evdbm_addSupport();
  service().reloadZunaUsers();
  settle();
  service().getAllUserNicknames();
  settle();
  ASSERT_EQ(requestsTo("getusernickname_ios.php").size(), 1u);
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(2), "nickname"), "Support");
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(4), "nickname"), "Hot News");
  EXPECT_EQ(listed(2)->nickname(), "Support");
  // The change from "a" to "Ann Lee" proves that the refresh was really applied, so the unchanged
  // names of 2 and 4 above aren't just the result of a reply that did nothing.
  EXPECT_EQ(listed(51)->nickname(), "Ann Lee");
}

// The cases run in order against one service, database and server log, so each inherits the rows
// and requests of those before it. Moving or removing a case can change what a later one sees.
TEST_F(FriendsApiTest, ReplyEdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> call;
    std::function<void()> check;
  };
  // Holds the number of photo queries already logged. The buddy-list case fills it in arrange and
  // expects exactly one more in check, whatever the earlier cases sent.
  size_t photoQueries = 0;
  const Case cases[] = {
      {"13 true friends ask for relationship 4",
       [&] {
         // Creates rows 200 to 212, thirteen friends, all under the same name; only their number
         // matters here.
         for (int i = 0; i < 13; ++i) db().evdbm_insertAddressNickname(200 + i, "f", "f");
         service().reloadZunaUsers();
         Preference::writeIntWithVal("latitude", 1);
       },
       [&] { service().loadPossibleFriendsFromServer(); },
       [&] {
         auto r = requestsTo("possiblefriends_ios.php").at(0);
         EXPECT_EQ(r.formNames(), (std::vector<std::string>{"idx", "relationship", "lat"}));
         EXPECT_EQ(r.field("relationship"), "4");
         // The server's other users come back as possible friends.
         auto row = db().evdbm_getUser(79);
         ASSERT_TRUE(row);
         EXPECT_EQ(dbRowInt(*row, "possible"), 1) << row->nickname.value_or("(no nickname)");
       }},
      {"group reply keeps the blank in the name and leaves me out",
       [&] {
         // My own number, 1001, is among the members on purpose: the stored member list must come
         // back as just 51 and 52.
         server.setGroups({{{"gid", 7}, {"name", "Team A"}, {"members", {51, 52, 1001}}}});
       },
       [&] { service().getGroupFromServer(7); },
       [&] {
         EXPECT_EQ(db().groupDB_fetchMembers(7), (std::vector<int32_t>{51, 52}));
         EXPECT_EQ(dbRowText(*db().evdbm_getUser(100000007), "nickname"), "Team A");
         EXPECT_EQ(copy().front()->idx(), 100000007);
         EXPECT_EQ(service().unknownGroupIDX(), 7);
       }},
      {"group list with one group element",
       [&] {
         // The scripted body is served once only. The next case asks the same path and must get
         // the server's own answer, built from setGroups.
         server.script({.path = "/onair/get_group_list_zuna.php",
                        .body = "<gs><g><idx>9</idx><nn>Nine</nn></g></gs>",
                        .times = 1});
       },
       [&] { service().loadGroupsFromServer(); },
       [&] { EXPECT_EQ(dbRowText(*db().evdbm_getUser(100000009), "nickname"), "Nine"); }},
      {"group list from the shared file",
       [&] {
         server.setGroups({{{"gid", 11}, {"name", "Eleven"}, {"members", {1001}}}});
       },
       [&] { service().loadGroupsFromServer(); },
       [&] { EXPECT_EQ(dbRowText(*db().evdbm_getUser(100000011), "nickname"), "Eleven"); }},
      {"buddy list stores friends and counts the reply",
       [&] {
         server.addUsers({{{"idx", 1001}, {"buddies", {52}}}});
         photoQueries = requestsTo("queryphotoAll.php").size();
       },
       [&] { service().loadUsersFromServer(); },
       [&] {
         EXPECT_EQ(dbRowInt(*db().evdbm_getUser(52), "possible"), 0);
         EXPECT_FALSE(Preference::readBool("loadUsersFromServer"));
         EXPECT_EQ(service().firstEntering(), 1);
         EXPECT_EQ(requestsTo("queryphotoAll.php").size(), photoQueries + 1);
       }},
      {"mood reply shorter than the list leaves the rest",
       [&] {
         friends({{51, "a"}, {52, "b"}});
         // This single line answers a request for many numbers, and its %20 must be decoded to a
         // blank. Users without a line of their own keep an empty mood.
         server.script(
             {.path = "/onair/getusermood_ios.php", .body = "Done=only%20one", .times = 1});
       },
       [&] { service().loadUserMoodFromServer(); },
       [&] {
         // The reply's one line goes to the first number the request listed.
         auto sent = service().idxsList();
         ASSERT_GE(sent.size(), 2u);
         EXPECT_EQ(listed(sent[0])->mood(), "only one");
         EXPECT_EQ(listed(sent[1])->mood(), "");
       }},
      {"nickname reply without Done drops the kept list",
       [&] {
         friends({{51, "a"}});
         server.script({.path = "/onair/getusernickname_ios.php", .body = "fail", .times = 1});
       },
       [&] { service().getAllUserNicknames(); },
       [&] {
         EXPECT_TRUE(service().QueryIdxList().empty());
         // The server's name for 51 is "Ann Lee", so still finding "a" shows that the failed reply
         // changed nothing.
         EXPECT_EQ(listed(51)->nickname(), "a");
       }},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message, since the checks of all cases run through the same
    // lines.
    SCOPED_TRACE(c.name);
    c.arrange();
    settle();
    c.call();
    settle();
    c.check();
  }
}

// ---- photo versions

class PhotoVersionTest : public FriendsApiTest {
 protected:
  // Gives one user a photo version and puts both sizes of the photo on the server, with different
  // contents for thumbnail and big picture.
  void serve(int32_t idx, int version) {
    server.addUsers({{{"idx", idx},
                      {"id", "u" + std::to_string(idx)},
                      {"password", "p"},
                      {"nickname", "n"},
                      {"photo_version", version}}});
    server.putFile("profiles/thumbs", "photo_" + std::to_string(idx) + ".jpg",
                   "thumb-" + std::to_string(idx));
    server.putFile("profiles", "photo_" + std::to_string(idx) + ".jpg",
                   "big-" + std::to_string(idx));
  }
  // Looks only for the thumbnail file on disk, not at its contents; a test that must tell an old
  // file from a new one reads the file itself.
  bool hasPhoto(int32_t idx) { return std::filesystem::exists(DQImageUtil::photoFile(idx)); }
};

TEST_F(PhotoVersionTest, TokensBelongToTheListOfTheirRequest) {
  serve(51, 3);
  serve(52, 0);
  friends({{51, "a"}, {52, "b"}});
  // An ofstream doesn't report a missing directory by itself, so the folder is made first;
  // otherwise "old" could silently go unwritten.
  std::filesystem::create_directories(home / "Library" / "inbox");
  std::ofstream(DQImageUtil::photoFile(52)) << "old";
  service().downloadUserPhotos();
  // 52 moves to the front before the reply is handled.
  DQLock::lockUsers().lock();
  // The request has already been built as 51, 52 and its tokens are 3, 0. Matched against the
  // list's new order they would give 52 version 3 and 51 version 0; the checks below demand the
  // order that was sent.
  AllUsers::moveToFront(52);
  DQLock::lockUsers().unlock();
  settle();
  EXPECT_EQ(requestsTo("queryphotoAll.php").at(0).field("idx"), "33 34 ");
  EXPECT_EQ(db().evdbm_profile(51), 3);
  EXPECT_EQ(db().evdbm_profile(52), 0);
  // Only 51 counts as a download: its version is new, while 52 has token 0 and a file in place.
  EXPECT_EQ(service().numToReach(), 1);
  EXPECT_TRUE(hasPhoto(51));
  std::ifstream in(DQImageUtil::photoFile(52));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "old");  // token 0 with a file: kept
  // Token 0 with the file missing: downloaded.
  std::filesystem::remove(DQImageUtil::photoFile(52));
  service().downloadUserPhotos();
  settle();
  EXPECT_TRUE(hasPhoto(52));
  EXPECT_TRUE(std::filesystem::exists(DQImageUtil::bigPhotoFile(52)));
}

// With three downloads the redraws come after the second and the third, so reloads ends at 2, not
// 3. One finished batch raises photoCounter to 1, which is not yet enough to set photoDownloaded.
TEST_F(PhotoVersionTest, BatchOfThreeRedrawsAfterTheSecondAndTheLastAndCountsBatches) {
  for (int32_t idx : {61, 62, 63}) serve(idx, 1);
  friends({{61, "a"}, {62, "b"}, {63, "c"}});
  delegate.reloads = 0;
  service().downloadUserPhotos();
  settle();
  EXPECT_EQ(service().numToReach(), 3);
  EXPECT_EQ(DQService::finishedPhotoDownloads(), 3);
  EXPECT_EQ(delegate.reloads, 2);
  EXPECT_EQ(Preference::readInt("photoCounter"), 1);
  EXPECT_FALSE(Preference::readBool("photoDownloaded"));
  // The second batch marks the photos as downloaded.
  for (int32_t idx : {61, 62, 63}) server.addUsers({{{"idx", idx}, {"photo_version", 2}}});
  service().downloadUserPhotos();
  settle();
  EXPECT_TRUE(Preference::readBool("photoDownloaded"));
  // Nothing new: nothing started, and the check counts as done.
  Preference::writeBoolWithVal("photoDownloaded", false);
  service().downloadUserPhotos();
  settle();
  EXPECT_EQ(service().numToReach(), 0);
  EXPECT_TRUE(Preference::readBool("photoDownloaded"));
}

TEST_F(PhotoVersionTest, ForcedDownloadMidBatchRestartsTheCount) {
  for (int32_t idx : {61, 62, 63, 99}) serve(idx, 1);
  friends({{61, "a"}, {62, "b"}, {63, "c"}});
  // 63's thumbnail is held until 99's has been served.
  server.script({.path = "/onair/profiles/thumbs/photo_63.jpg",
                 .body = "thumb-63",
                 .times = 1,
                 .after = "/onair/profiles/thumbs/photo_99.jpg"});
  delegate.reloads = 0;
  service().downloadUserPhotos();
  // Waits for 61 and 62 only. settle() would not do here, because 63's thumbnail stays held until
  // 99's has been served, and 99 is asked for only in the next step.
  ASSERT_TRUE(pumpUntil([] { return DQService::finishedPhotoDownloads() == 2; }));
  service().forceDownloadUserPhoto(99);
  settle();
  // The forced download replaces the batch's target of 3 with its own target of 1, although 63 is
  // still on its way.
  EXPECT_EQ(service().numToReach(), 1);
  // Redraws: the batch's second, the forced one (first of the new count, reaching 1), then the
  // held one (second of the new count).
  EXPECT_EQ(delegate.reloads, 3);
  EXPECT_TRUE(hasPhoto(99));
  EXPECT_TRUE(hasPhoto(63));
}

// ---- strangers

class StrangerTest : public FriendsApiTest {
 protected:
  // A preference that was not yet written reads as an empty array, so tests can compare without
  // checking for absence first.
  nlohmann::json pending() {
    return Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array());
  }
};

// The steps build on each other: look-ups, cards and notifications add up through the test, so the
// expected counts are running totals.
TEST_F(StrangerTest, IntakeEdgeCases) {
  friends({{51, "Ann"}});
  {
    // A possible friend already listed in memory.
    auto p = std::make_shared<ZunaUser>();
    p->setIdx(78);
    p->setType(1);
    p->setAddress("p78");
    p->setNickname("P");
    DQLock::lockUsers().lock();
    // The user goes into the list only, not into the table. The row found for 78 further down must
    // therefore have been written by the request handler.
    AllUsers::getList().push_back(p);
    DQLock::lockUsers().unlock();
  }
  int counts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "friendRequestCount", [&](const auto&) { ++counts; });
  auto& s = service();

  // My own index: nothing.
  s.handleNewFriendRequest(1001);
  settle();
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(requestsTo("getuserinfo.php").empty());

  // Twice from 77: listed once, one look-up, one alert.
  s.handleNewFriendRequest(77);
  // Sent before settle(), so the second request arrives while the first is still in progress; it
  // must not cause a second look-up or card.
  s.handleNewFriendRequest(77);
  settle();
  EXPECT_EQ(pending(), nlohmann::json::array({77}));
  auto lookups = requestsTo("getuserinfo.php");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].scheme, "https");
  EXPECT_EQ(lookups[0].formNames(), (std::vector<std::string>{"idx", "id", "password"}));
  EXPECT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->userType(), 2);
  EXPECT_TRUE(alerts()[0]->transform().isIdentity());  // a phone's card stands upright
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(77), "possible"), 1);
  EXPECT_EQ(listed(77)->type(), 1);
  EXPECT_EQ(listed(77)->nickname(), "Stranger Seven");
  EXPECT_EQ(counts, 1);
  EXPECT_EQ(SoundManager::played(), 1);
  EXPECT_EQ(s.strangersInHand(), (std::vector<int32_t>{77}));

  // A listed user: no look-up; the alert and a possible-friend row at once.
  s.handleNewFriendRequest(78);
  settle();
  EXPECT_EQ(requestsTo("getuserinfo.php").size(), 1u);
  EXPECT_EQ(alerts().size(), 2u);
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(78), "possible"), 1);

  // A look-up answering for a friend: the account name refreshed, kind 3, no possible row.
  server.script({.path = "/onair/getuserinfo.php", .body = "Done=ann-new<Z>Ann", .times = 1});
  s.queryStrangerFrom(51, false);
  settle();
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(51), "address"), "ann-new");
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(51), "possible"), 0);
  EXPECT_EQ(alerts().back()->userType(), 3);

  // A new-user notice: a row, the front of the list, no alert.
  const size_t before = alerts().size();
  s.newUserJoins(79);
  settle();
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(79), "possible"), 0);
  EXPECT_EQ(copy().front()->idx(), 79);
  EXPECT_EQ(alerts().size(), before);

  // One field after "Done=", or a refused password: nothing.
  server.script({.path = "/onair/getuserinfo.php", .body = "Done=only", .times = 1});
  s.handleStranger(90);
  settle();
  EXPECT_FALSE(db().evdbm_getUser(90));
  // The wrong password stays stored for the rest of the test, so steps that need a successful
  // look-up have to come before this.
  Preference::writeStringWithVal("myPassword", std::string("wrong"));
  s.handleStranger(52);
  settle();
  EXPECT_FALSE(db().evdbm_getUser(52));
  EXPECT_EQ(alerts().size(), before);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(StrangerTest, TwoLookupsAnsweredInReverseOrderKeepTheirUsersAndOrigins) {
  // The first look-up's reply is held until the second has been answered.
  server.script({.path = "/onair/getuserinfo.php",
                 .body = "Done=newbie<Z>Newbie",
                 .times = 1,
                 .after = "/onair/getuserinfo.php"});
  auto& s = service();
  s.newUserJoins(79);  // asked first, answered last
  // Makes sure 79's request has reached the server and taken the held reply. Without this wait
  // 77's request could arrive first and receive the answer meant for 79.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("getuserinfo.php").size() == 1; }));
  s.handleStranger(77);  // a stranger: answered first
  settle();
  auto asked = requestsTo("getuserinfo.php");
  ASSERT_EQ(asked.size(), 2u);
  // Look-ups send the number in decimal, unlike the hex lists of the mood and photo requests.
  EXPECT_EQ(asked[0].field("idx"), "79");
  // 79 came from a new-user notice: a friend row, no alert; 77 from the stranger intake.
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(79), "nickname"), "Newbie");
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(79), "possible"), 0);
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(77), "nickname"), "Stranger Seven");
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(77), "possible"), 1);
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->user()->idx(), 77);
}

// Follows two cards to the end: 77 is added and 79 is turned down. answer(1) adds the user,
// answer(0) only closes the card.
TEST_F(StrangerTest, AcceptingAStrangerMakesAFriendWithAGreeting) {
  friends({{51, "Ann"}});
  auto& s = service();
  s.handleNewFriendRequest(77);
  s.handleStranger(79);
  settle();
  ASSERT_EQ(alerts().size(), 2u);  // 77 and 79
  EXPECT_TRUE(s.overlayShown());

  // Add on 77's alert (the two look-ups may be answered in either order).
  auto all = alerts();
  auto* first = all[0]->user()->idx() == 77 ? all[0] : all[1];
  ASSERT_EQ(first->user()->idx(), 77);
  first->answer(1);
  EXPECT_FALSE(s.overlayShown());  // hidden while the request goes out
  settle();
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(77), "possible"), 0);
  auto messages = db().msgDB_fetchAllWithLimit(77, 10);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(dbRowText(messages[0], "content"), "Hi");
  EXPECT_EQ(dbRowInt(messages[0], "status"), 0);
  EXPECT_EQ(dbRowInt(messages[0], "type"), 2);
  // The greeting goes out with its message row's number in hex after the text, so the expected
  // line is built from the stored row. Row 10, for example, would give "send 77 Hi/`a".
  const int64_t row = dbRowInt(messages[0], "_id");
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<long long>(row));
  EXPECT_EQ(rec.count("send 77 Hi/`" + std::string(hex)), 1u);
  auto buddy = requestsTo("addbuddy_zuna.php");
  ASSERT_EQ(buddy.size(), 1u);
  EXPECT_EQ(buddy[0].field("id"), "1001");
  EXPECT_EQ(buddy[0].field("idxs"), "77");
  EXPECT_EQ(copy().front()->idx(), 77);
  // The type falls from 1, a possible friend, to 0, a friend, matching the possible column checked
  // above.
  EXPECT_EQ(copy().front()->type(), 0);
  EXPECT_EQ(s.strangersInHand(), (std::vector<int32_t>{79}));

  // The overlay shows again for the next alert and hides only when the last one is answered.
  s.window()->setHidden(false);
  ASSERT_EQ(alerts().size(), 1u);
  alerts()[0]->answer(0);
  settle();
  EXPECT_FALSE(s.overlayShown());
  EXPECT_EQ(DQStrangerCard::getNumAlertInstance(), 0);
  // The count is still the one from accepting 77: turning 79 down sends no buddy request.
  EXPECT_EQ(requestsTo("addbuddy_zuna.php").size(), 1u);
}

TEST_F(StrangerTest, ClosingOneOfTwoAlertsLeavesTheOverlayAndABackgroundAlertNotifies) {
  inactive = true;
  auto& s = service();
  auto a = std::make_shared<ZunaUser>();
  a->setIdx(88);
  a->setNickname("Eighty");
  // Both forms are shown for the same user while the application is inactive. Only this first one
  // raises the badge and posts a notification, hence one of each below.
  s.showStrangerPhotoAlertViewWithType(a, 2);
  s.showStrangerAlertViewWithType(a, 2);
  EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 1);  // the photo form only
  auto& notes = ui::Application::shared().presentedLocalNotifications();
  ASSERT_EQ(notes.size(), 1u);
  // The type is stored as text but the index as a number, so whoever reads the notification must
  // treat the two differently.
  EXPECT_EQ(notes[0]["userInfo"]["type"], "5");
  EXPECT_EQ(notes[0]["userInfo"]["idx"], 88);
  alerts()[0]->answer(0);
  EXPECT_TRUE(s.overlayShown());
  // Index 0 is right both times: the answered card has left the window, so the other one has moved
  // up.
  alerts()[0]->answer(0);
  EXPECT_FALSE(s.overlayShown());
  settle();
}

}  // namespace

namespace {

// Records the calls in order as text instead of contacting Facebook, so one comparison checks both
// which hooks were reached and their sequence.
class FakeFacebookAgent : public DQFacebookAgentLink {
 public:
  void setRegisterDelegate(DQService* s) override {
    calls.push_back(s ? "delegate" : "no delegate");
  }
  void readFriendList() override { calls.push_back("readFriendList"); }
  void loginFB(DQService*, int type) override {
    calls.push_back("loginFB " + std::to_string(type));
  }
  std::vector<std::string> calls;
};

TEST_F(FriendsApiTest, FacebookSearchStoresFriendsOverHttpsAndTheHooksReachTheAgent) {
  server.addUsers({{{"idx", 51}, {"fbid", "fb-51"}}, {{"idx", 52}, {"fbid", "fb-52"}}});
  friends({{60, "old"}});
  Preference::writeBoolWithVal("FirstTimeRegistered", true);
  // fb-99 belongs to nobody on the server, and 52 has an id that isn't asked for. Only 51 may be
  // stored.
  service().facebookRequestGetFriendsIDs("fb-51 fb-99");
  settle();
  auto r = requestsTo("isearchfb.php").at(0);
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.formNames(), (std::vector<std::string>{"id", "password", "fblist"}));
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(51), "possible"), 0);
  EXPECT_FALSE(db().evdbm_getUser(52));
  EXPECT_TRUE(Preference::readBool("FacebookFriendLoaded"));
  EXPECT_FALSE(Preference::readBool("FirstTimeRegistered"));
  EXPECT_TRUE(listed(51));
  EXPECT_TRUE(listed(60));  // emptied and read again from the table
  // The new friend is told who joined: 3e9 is my number 1001 in hex.
  EXPECT_EQ(rec.count("send 51 [<NEWUSERJOINS>]3e9<Z>demo<Z>"), 1u);  // "myNickname" unset

  FakeFacebookAgent agent;
  // The agent exists but isn't registered yet, so this call must leave no trace in its list.
  service().queryFacebookFriends();  // no agent: nothing
  DQService::setFacebookAgent(&agent);
  service().queryFacebookFriends();
  service().loginAndQueryFacebookFriends();
  service().facebookRequestFinished();
  // The agent is a local variable and the service holds only a pointer to it, so it is
  // unregistered before the test ends.
  DQService::setFacebookAgent(nullptr);
  EXPECT_EQ(agent.calls, (std::vector<std::string>{"delegate", "readFriendList", "loginFB 0",
                                                   "delegate", "readFriendList"}));
}

TEST_F(FriendsApiTest, FriendsMadeWithoutAnAlertAndTheBuddyListRequests) {
  friends({{51, "Ann"}});
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<ZunaUser>)> act;
    int32_t idx;
    const char* script;  // the buddy-list request it sends
    bool greeting;
  };
  // Builds a fresh object of type 1 that is in neither list nor table, as a caller outside the
  // service would pass in.
  auto stranger = [](int32_t idx) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setType(1);
    u->setAddress("acc" + std::to_string(idx));
    u->setNickname("N" + std::to_string(idx));
    return u;
  };
  db().evdbm_insertAddressNickname(79, "acc79", "N79");
  // The row has to exist and be blocked beforehand, or the later check for blocked being 0 would
  // prove nothing about unblocking.
  db().evdbm_block(79);
  const Case cases[] = {
      {"accept from the request list", [&](auto u) { service().addNewFriend(u); }, 77,
       "addbuddy_zuna.php", true},
      {"unblock from the blacklist", [&](auto u) { service().onBlackListAlertClick(u); }, 79,
       "addbuddy_zuna.php", false},
      {"remove a buddy", [&](auto u) { service().removeBuddy(u->idx()); }, 51,
       "removebuddy_zuna.php", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases use the same script, so each measures its own request against the count before it.
    const size_t before = requestsTo(c.script).size();
    c.act(stranger(c.idx));
    settle();
    auto sent = requestsTo(c.script);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().field("id"), "1001");
    EXPECT_EQ(sent.back().field("idxs"), std::to_string(c.idx));
    // The server changes a buddy list only for its owner's password, over HTTPS.
    EXPECT_EQ(sent.back().field("password"), "pw-demo-1");
    EXPECT_EQ(sent.back().scheme, "https");
    // Only accepting a request writes a greeting; unblocking and removing must leave no message.
    EXPECT_EQ(db().msgDB_fetchCount(c.idx), c.greeting ? 1 : 0);
    if (std::string(c.script) == "addbuddy_zuna.php") {
      EXPECT_EQ(dbRowInt(*db().evdbm_getUser(c.idx), "blocked"), 0);
      EXPECT_EQ(dbRowInt(*db().evdbm_getUser(c.idx), "possible"), 0);
      EXPECT_EQ(copy().front()->idx(), c.idx);
    }
  }
}

TEST_F(FriendsApiTest, GroupMemberLookupStoresTheMemberOverHttps) {
  service().queryStranger_group(52);
  settle();
  auto r = requestsTo("getuserinfo_group.php").at(0);
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.field("idx"), "52");
  EXPECT_EQ(dbRowText(*db().evdbm_getUser(52), "nickname"), "Bob");
  // A group member is stored with possible at 0, whereas the stranger intake stores 1 for someone
  // unknown.
  EXPECT_EQ(dbRowInt(*db().evdbm_getUser(52), "possible"), 0);
  EXPECT_EQ(service().unknownIDX(), 52);
  // My own number: nothing is asked.
  service().queryStranger_group(1001);
  settle();
  EXPECT_EQ(requestsTo("getuserinfo_group.php").size(), 1u);
}

}  // namespace

namespace {

TEST_F(StrangerTest, OnATabletTheAlertSitsOnTheRightHandPage) {
  // Device and screen are shared by the whole process, so both are set back to the phone at the
  // end; otherwise later tests would get the tablet layout.
  platform::Device::setState(platform::Device::tablet());
  ui::Screen::main().setBounds(ui::Rect(0, 0, 1024, 768));
  auto split = std::make_shared<ui::SplitViewController>();
  auto left = std::make_shared<ui::ViewController>();
  auto right = std::make_shared<ui::ViewController>();
  // The order matters: the second controller is the right-hand page, where the card is expected.
  split->setViewControllers({left, right});
  auto window = std::make_shared<ui::Window>();
  window->setRootViewController(split);
  window->makeKeyAndVisible();
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(88);
  service().showStrangerPhotoAlertViewWithType(u, 2);
  DQStrangerCard* alert = nullptr;
  // alerts() looks only at the direct subviews of the service's window, so the card is searched
  // for in the right page's view instead.
  for (auto& v : right->view()->subviews())
    if (auto a = std::dynamic_pointer_cast<DQStrangerCard>(v)) alert = a.get();
  ASSERT_NE(alert, nullptr);
  // The frame's centre is at x 162 + 214 = 376 and y 224 + 160 = 384, which is half of the 768
  // screen height.
  EXPECT_EQ(alert->frame(), ui::Rect(162, 224, 428, 320));
  EXPECT_DOUBLE_EQ(alert->transform().scale, 1);
  // On a tablet the card is turned by a quarter circle, unlike the upright one on a phone. The
  // small tolerance allows for rounding in the angle.
  EXPECT_NEAR(alert->transform().rotation, 3.14159265358979323846 / 2, 1e-12);
  EXPECT_TRUE(service().overlayShown());
  alert->answer(0);
  EXPECT_FALSE(service().overlayShown());
  platform::Device::setState(platform::Device::phone());
  ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
  settle();
}

}  // namespace
