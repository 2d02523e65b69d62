// Attachment uploads end to end: our client uploads pictures, voice memos and files to the
// development HTTP server's upload scripts and sends them through the development signalling
// server; the peer acknowledges; the texts it got are fetched and stored by a receiver once.
#include <condition_variable>
#include <random>

#include "cli/send_console.h"
#include "service/tests/receive/two_clients_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace receive_test;

class UploadDevServers : public TwoClientsTest {
 protected:
  UploadDevServers() {
    send200Tap = [this](int32_t peer, const std::string& text) {
      if (socket && socket->isLogged()) socket->sendMsg200WithContent(peer, text);
    };
    send850Tap = [this](int32_t group, int32_t row, const std::string& json) {
      if (socket && socket->isLogged()) socket->send850MsgIDDictionary(group, row, json);
    };
    // The pending sender's 2-s waits end at once; its 7-s wait before the next pass lasts until
    // the test ends, so each test runs the passes it wants itself.
    sleepGate = [this](std::stop_token stop, double s) {
      if (s != 7.0) return;
      std::unique_lock lock(gateMu);
      gateCv.wait(lock, stop, [] { return false; });
    };
  }
  std::mutex gateMu;
  std::condition_variable_any gateCv;
  void SetUp() override {
    TwoClientsTest::SetUp();
    Preference::writeStringWithVal("myLocalPhpServerHex", "7f000001");
    addUser(kMine, "Me");
  }

  // A file of |size| bytes in Documents, different for every |seed|.
  std::string putDocument(const std::string& name, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = char(rng());
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".amr") == 0)
      bytes.replace(0, 6, "#!AMR\n");
    std::filesystem::create_directories(home / "Documents");
    std::ofstream(home / "Documents" / name, std::ios::binary) << bytes;
    return bytes;
  }
  MsgRecord rowById(int32_t row) {
    for (int32_t idx : {kPeer, 100000000 + kGroup}) {
      for (auto& r : rowsOf(idx)) {
        if (r._id.value_or(0) == row) return r;
      }
    }
    return {};
  }
  int status(int32_t row) { return int(rowById(row).status.value_or(-1)); }
  std::string remoteOf(int32_t row) { return rowById(row).remote.value_or(""); }
  // The bytes the server stored under |name| in |folder|.
  std::string stored(const std::string& folder, const std::string& name) {
    std::ifstream in(onair->filesDir() / folder / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> peerTexts(const std::string& prefix) {
    std::lock_guard lock(peer.mu);
    std::vector<std::string> out;
    for (auto& t : peer.got) {
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    }
    return out;
  }
  bool delivered(const std::vector<int32_t>& rows) {
    DQServerDispatch::waitForAcks();
    for (auto r : rows) {
      if (status(r) != 1) return false;
    }
    return true;
  }
  std::string hex(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }
};

TEST_F(UploadDevServers, PicturesVoiceMemosAndFilesReachThePeerAndAreStoredOnce) {
  auto& service = DQService::sharedService();
  const std::string pic = putDocument("pic.jpg", 30000, 1);
  const std::string amr = putDocument("memo.amr", 3000, 2);
  const std::string mp3 = putDocument("song.mp3", 9000, 3);
  const std::string doc = putDocument("notes.pdf", 50000, 4);
  const std::string gpic = putDocument("team.png", 7000, 5);
  const int32_t rPic = service.sendAttachmentMessage(kPeer, 2, "pic.jpg", "(iMG)");
  const int32_t rAmr = service.sendAttachmentMessage(kPeer, 1, "memo.amr", "(Vm)2");
  const int32_t rMp3 = service.sendAttachmentMessage(kPeer, 1, "song.mp3", "(Vm)3");
  const int32_t rDoc = service.sendAttachmentMessage(kPeer, 8, "notes.pdf", "(fl) 48.00KB ");
  const int32_t rGroupPic = service.sendAttachmentMessage(100000000 + kGroup, 2, "team.png", "(iMG)");
  const auto rGroupText = service.sendTextMessage(100000000 + kGroup, "look at this");
  ASSERT_GT(rPic, 0);
  ASSERT_GT(rAmr, 0);
  ASSERT_GT(rMp3, 0);
  ASSERT_GT(rDoc, 0);
  ASSERT_GT(rGroupPic, 0);
  ASSERT_EQ(rGroupText.size(), 1u);
  // The sender sees each delivered.
  ASSERT_TRUE(pumpUntil([&] { return delivered({rPic, rAmr, rMp3, rDoc, rGroupPic, rGroupText[0]}); }));

  // Each went to its script with the fields in order; the part is "ufile", named after the
  // picture itself or "ufile" for a copy.
  std::map<std::string, devserver::OnAirRequest> byFn;
  for (auto& r : onair->requests()) {
    if (r.path.find("/onair/upload") == 0) byFn[r.field("fn")] = r;
  }
  struct Want {
    const char* fn;
    const char* script;
    const char* partName;
    int32_t to;
  };
  for (const Want& w : std::vector<Want>{{"pic.jpg", "uploadimage_zuna.php", "pic.jpg", kPeer},
                                         {"memo.amr", "uploadvmemo_zuna.php", "ufile", kPeer},
                                         {"song.mp3", "uploadvmemo_mp3.php", "ufile", kPeer},
                                         {"notes.pdf", "uploadfiles_zuna.php", "ufile", kPeer},
                                         {"team.png", "uploadimage_zuna.php", "team.png",
                                          100000000 + kGroup}}) {
    SCOPED_TRACE(w.fn);
    ASSERT_TRUE(byFn.count(w.fn));
    const auto& r = byFn[w.fn];
    EXPECT_EQ(r.path, std::string("/onair/") + w.script);
    EXPECT_EQ(r.formNames(), (std::vector<std::string>{"to", "fn", "id"}));
    EXPECT_EQ(r.field("to"), std::to_string(w.to));
    EXPECT_EQ(r.field("id"), std::to_string(kMine));
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].name, "ufile");
    EXPECT_EQ(r.files[0].filename, w.partName);
  }
  // The server stored the bytes of each file under the name the row now holds.
  EXPECT_EQ(stored("mms", remoteOf(rPic)), pic);
  EXPECT_EQ(stored("vmemo", remoteOf(rAmr)), amr);
  EXPECT_EQ(stored("vmemo", remoteOf(rMp3)), mp3);
  EXPECT_EQ(stored("ulfiles", remoteOf(rDoc)), doc);
  EXPECT_EQ(stored("mms", remoteOf(rGroupPic)), gpic);
  EXPECT_EQ(contentOf(rowById(rDoc)), "(fl) 48.00KB \nnotes.pdf");
  // No scratch copy is left behind.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(platform::Paths::caches() / "uploads", ec) || ec);

  // The exact texts the peer got.
  EXPECT_TRUE(peer.received("210/3e9/"));
  auto got = [&](const std::string& body) {
    for (auto& t : peerTexts("210/")) {
      if (t.find("/<Z>" + body) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(got("(iMG)<Z>2<Z><Z>" + remoteOf(rPic) + "<Z>7f000001<Z>/`" + hex(rPic)));
  EXPECT_TRUE(got("(Vm)2<Z>1<Z>" + remoteOf(rAmr) + "<Z><Z>7f000001<Z>/`" + hex(rAmr)));
  EXPECT_TRUE(got("(fl) 48.00KB <Z>8<Z>" + remoteOf(rDoc) + "<Z><Z>7f000001<Z>/`" + hex(rDoc)));
  bool groupPicture = false;
  for (auto& t : peerTexts("860/")) {
    groupPicture = groupPicture || (t.find("\"path\":\"" + remoteOf(rGroupPic) + "\"") !=
                                        std::string::npos &&
                                    t.find("/onair/mms/") != std::string::npos);
  }
  EXPECT_TRUE(groupPicture);

  // A receiver fed everything the peer got (twice, as a resend would) stores each message once and
  // fetches each attachment intact.
  const auto texts = peerTexts("210/");
  for (int round = 0; round < 2; ++round) {
    for (auto& t : texts) DQSmsParse::shareInstance().parse(t);
  }
  ASSERT_TRUE(pumpUntil([&] {
    auto rows = rowsOf(kMine);
    return rows.size() >= 4 && std::all_of(rows.begin(), rows.end(), [](const MsgRecord& r) {
             return r.attachment.value_or(0) < 20;
           });
  }));
  DQSmsParse::shareInstance().waitForDownloads();
  EXPECT_EQ(rowsOf(kMine).size(), 4u);
  EXPECT_EQ(fileText(remoteOf(rPic)), pic);
  EXPECT_EQ(fileText(remoteOf(rAmr)), amr);
  EXPECT_EQ(fileText(remoteOf(rMp3)), mp3);
  // The file is kept under the sender's name with its extension; that name is taken here (the
  // sender's own copy shares this Documents), so the stored name's unique part goes before the
  // extension.
  std::string docPath;
  for (auto& r : rowsOf(kMine)) {
    if (r.attachment.value_or(0) == 8) docPath = r.attachpath.value_or("");
  }
  const std::string unique = remoteOf(rDoc).substr(remoteOf(rDoc).rfind('_') + 1);
  EXPECT_EQ(docPath, "notes-" + unique + ".pdf");
  EXPECT_EQ(fileText(docPath), doc);
}

// Two voice memos to one peer whose replies come back in reverse order: each reply completes the
// row of the request that carried it, with that row's own bytes.
TEST_F(UploadDevServers, RepliesInReverseOrderCompleteTheirOwnRows) {
  auto& service = DQService::sharedService();
  const std::string first = putDocument("a.amr", 4000, 11);
  const std::string second = putDocument("b.amr", 5000, 12);
  onair->hold("/onair/uploadvmemo_zuna.php", 1);
  const int32_t rFirst = service.sendAttachmentMessage(kPeer, 1, "a.amr", "(Vm)1");
  ASSERT_TRUE(pumpUntil([&] { return onair->held().size() == 1; }));
  const int32_t rSecond = service.sendAttachmentMessage(kPeer, 1, "b.amr", "(Vm)2");
  ASSERT_TRUE(pumpUntil([&] { return !remoteOf(rSecond).empty(); }));
  EXPECT_TRUE(remoteOf(rFirst).empty());
  EXPECT_EQ(service.sendingQueue().size(), 1u);
  onair->release("/onair/uploadvmemo_zuna.php");
  ASSERT_TRUE(pumpUntil([&] { return delivered({rFirst, rSecond}); }));
  EXPECT_EQ(stored("vmemo", remoteOf(rFirst)), first);
  EXPECT_EQ(stored("vmemo", remoteOf(rSecond)), second);
  // The server's own checksums agree.
  auto uploads = onair->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["stored"], remoteOf(rFirst));
  EXPECT_EQ(uploads[0]["size"], first.size());
  EXPECT_EQ(uploads[1]["stored"], remoteOf(rSecond));
  EXPECT_EQ(uploads[1]["size"], second.size());
  EXPECT_NE(uploads[0]["sha256"], uploads[1]["sha256"]);
  EXPECT_TRUE(service.sendingQueue().empty());
}

// An mp3 upload whose reply is held is still in flight: a pass of the pending sender leaves its
// row alone; once the upload ends without success, the next pass fails it.
TEST_F(UploadDevServers, AnUploadInFlightIsNotFailedAndAFailedOneIs) {
  auto& service = DQService::sharedService();
  putDocument("held.mp3", 6000, 21);
  onair->hold("/onair/uploadvmemo_mp3.php", 1);
  const int32_t row = service.sendAttachmentMessage(kPeer, 1, "held.mp3", "(Vm)1");
  ASSERT_TRUE(pumpUntil([&] { return onair->held().size() == 1; }));
  EXPECT_TRUE(service.checkIfStillUploading(1));
  EXPECT_FALSE(service.checkIfStillUploading(2));
  service.sendPendingMessageThread(std::stop_token{}, std::nullopt);
  EXPECT_EQ(status(row), 0);
  EXPECT_TRUE(logged("m.remote is null"));
  onair->release("/onair/uploadvmemo_mp3.php");
  ASSERT_TRUE(pumpUntil([&] { return delivered({row}); }));

  // Replies that do not complete a row: not "Done=", names that are not plain or hold the
  // message language's marks, an HTTP error. Each leaves the row to the pending sender.
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"no Done=", 200, "fail,nofile"},
                                         {"path", 200, "Done=../x_1_1002.jpg"},
                                         {"separator", 200, "Done=a_b_1002<Z>.jpg"},
                                         {"row mark", 200, "Done=a_b_1002/`1.jpg"},
                                         {"other peer", 200, "Done=a_b_77.jpg"},
                                         {"server error", 500, "Done=a_b_1002.jpg"}}) {
    SCOPED_TRACE(c.name);
    devserver::ScriptedReply r;
    r.path = "/onair/uploadimage_zuna.php";
    r.status = c.status;
    r.body = c.body;
    r.times = 1;
    onair->script(r);
    putDocument("x.jpg", 100, 31);
    const size_t sendsBefore = server->received().size();
    const int32_t bad = service.sendAttachmentMessage(kPeer, 2, "x.jpg", "(iMG)");
    ASSERT_TRUE(pumpUntil([&] { return service.sendingQueue().empty(); }));
    EXPECT_TRUE(remoteOf(bad).empty());
    EXPECT_EQ(server->received().size(), sendsBefore);
    service.sendPendingMessageThread(std::stop_token{}, std::nullopt);
    EXPECT_EQ(status(bad), 2);
  }
  EXPECT_TRUE(logged("Error: uploadimage_zuna.php status 500"));
}

// A file message whose acknowledgement is lost is resent by the pending sender with the same text
// as its first send; the receiver stores it once.
TEST_F(UploadDevServers, AFileWhoseAcknowledgementIsLostIsResentAndStoredOnce) {
  auto& service = DQService::sharedService();
  const std::string doc = putDocument("plan.txt", 2000, 41);
  server->swallowNext230To(kMine);
  const int32_t row = service.sendAttachmentMessage(kPeer, 8, "plan.txt", "(fl) 1.00KB ");
  ASSERT_TRUE(pumpUntil([&] { return peerTexts("210/").size() == 1; }));
  EXPECT_EQ(status(row), 0);
  // The pending sender's sleeps end at once; its passes run until the row is settled.
  service.sendPendingMessageThread(std::stop_token{}, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return peerTexts("210/").size() == 2 && delivered({row}); }));
  auto texts = peerTexts("210/");
  auto first = smslang::read210(texts[0]);
  auto second = smslang::read210(texts[1]);
  ASSERT_TRUE(first && second);
  // Same text part, same row mark: the resend is the first send again.
  EXPECT_EQ(texts[0].substr(texts[0].find("/<Z>")), texts[1].substr(texts[1].find("/<Z>")));
  EXPECT_EQ(first->text, "(fl) 1.00KB ");
  for (auto& t : texts) DQSmsParse::shareInstance().parse(t);
  ASSERT_TRUE(pumpUntil([&] {
    auto rows = rowsOf(kMine);
    return rows.size() == 1 && rows[0].attachment.value_or(0) < 20;
  }));
  DQSmsParse::shareInstance().waitForDownloads();
  EXPECT_EQ(rowsOf(kMine).size(), 1u);
  EXPECT_EQ(contentOf(rowsOf(kMine)[0]), "(fl) 1.00KB \nplan.txt");
  const std::string unique = remoteOf(row).substr(remoteOf(row).rfind('_') + 1);
  EXPECT_EQ(rowsOf(kMine)[0].attachpath.value_or(""), "plan-" + unique + ".txt");
  EXPECT_EQ(fileText("plan-" + unique + ".txt"), doc);
}

// A file larger than the attachment server takes is refused by the console before anything is
// copied or uploaded (a sparse file: the size is all there is).
TEST_F(UploadDevServers, AFileOverTheServersLimitIsRefusedBeforeItIsCopied) {
  const auto outside = home / "outside";
  std::filesystem::create_directories(outside);
  const auto big = outside / "film.mkv";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, uint64_t(3) << 30);  // 3 GiB, no blocks written
  const size_t requestsBefore = onair->requests().size();
  EXPECT_EQ(sendconsole::sendfile("1002 " + big.string()),
            "sendfile: \"" + big.string() + "\" not sent: the file is 3.0 GB; the server takes at most 64.0 MB");
  EXPECT_TRUE(rowsOf(kPeer).empty());
  EXPECT_FALSE(std::filesystem::exists(home / "Documents" / "film.mkv"));
  EXPECT_TRUE(DQService::sharedService().sendingQueue().empty());
  EXPECT_EQ(onair->requests().size(), requestsBefore);
  // One byte under a limit set lower: refused too; at the limit: accepted.
  useHosts(onair->httpHost(), onair->httpHost(),
           "attachment.port = " + std::to_string(onair->httpPort()) + "\nattachment.max.bytes = 1000\n");
  std::filesystem::resize_file(big, 1001);
  EXPECT_EQ(sendconsole::sendfile("1002 " + big.string()),
            "sendfile: \"" + big.string() + "\" not sent: the file is 1001 bytes; the server takes at most 1000 bytes");
  std::filesystem::resize_file(big, 1000);
  EXPECT_EQ(sendconsole::sendfile("1002 " + big.string()), "");
  ASSERT_EQ(rowsOf(kPeer).size(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return delivered({int32_t(rowsOf(kPeer)[0]._id.value_or(0))}); }));
}

// The console's copy into Documents and the upload's own copy run on workers: while both are
// held the main loop goes on, and the row waits as pending (the pending sender leaves it alone).
TEST_F(UploadDevServers, FilesAreCopiedOffTheMainLoop) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;
  auto h = recordingHooks();
  h.fileCopyGate = [&] {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  };
  DQService::setHooks(h);
  const auto outside = home / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "plan.txt") << "the plan";
  EXPECT_EQ(sendconsole::sendfile("1002 " + (outside / "plan.txt").string()), "");
  ASSERT_EQ(rowsOf(kPeer).size(), 1u);
  const int32_t row = int32_t(rowsOf(kPeer)[0]._id.value_or(0));
  // The copy waits on its worker; the main loop still runs what is posted to it.
  bool ran = false;
  platform::RunLoop::main().post([&] { ran = true; });
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(mu);
    return ran && arrived == 1;
  }));
  EXPECT_EQ(status(row), 0);
  EXPECT_TRUE(DQService::sharedService().checkIfStillUploading(8));
  DQService::sharedService().sendPendingMessageThread(std::stop_token{}, std::nullopt);
  EXPECT_EQ(status(row), 0);
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(pumpUntil([&] { return delivered({row}); }));
  EXPECT_EQ(fileText("plan.txt"), "the plan");
  std::lock_guard lock(mu);
  EXPECT_EQ(arrived, 2);  // the copy into Documents, then the upload's own copy
}

// An upload the server refuses fails its row at once, with the reason, and the copy the console
// made in Documents goes; the user's own file stays.
TEST_F(UploadDevServers, ARefusedUploadFailsAtOnceWithItsReasonAndLeavesNoCopy) {
  struct Case {
    const char* name;
    devserver::ScriptedReply reply;
    std::string shown;
  };
  auto reply = [](int status) {
    devserver::ScriptedReply r;
    r.path = "/onair/uploadfiles_zuna.php";
    r.status = status;
    r.body = "too large";
    r.times = 1;
    return r;
  };
  const Case cases[] = {
      {"413", reply(413), "(failed: the server refused the file as too large (HTTP 413))"},
      {"500", reply(500), "(failed: the server refused the upload (HTTP 500))"},
      {"no stored name", reply(200), "(failed: the server did not store the file)"},
  };
  const auto outside = home / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "report.txt") << "quarterly";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onair->script(c.reply);
    DBManager::sharedService().msgDB_deleteAll(kPeer);
    EXPECT_EQ(sendconsole::sendfile("1002 " + (outside / "report.txt").string()), "");
    ASSERT_EQ(rowsOf(kPeer).size(), 1u);
    const int32_t row = int32_t(rowsOf(kPeer)[0]._id.value_or(0));
    // Failed without any pass of the pending sender.
    ASSERT_TRUE(pumpUntil([&] { return status(row) == 2; }));
    EXPECT_EQ(loggedCount("isSendingPending"), 0u);
    EXPECT_FALSE(std::filesystem::exists(home / "Documents" / "report.txt"));
    EXPECT_EQ(fileText("../outside/report.txt"), "quarterly");
    const std::string listing = sendconsole::messages("1002");
    EXPECT_NE(listing.find(c.shown), std::string::npos) << listing;
    EXPECT_TRUE(DQService::sharedService().sendingQueue().empty());
  }
  // Nothing of the scratch copies is left either.
  std::error_code ec;
  EXPECT_TRUE(!std::filesystem::exists(home / "Library" / "Caches" / "uploads", ec) ||
              std::filesystem::is_empty(home / "Library" / "Caches" / "uploads", ec));
}

}  // namespace
