// The service's HTTP API calls against the development server: forms in order, replies and their
// effects, secrets over HTTPS, the credit cost row, the announcement with its picture, and the
// order of the initialisation run.
#include "service/dq_service.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "devserver/http/onair_server_process.h"
#include "service/sms_language.h"
#include "service/tests/peer/demo_server_fixture.h"
#include "platform/secure_store.h"
#include "store/annouce_db.h"
#include "store/calling_history_db.h"
#include "store/db_manager.h"
#include "ui/shared_alerts.h"

namespace {

using devserver::OnAirRequest;
using devserver::ScriptedReply;
using namespace std::chrono_literals;

// Calls DQService's HTTP methods against a development server process and checks the forms that
// arrived, the preferences and rows the replies wrote, and the messages recorded in rec. A typical
// test scripts a reply, runs a call through callAndSettle and then reads requestsTo; without a
// script the server gives its own answer. Replies are handled while the main loop is pumped, so a
// test has to settle before it looks at their effects.
class ServiceApiTest : public service_test::DemoServerTest {
 protected:
  DQService& service() { return DQService::sharedService(); }
  // Runs |call| on the main thread and waits until every request of the service is answered.
  void callAndSettle(const std::function<void(DQService&)>& call) {
    auto& s = service();
    call(s);
    // Both counts are read again on each check, so a request issued while a reply is handled is
    // waited for too. A call that sends nothing settles at once.
    ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
    // Runs what the last reply handlers left on the main loop, so their effects are complete when
    // the caller checks them.
    platform::RunLoop::main().runPending();
  }
  std::vector<OnAirRequest> requestsTo(const std::string& script) {
    std::vector<OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/onair/" + script) out.push_back(r);
    return out;
  }
  // A later script for the same name takes over from the earlier one: the credit test below gets
  // 3.25 and then "fail" from the same path.
  void script(const std::string& name, const std::string& body, int times = -1) {
    server.script(ScriptedReply{.path = "/onair/" + name, .body = body, .times = times});
  }
};

TEST_F(ServiceApiTest, AddressRepliesWriteTheirSettingsAndOthersChangeNothing) {
  struct Case {
    const char* script;
    // A member pointer lets one loop drive different methods of the service.
    void (DQService::*call)();
    const char* reply;
    std::vector<std::pair<const char*, std::optional<std::string>>> want;
  };
  auto cfg = platform::Config::current();
  // The two video hosts are read from the configuration, so the expected values follow it and only
  // the port is fixed here.
  const std::string first = cfg->videoSignallingHostFirst() + ":8443";
  const std::string second = cfg->videoSignallingHostSecond() + ":8443";
  // The order of the rows matters, because preferences carry over from one to the next. A row
  // whose reply is not accepted expects the value written before it: "Done=w" still finds the
  // second host, and "Done=other.example", which has no port, leaves both rwt.example and 9000 in
  // place.
  const Case cases[] = {
      {"getfreeswitchservice.php", &DQService::getFreeSwitchServerAddress, "Done=10.0.0.5:5060", {{"myFreeswitchAddress", "10.0.0.5:5060"}}},
      {"getfreeswitchservice.php", &DQService::getFreeSwitchServerAddress, "fail", {{"myFreeswitchAddress", "10.0.0.5:5060"}}},
      {"getconferenceservice.php", &DQService::getChatroomServerAddress, "Done=conf.example:80", {{"myConferenceServerAddress", "conf.example:80"}}},
      {"getconferenceservice.php", &DQService::getChatroomServerAddress, "Done", {{"myConferenceServerAddress", "conf.example:80"}}},
      {"getrtcservice.php", &DQService::getMutiCallServer, "Done=ww", {{"newServer", first}}},
      {"getrtcservice.php", &DQService::getMutiCallServer, "Done=bc and more", {{"newServer", second}}},
      {"getrtcservice.php", &DQService::getMutiCallServer, "Done=w", {{"newServer", second}}},
      {"getrwtservice.php", &DQService::getRWTServerIP, "Done=rwt.example:9000", {{"RWTServerIP", "rwt.example"}, {"RWTServerPort", "9000"}}},
      {"getrwtservice.php", &DQService::getRWTServerIP, "Done=other.example", {{"RWTServerIP", "rwt.example"}, {"RWTServerPort", "9000"}}},
      {"getrwtservice.php", &DQService::getRWTServerIP, "", {{"RWTServerIP", "rwt.example"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + c.reply);
    script(c.script, c.reply);
    callAndSettle([&](DQService& s) { (s.*c.call)(); });
    for (const auto& [key, value] : c.want) EXPECT_EQ(Preference::readString(key), value) << key;
  }
  // Their forms: idx, iso, lang, lat, lon; an unset position ends the form after lang.
  auto r = requestsTo("getfreeswitchservice.php").at(0);
  EXPECT_EQ(r.formNames(), (std::vector<std::string>{"idx", "iso", "lang"}));
  EXPECT_EQ(r.field("idx"), "1001");
  EXPECT_EQ(requestsTo("getrwtservice.php").at(0).formNames(), (std::vector<std::string>{"idx", "iso", "lang"}));
}

TEST_F(ServiceApiTest, VersionCheckComparesPartByPart) {
  struct Case {
    const char* app;
    const char* reply;
    std::optional<bool> force;  // nullopt: nothing written
    bool notice;
  };
  // Version parts compare as numbers, so 2.10 is newer than 2.9, which a text comparison would
  // turn round. When the app is up to date, ForceUpdate becomes false even if the reply says
  // forceupgrade=1. A version that is not a number, or a reply without notes, writes nothing.
  const Case cases[] = {
      {"1.4", "version=1.5;notes;forceupgrade=1", true, true},
      {"1.5", "version=1.5;notes;forceupgrade=1", false, false},
      {"1.4", "version=1.5;notes", false, true},  // two parts: not forced
      {"2.9", "version=2.10;notes;forceupgrade=0", false, true},
      {"2.10", "version=2.9;notes;forceupgrade=1", false, false},
      {"1.4", "version=abc;notes;forceupgrade=1", std::nullopt, false},
      {"1.4", "version=1.5", std::nullopt, false},
      {"1.4", "nothing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + c.reply);
    // Cleared for each case; otherwise a value left by the previous one could pass for a fresh
    // write, and the cases that expect nothing written could not be checked.
    Preference::writeStringWithVal("ForceUpdate", std::nullopt);
    appVersion = c.app;
    rec.calls.clear();
    script("checkversion_zuna3s.php", c.reply);
    callAndSettle([](DQService& s) { s.checkVersionUpdate(); });
    if (c.force) EXPECT_EQ(Preference::readBool("ForceUpdate"), *c.force);
    else EXPECT_FALSE(Preference::readString("ForceUpdate"));
    auto calls = rec.snapshot();
    // The notice reaches the message parser as a 210 message, so it shows in rec as an entry with
    // this prefix.
    const bool notice = std::any_of(calls.begin(), calls.end(), [](const std::string& t) { return t.rfind("parse 210/2/", 0) == 0; });
    EXPECT_EQ(notice, c.notice);
  }
  EXPECT_EQ(requestsTo("checkversion_zuna3s.php").at(0).form, (std::vector<std::pair<std::string, std::string>>{{"detail", "1"}}));
}

TEST_F(ServiceApiTest, ProfileAndTokenReplies) {
  // The profile: an absent value leaves its field out, and the fields after it still go.
  callAndSettle([](DQService& s) { s.updateProfileData(); });
  EXPECT_EQ(requestsTo("updateprofile_zuna_ios.php").at(0).formNames(),
            (std::vector<std::string>{"id", "facebook", "weibo", "email", "mood"}));
  Preference::writeStringWithVal("myNickname", std::string("Demo"));
  Preference::writeStringWithVal("Gender", std::string("f"));
  Preference::writeStringWithVal("myEmail", std::string("not-an-address"));
  callAndSettle([](DQService& s) { s.updateProfileData(); });
  EXPECT_EQ(requestsTo("updateprofile_zuna_ios.php").at(1).formNames(),
            (std::vector<std::string>{"nickname", "id", "gender", "facebook", "weibo", "email", "mood"}));
  // The malformed address does not stop the request, as the seven fields above show. It only keeps
  // the profile from counting as complete and raises the alert.
  EXPECT_FALSE(Preference::readBool("ProfileComplete"));
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("EmailError"));
  EXPECT_EQ(GRAlertView::current()->style(), 3);
  Preference::writeStringWithVal("myEmail", std::string("demo@example.org"));
  callAndSettle([](DQService& s) { s.updateProfileData(); });
  EXPECT_TRUE(Preference::readBool("ProfileComplete"));

  // The token: sent when new, over https, remembered on "Done".
  callAndSettle([](DQService& s) { s.updateToken(); });  // no token yet
  EXPECT_TRUE(requestsTo("updatetoken_new.php").empty());
  Preference::writeStringWithVal("myNewToken", std::string("tok-1"));
  callAndSettle([](DQService& s) { s.updateToken(); });
  ASSERT_EQ(requestsTo("updatetoken_new.php").size(), 1u);
  EXPECT_EQ(requestsTo("updatetoken_new.php")[0].scheme, "https");
  // myToken holds the last token the server took and myNewToken the current one. A request goes
  // out only while the two differ.
  EXPECT_EQ(Preference::readString("myToken"), "tok-1");
  callAndSettle([](DQService& s) { s.updateToken(); });  // equal: nothing sent
  EXPECT_EQ(requestsTo("updatetoken_new.php").size(), 1u);
  Preference::writeStringWithVal("myNewToken", std::string("tok-2"));
  script("updatetoken_new.php", "fail");
  callAndSettle([](DQService& s) { s.updateToken(); });
  // The refused tok-2 is not remembered, so the two tokens still differ.
  EXPECT_EQ(Preference::readString("myToken"), "tok-1");
}

TEST_F(ServiceApiTest, ProfilePhotoReplyIsTakenByTheUploadItself) {
  // Online friends hear of the new photo; an offline one, a possible friend and a group do not.
  struct Listed {
    int32_t idx, status, type, groupId;
  };
  // The user list is shared, so it is filled under its lock. The lock has to be released again
  // before the upload, whose notices need the same list.
  DQLock::lockUsers().lock();
  // The fields are index, status, type and group. 51 is an online friend, 52 is offline, 53 is a
  // possible friend because of type 1, and 100000005 is a group because its group id is not 0.
  // Only 51 may get the notice.
  for (Listed l : {Listed{51, 1, 0, 0}, Listed{52, 0, 0, 0}, Listed{53, 1, 1, 0}, Listed{100000005, 1, 0, 5}}) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(l.idx);
    u->setStatus(l.status);
    u->setType(l.type);
    u->setGroupId(l.groupId);
    AllUsers::getList().push_back(u);
  }
  DQLock::lockUsers().unlock();
  Preference::writeBoolWithVal("ProfilePhotoUpdated", true);
  Preference::writeIntWithVal("myIDX", 50);
  callAndSettle([](DQService& s) { s.uploadProfilePhoto(); });  // no index yet: nothing sent
  EXPECT_TRUE(requestsTo("uploadphoto_zuna.php").empty());
  Preference::writeIntWithVal("myIDX", 1001);
  std::filesystem::create_directories(home / "Library" / "inbox");
  // The text is 10 bytes long, the size checked below. The temporary stream closes at the end of
  // the statement, so the file is complete before the upload reads it.
  std::ofstream(home / "Library" / "inbox" / "myPhoto.jpg") << "jpeg bytes";
  callAndSettle([](DQService& s) { s.uploadProfilePhoto(); });
  auto r = requestsTo("uploadphoto_zuna.php");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].field("id"), "1001");
  ASSERT_EQ(r[0].files.size(), 1u);
  EXPECT_EQ(r[0].files[0].name, "ufile");
  EXPECT_EQ(r[0].files[0].size, 10u);
  EXPECT_FALSE(Preference::readBool("ProfilePhotoUpdated"));
  // The notices to friends come from a worker, so rec is read only once the workers are done.
  service().joinWorkers();
  std::vector<std::string> sent;
  for (auto& c : rec.snapshot())
    if (c.rfind("send ", 0) == 0) sent.push_back(c);
  EXPECT_EQ(sent, (std::vector<std::string>{"send 51 [<NEWPHOTO>]"}));
}

TEST_F(ServiceApiTest, CostOfAPaidCallGoesWithACreditRequestIssuedAfterTheRefresh) {
  int64_t row = 0;
  // The history database is opened, used and closed within one store cycle, here and in the reader
  // below. The returned row id is what later ties the cost to this call.
  DBManager::sharedService().runStoreCycle([&] {
    row = CallingHistoryDB::getDB().insert("+15551234");
    CallingHistoryDB::close();
  });
  ASSERT_GT(row, 0);
  // Reads the cost of the first history row. With no rows it returns an empty field, which the
  // value_or defaults below turn into a plain number.
  auto cost = [&] {
    std::vector<CallingHistoryRecord> rows;
    DBManager::sharedService().runStoreCycle([&] {
      rows = CallingHistoryDB::getDB().fetchHistory();
      CallingHistoryDB::close();
    });
    return rows.empty() ? DbRealField() : rows[0].cost;
  };
  Preference::writeFloatWithVal("Credit", 15);
  auto& s = service();
  // Has to run before any reply changes Credit: it keeps 15 as the amount the cost is later worked
  // out from.
  s.storePreviousCredit();
  // A request issued before the refresh answers after it: it writes the credit, not the cost.
  server.script(ScriptedReply{.path = "/onair/getsipcredit.php", .body = "x Done=14.5", .times = 1, .after = "/onair/apns.php"});
  // The scripted reply waits until apns.php has been requested, which keeps this request open
  // across the refresh.
  s.getZunaCallCredit();
  // The first request must be at the server before the refresh, so that it takes the held reply
  // and counts as the earlier one.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("getsipcredit.php").size() == 1; }));
  s.refreshZunaCallCredit(static_cast<int32_t>(row));
  server.script(ScriptedReply{.path = "/onair/getsipcredit.php", .body = "Done=12.5", .times = 1, .after = "/onair/selectclass.php"});
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("getsipcredit.php").size() == 2; }));
  DQService::appPush(1002, 200, "release");  // lets the first reply go
  // The early reply updates the credit to 14.5 but must not settle the cost. If it did, the row
  // would get 15 - 14.5 = 0.5 instead of 2.5.
  ASSERT_TRUE(pumpUntil([&] { return Preference::readFloat("Credit") == 14.5f; }));
  EXPECT_EQ(s.ZunaCallHistoryRowId(), static_cast<int32_t>(row));  // still waiting for its cost
  EXPECT_EQ(cost().value_or(0.0), 0.0);
  s.updateClassInServer();  // lets the second reply go
  ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
  EXPECT_FLOAT_EQ(Preference::readFloat("Credit"), 12.5f);
  // The second reply was asked for after the refresh, so it completes the row: 15 - 12.5 = 2.5.
  // The id then goes back to -1, meaning no row is waiting for its cost.
  EXPECT_EQ(s.ZunaCallHistoryRowId(), -1);
  EXPECT_NEAR(cost().value_or(-1), 2.5, 1e-6);
  // The value is read after "Done=", wherever it stands.
  script("getsipcredit.php", "balance: Done=3.25");
  callAndSettle([](DQService& s) { s.getZunaCallCredit(); });
  EXPECT_FLOAT_EQ(Preference::readFloat("Credit"), 3.25f);
  script("getsipcredit.php", "fail");
  callAndSettle([](DQService& s) { s.getZunaCallCredit(); });
  // A reply without "Done=" leaves the stored credit alone instead of setting it to 0.
  EXPECT_FLOAT_EQ(Preference::readFloat("Credit"), 3.25f);
  auto r = requestsTo("getsipcredit.php").back();
  EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(r.formNames(), (std::vector<std::string>{"id", "password", "imei", "iso"}));
}

TEST_F(ServiceApiTest, OfflineMessagesAndTheirDeletion) {
  // While voip is true the offline list is not asked for at all.
  voip = true;
  callAndSettle([](DQService& s) { s.getOfflineMessages(); });
  EXPECT_TRUE(requestsTo("olm_new.php").empty());
  voip = false;
  script("olm_new.php", "MSG/whatever");
  callAndSettle([](DQService& s) { s.getOfflineMessages(); });
  ASSERT_EQ(requestsTo("olm_new.php").size(), 1u);
  // The whole reply reaches the message parser's offline list (no "=": no records, nothing to
  // delete).
  ASSERT_TRUE(pumpUntil([&] { return logged("indexes "); }));

  auto& s = service();
  s.delOfflineMessages({5, 9});
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("olm_del.php").size() == 1; }));
  EXPECT_EQ(requestsTo("olm_del.php")[0].field("msgList"), "5,9");
  // Identifiers travel as one comma-separated field. An empty list still sends a request, but the
  // form then ends after id and password, with no msgList.
  s.delOfflineMessages({});
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("olm_del.php").size() == 2; }));
  EXPECT_EQ(requestsTo("olm_del.php")[1].formNames(), (std::vector<std::string>{"id", "password"}));
  EXPECT_EQ(requestsTo("olm_del.php")[1].scheme, "https");
}

TEST_F(ServiceApiTest, SecretsGoOverHttpsUnlessPlainIsAllowed) {
  // These four calls are run twice, once with the default setting and once with plain secrets
  // allowed. The server keeps the requests of both rounds.
  const std::pair<const char*, void (DQService::*)()> calls[] = {
      {"getsipcredit.php", &DQService::getZunaCallCredit},
      {"getfreetrialcredit.php", &DQService::getZunaCallFreeCredit},
      {"getsipaccount_ios.php", &DQService::getSipCallAccount},
      {"olm_new.php", &DQService::getOfflineMessages},
  };
  for (const auto& entry : calls) callAndSettle([call = entry.second](DQService& s) { (s.*call)(); });
  for (auto [name, call] : calls) {
    auto r = requestsTo(name);
    ASSERT_EQ(r.size(), 1u) << name;
    EXPECT_EQ(r[0].scheme, "https") << name;
  }
  useHosts(server.httpHost(), server.httpsHost(), "http.api.plain.secrets = on\n");
  for (const auto& entry : calls) callAndSettle([call = entry.second](DQService& s) { (s.*call)(); });
  for (auto [name, call] : calls) {
    // Two requests per script are now on record; the first belongs to the https round, so the
    // second is the one to look at.
    auto r = requestsTo(name);
    ASSERT_EQ(r.size(), 2u) << name;
    EXPECT_EQ(r[1].scheme, "http") << name;
    EXPECT_TRUE(logged(std::string(name) + " goes over plain http")) << name;
  }
  EXPECT_EQ(DQService::secretApiUrl("x.php"), "http://" + server.httpHost() + "/onair/x.php");
  // Without a TLS host of its own, the API host on the standard port.
  useHosts("api.example:8080", "");
  auto c = std::make_shared<platform::Config>();
  c->apply("http.api.host = api.example:8080\n");
  platform::Config::setCurrent(c);
  // The API host's port 8080 belongs to plain http, so it is left out and the https address uses
  // the standard port.
  EXPECT_EQ(DQService::secretApiUrl("x.php"), "https://api.example/onair/x.php");
}

TEST_F(ServiceApiTest, AnnouncementFetchesItsPictureAndIsShownOnce) {
  callAndSettle([](DQService& s) { s.getAnnouceMessage(); });
  // The message is handed over only after the picture has been fetched, which goes on after the
  // reply itself is handled. Settled requests are therefore not enough, and the test waits for the
  // message.
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& c : rec.snapshot()) if (c.rfind("parse 210/4/", 0) == 0) return true;
    return false;
  }));
  std::string msg;
  for (auto& c : rec.snapshot()) if (c.rfind("parse 210/4/", 0) == 0) msg = c;
  EXPECT_NE(msg.find("<Z>Welcome to Zuna (en)<Z>2<Z><Z>img_4_1.jpg<Z>"), std::string::npos) << msg;
  EXPECT_TRUE(std::filesystem::exists(home / "Documents" / "img_4_1.jpg"));
  // The receiver reads it as a picture message whose text is the announcement's alone, fetched
  // again from the server the reply names last.
  auto read = smslang::read210(msg.substr(std::string("parse ").size()));
  ASSERT_TRUE(read) << msg;
  EXPECT_EQ(read->text, "Welcome to Zuna (en)");
  EXPECT_EQ(read->kind, 2);
  EXPECT_EQ(read->parts.at(5), "7f000001");
  auto r = requestsTo("aspm.php").at(0);
  EXPECT_EQ(r.formNames(), (std::vector<std::string>{"idx", "iso"}));  // no position: the form ends
  // Already recorded: nothing again.
  callAndSettle([](DQService& s) { s.getAnnouceMessage(); });
  platform::RunLoop::main().runPending();
  size_t shown = 0;
  for (auto& c : rec.snapshot()) shown += c.rfind("parse 210/4/", 0) == 0;
  // The count covers the whole test, so a second showing after the repeated request would make it
  // 2.
  EXPECT_EQ(shown, 1u);
  // The news account blocked: no request at all.
  DBManager::sharedService().evdbm_insertAddressNickname(4, "news", "News");
  DBManager::sharedService().evdbm_block(4);
  callAndSettle([](DQService& s) { s.getAnnouceMessage(); });
  // The first two calls each asked the server, even though the second showed nothing. The third,
  // made with the account blocked, adds no request.
  EXPECT_EQ(requestsTo("aspm.php").size(), 2u);
}

TEST_F(ServiceApiTest, TwoRepliesOfOneAnnouncementInFlightShowItOnce) {
  // The picture is held until the credit script is answered, so both replies are handled while
  // the first download still waits.
  const std::string url = HttpTool::percentEscape("http://" + server.httpHost() + "/onair/profiles/ads/held.jpg");
  // Both requests get this same reply, announcement 9 from account 6, so the second has to be
  // recognised while the first is not yet recorded as shown.
  script("aspm.php", "Done/9/6/x/2/" + url + "/Twice<Z>");
  server.script(ScriptedReply{.path = "/onair/profiles/ads/held.jpg",
                              .body = "picture",
                              .contentType = "image/jpeg",
                              .after = "/onair/getsipcredit.php"});
  // Returns once both replies are handled, although the picture is still held back: its download
  // is not among the counted requests.
  callAndSettle([](DQService& s) {
    s.getAnnouceMessage();
    s.getAnnouceMessage();
  });
  // This request is what releases the held picture.
  callAndSettle([](DQService& s) { s.getZunaCallCredit(); });
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& c : rec.snapshot()) if (c.rfind("parse 210/6/", 0) == 0) return true;
    return false;
  }));
  // Waits until no worker is left, so that a second download or message would have had time to
  // show up in the counts below.
  ASSERT_TRUE(pumpUntil([&] { return service().workersRunning() == 0; }));
  platform::RunLoop::main().runPending();
  size_t shown = 0;
  for (auto& c : rec.snapshot()) shown += c.rfind("parse 210/6/", 0) == 0;
  EXPECT_EQ(shown, 1u);
  size_t gets = 0;
  for (auto& q : server.requests()) gets += q.path == "/onair/profiles/ads/held.jpg";
  EXPECT_EQ(gets, 1u);
}

TEST_F(ServiceApiTest, AnnouncementWhosePictureFailsFourTimesIsATextMessage) {
  // The reply separates its parts with slashes, so the picture's address has to be escaped to stay
  // one part.
  const std::string url = HttpTool::percentEscape("http://" + server.httpHost() + "/onair/profiles/ads/missing.jpg");
  // The first number is the announcement and the second the account: 7 and 5 give a message
  // starting 210/5/ and a picture named img_5_7.jpg.
  script("aspm.php", "Done/7/5/x/2/" + url + "/Hi%20there<Z>/last%3Cpart");
  callAndSettle([](DQService& s) { s.getAnnouceMessage(); });
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& c : rec.snapshot()) if (c.rfind("parse 210/5/", 0) == 0) return true;
    return false;
  }));
  std::string msg;
  for (auto& c : rec.snapshot()) if (c.rfind("parse 210/5/", 0) == 0) msg = c;
  // After the failed download the kind drops from 2 to 0, while the picture's name stays in its
  // field. The text ended in a <Z> of its own, yet only one follows it here, so it cannot shift
  // the fields after it. %3C in the last part comes out as <.
  EXPECT_NE(msg.find("<Z>Hi there<Z>0<Z><Z>img_5_7.jpg<Z>last<part<Z>"), std::string::npos) << msg;
  size_t gets = 0;
  for (auto& q : server.requests()) gets += q.path == "/onair/profiles/ads/missing.jpg";
  EXPECT_EQ(gets, 4u);
  std::lock_guard lock(rec.mu);
  // Four tries have three pauses between them, each of one second. The pauses are recorded in
  // rec.sleeps.
  EXPECT_EQ(std::count(rec.sleeps.begin(), rec.sleeps.end(), 1.0), 3);
}

// ---- the initialisation run

struct InitCase {
  const char* name;
  bool initialized = false;
  bool firstTimeRegistered = false;
  int pushCommand = 0;
  // Friends put in the address book before the run. The count decides whether a later launch asks
  // for the buddy list: with 5 it does not, with 2 it does.
  int friends = 0;
  std::vector<std::string> scripts;  // in the order the run issues them
  std::vector<std::string> notBuilt; // later parts it asks for, in order
  bool asksCurrency = false;         // the currency job asks for the user's exchange rate
};

// GoogleTest finds this function by its argument type and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

// Runs the service's initialisation once for each InitCase and compares the requests the server
// saw with the case's list. run() sets up the starting state, drives the run to its last request
// and resets the service; the test body then reads what is left in the server, the log, rec and
// the preferences.
class InitOrderTest : public ServiceApiTest, public ::testing::WithParamInterface<InitCase> {
 protected:
  void run(const InitCase& c) {
    Preference::writeBoolWithVal("Registered", true);
    Preference::writeBoolWithVal("Initialized", c.initialized);
    Preference::writeBoolWithVal("FirstTimeRegistered", c.firstTimeRegistered);
    Preference::writeBoolWithVal("photoDownloaded", true);
    // The marker values are unlikely to occur by chance, so finding one in the log or in a
    // preference file means that the secret itself got there.
    Preference::writeStringWithVal("myNewToken", std::string("MARKER-TOKEN-456"));
    Preference::writeStringWithVal("myPassword", std::string("MARKER-PW-123"));
    // The account is given the marker password as well, so that it matches what the device now
    // sends.
    server.addUsers(nlohmann::json::array({{{"idx", 1001}, {"id", "demo"}, {"password", "MARKER-PW-123"}}}));
    script("getsipaccount_ios.php", "<ss><s id=\"7\" u=\"sipuser\" p=\"MARKER-SIP-789\" ip=\"127.0.0.1\"/></ss>");
    for (int i = 0; i < c.friends; ++i)
      DBManager::sharedService().evdbm_insertAddressNickname(2000 + i, "f" + std::to_string(i), "F");
    pushCommand = c.pushCommand;
    // Each pause waits until the requests issued so far are answered: the order is the run's.
    auto hooks = recordingHooks();
    // Replaces real pauses: it records the length asked for and returns as soon as the open
    // requests are answered. Without that, two requests could be under way together and reach the
    // server in either order.
    hooks.sleep = [this](std::stop_token stop, double s) {
      {
        // The lock covers only the record and is released before the wait, so other hooks can
        // write to rec meanwhile.
        std::lock_guard lock(rec.mu);
        rec.sleeps.push_back(s);
      }
      if (!DQService::exists()) return;
      auto& svc = DQService::sharedService();
      // Gives up after 20000 steps of 1 ms, about 20 seconds at least, or when the worker is told
      // to stop, so a lost reply cannot hang the run.
      for (int i = 0; i < 20000 && !stop.stop_requested() && svc.repliesHandled() < svc.requestsIssued(); ++i)
        std::this_thread::sleep_for(1ms);
    };
    // The hooks have to be in place before the next line brings up the service, because the run
    // uses them.
    DQService::setHooks(hooks);
    auto& s = DQService::sharedService();
    // getrtcservice.php ends the list of each case, so its arrival marks the end of the run.
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("getrtcservice.php").size() == 1; }, 60));
    ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
    DQService::resetForTesting();
  }
  std::vector<std::string> scriptsInOrder() {
    // Drops the seven characters of "/onair/" so the names match those in the cases. The
    // photo-version check is left out here and counted by photoChecks instead.
    std::vector<std::string> out;
    // The scripts (POST); the own-photo download of a first run is a GET of its own.
    for (auto& r : server.requests())
      if (r.method == "POST" && r.path != "/onair/queryphotoAll.php") out.push_back(r.path.substr(7));
    return out;
  }
  size_t photoChecks() {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.path == "/onair/queryphotoAll.php";
    return n;
  }
};

std::vector<InitCase> initCases() {
  const std::string profile = "updateprofile_zuna_ios.php";
  // The profile opens each list. FirstTimeRegistered differs from a first run only in leaving out
  // the buddy and group lists. Push command 700 also drops the credit request, and skips the buddy
  // list even with no friends stored. The credit script stands twice in the two long lists because
  // the run asks for it at two points.
  return {
      // The photo-version check that each buddy-list reply starts is left out of the order (its
      // request races the run's next one) and counted on its own.
      {"first run", false, false, 0, 0,
       {profile, "igetbuddylist.php", "get_group_list_zuna.php", "updatetoken_new.php", "getfreetrialcredit.php",
        "getfreeswitchservice.php", "getconferenceservice.php", "getsipcredit.php", "getsipaccount_ios.php",
        "getusermood_ios.php", "getsipcredit.php", "getrtcservice.php"},
       {}, true},
      {"later launch", true, false, 0, 5, {profile, "getsipcredit.php", "getrtcservice.php"},
       {}},
      {"700-push launch", true, false, 700, 0, {profile, "getrtcservice.php"}, {}},
      {"FirstTimeRegistered", false, true, 0, 0,
       {profile, "updatetoken_new.php", "getfreetrialcredit.php", "getfreeswitchservice.php", "getconferenceservice.php",
        "getsipcredit.php", "getsipaccount_ios.php", "getusermood_ios.php", "getsipcredit.php", "getrtcservice.php"},
       {}, true},
      {"2 friends", true, false, 0, 2, {profile, "igetbuddylist.php", "getsipcredit.php", "getrtcservice.php"},
       {}},
  };
}

TEST_P(InitOrderTest, RunsItsStepsInOrder) {
  const InitCase& c = GetParam();
  {
    run(c);
    EXPECT_EQ(scriptsInOrder(), c.scripts);
    // One photo-version check per buddy-list reply.
    EXPECT_EQ(photoChecks(), static_cast<size_t>(std::count(c.scripts.begin(), c.scripts.end(), "igetbuddylist.php")));
    std::vector<std::string> asked;
    // Collects the word in front of each " not built yet". The start is one past the space before
    // that word; if there is no such space, npos + 1 wraps to 0, the start of the log.
    for (size_t p = logText.find(" not built yet"); p != std::string::npos; p = logText.find(" not built yet", p + 1)) {
      size_t start = logText.rfind(' ', p - 1) + 1;
      asked.push_back(logText.substr(start, p - start));
    }
    EXPECT_EQ(asked, c.notBuilt);
    EXPECT_EQ(rec.count("currencyFromUSD"), c.asksCurrency ? 1u : 0u);
    // The first position's upload runs on every launch (no position known: nothing is sent).
    EXPECT_TRUE(logged("updateFirstLocation"));
    const auto sent = server.requests();
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](auto& r) { return r.path == "/onair/updatefirstlocation.php"; }));
    // True for the FirstTimeRegistered case as well, since it also starts with Initialized false.
    const bool first = !c.initialized;
    EXPECT_EQ(rec.count("queryStatus"), 1u);
    EXPECT_EQ(Preference::readBool("Initialized"), true);
    EXPECT_EQ(DQService::initializationInProgress(), false);  // reset clears it
    if (first) {
      EXPECT_TRUE(Preference::readBool("EnableRinging"));
      // Twenty sleeps of 0.5 s stand for a wait of 10 seconds, which the sleep hook records
      // without spending it.
      std::lock_guard lock(rec.mu);
      // The buddy-list wait: 20 half-second sleeps without a buddy list.
      EXPECT_EQ(std::count(rec.sleeps.begin(), rec.sleeps.end(), 0.5), 20);
    }
    // S11: the run's secrets never reach the log; the SIP password sits in the credential store.
    for (const char* secret : {"MARKER-PW-123", "MARKER-TOKEN-456", "MARKER-SIP-789"})
      EXPECT_EQ(logText.find(secret), std::string::npos) << secret;
    if (first) {
      // The key ends in the id from the scripted account reply, 7. Reading it through Preference
      // gives the password back, while the search of the preference files below must not find it.
      auto sip = Preference::readArray("sip_7");
      ASSERT_TRUE(sip);
      EXPECT_EQ((*sip)[1], "MARKER-SIP-789");
      std::string plain;
      // All files are joined into one text, so a marker is found whichever of them holds it.
      for (auto& f : std::filesystem::recursive_directory_iterator(home / "Library" / "Preferences")) {
        std::ifstream in(f.path());
        plain += std::string(std::istreambuf_iterator<char>(in), {});
      }
      EXPECT_EQ(plain.find("MARKER-SIP-789"), std::string::npos);
      EXPECT_EQ(plain.find("MARKER-PW-123"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InitOrderTest, ::testing::ValuesIn(initCases()),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "700-push launch" becomes 700_push_launch. The names must still
                           // differ after the replacement.
                           std::string n = info.param.name;
                           for (auto& ch : n) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
