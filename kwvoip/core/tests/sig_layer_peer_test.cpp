// The signalling layer against real peers started by the tests: sipp answering our INVITEs with
// every final status, kamailio as a digest registrar, and baresip calling and being called.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <iterator>
#include <thread>
#include <fstream>
#include <string>

#include "kwvoip/core/sig_layer.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/sipua/sipua.h"
#include "kamailio_peer.h"
#include "sig_layer_support.h"
#include "sipua_test_support.h"

using namespace sigtest;
using sipua_test::PeerProcess;

namespace {

constexpr int kWait = 20000;

// sipp as a UAS answering with a fixed final status: the scenario template with its status, phrase
// and extra header line filled in (sipp reads response codes when it loads the scenario).
class StatusServer {
 public:
  // Builds the scenario text first, then writes it to a file of its own, and only then starts sipp
  // on it. The constructor reports trouble through ready(), which a test must check before it
  // calls.
  StatusServer(int status, const std::string& phrase, const std::string& extra) : port_(sipua_test::FreeUdpPort()) {
    std::ifstream in(sipua_test::SourceDir() + "/uas_status.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto put = [&](const std::string& key, const std::string& value) {
      // Replaces every occurrence, searching from the start each time. A value must therefore not
      // contain its own key, or the loop would never end. With status 486 the 8 characters of
      // "[status]" become the 3 of "486".
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    };
    put("[status]", std::to_string(status));
    put("[phrase]", phrase);
    put("[extra]", extra);
    char tmpl[] = "/tmp/siglayer-sipp-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
    // mkstemp has already created the file under a unique name, so this reopens it by that name.
    // The unnamed stream closes at the end of the statement, which puts the whole text into the
    // file before sipp starts.
    std::ofstream(path_) << text;
    // With "-m 1" sipp ends by itself after one call, and "-timeout_error" turns a run that
    // reaches the 20 s limit into an error. An exit status of 0 from Wait therefore means that the
    // one call went through the scenario as written.
    process_ = new PeerProcess({"sipp", "-i", "127.0.0.1", "-p", std::to_string(port_), "-nostdin", "-timeout", "20s",
                                "-timeout_error", "-sf", path_, "-m", "1"});
    // The INVITE goes over UDP, so the test may only call once sipp has bound its port. The wait
    // gets the process too and is skipped if it did not start.
    ready_ = process_->started() && sipua_test::WaitUdpBound(*process_, port_, 20000);
  }
  ~StatusServer() {
    // The process goes first, then the scenario file it was started with.
    delete process_;
    unlink(path_.c_str());
  }
  int port() const { return port_; }
  bool ready() const { return ready_; }
  int Wait(int ms) { return process_->Wait(ms); }

 private:
  int port_;
  std::string path_;
  PeerProcess* process_ = nullptr;
  bool ready_ = false;
};

}  // namespace

// Final statuses of a sipp UAS reach slot 6 with the failure map; 401 reaches slot 8 and the
// challenge stays in the op until credentials come or the op is released.
TEST(SigPeerSipp, UasStatusTable) {
  // The two 486 rows differ only in the extra header: with a Reason header its value is appended
  // to the phrase, so "Busy Here" becomes "Busy Here Q.850;cause=17". The X-Test header of the
  // other rows leaves the details at the plain phrase.
  struct Case {
    int status;
    const char* phrase;
    const char* extra;
    int error;
    int reason;
    const char* details;
  } cases[] = {
      {400, "Bad Request", "X-Test: 1", SigErrorUnknown, SigReasonUnknown, "Bad Request"},
      {404, "Not Found", "X-Test: 1", SigErrorFailure, SigReasonNotFound, "Not Found"},
      {408, "Request Timeout", "X-Test: 1", SigErrorFailure, SigReasonBusy, "Request Timeout"},
      {415, "Unsupported Media Type", "X-Test: 1", SigErrorFailure, SigReasonMedia, "Unsupported Media Type"},
      {480, "Temporarily Unavailable", "X-Test: 1", SigErrorFailure, SigReasonTemporarilyUnavailable,
       "Temporarily Unavailable"},
      {486, "Busy Here", "X-Test: 1", SigErrorFailure, SigReasonBusy, "Busy Here"},
      {486, "Busy Here", "Reason: Q.850;cause=17", SigErrorFailure, SigReasonBusy, "Busy Here Q.850;cause=17"},
      {487, "Request Terminated", "X-Test: 1", SigErrorUnknown, SigReasonUnknown, "Request Terminated"},
      {600, "Busy Everywhere", "X-Test: 1", SigErrorFailure, SigReasonDoNotDisturb, "Busy Everywhere"},
      {603, "Decline", "X-Test: 1", SigErrorFailure, SigReasonDeclined, "Decline"},
  };
  LayerFixture f;
  for (auto& c : cases) {
    // Each row needs its own sipp, since the status is fixed in the scenario and the process ends
    // after one call.
    StatusServer sipp(c.status, c.phrase, c.extra);
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    SigOp* op = f.NewOp();
    std::string to = "<sip:bob@127.0.0.1:" + std::to_string(sipp.port()) + ">";
    // The layer and its record are shared by all rows. Taking the size before the call keeps the
    // search from finding the slot 6 entry of an earlier row.
    size_t from = f.core().calls.size();
    ASSERT_EQ(sig_call(op, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
    int i = f.WaitSlot(6, kWait, from);
    ASSERT_GE(i, 0) << c.status;
    const SlotCall& s = f.core().calls[i];
    EXPECT_EQ(s.op, op);
    EXPECT_EQ(s.code, c.status);
    EXPECT_EQ(s.a, c.error) << c.status;
    EXPECT_EQ(s.b, c.reason) << c.status;
    EXPECT_EQ(s.t1, c.details);
    EXPECT_EQ(sipp.Wait(kWait), 0) << c.status;
  }
  StatusServer sipp(401, "Unauthorized", "WWW-Authenticate: Digest realm=\"sipp.test\", nonce=\"abc123\"");
  ASSERT_TRUE(sipp.ready());
  SigOp* op = f.NewOp();
  std::string to = "<sip:bob@127.0.0.1:" + std::to_string(sipp.port()) + ">";
  size_t from = f.core().calls.size();
  ASSERT_EQ(sig_call(op, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  int i = f.WaitSlot(8, kWait, from);
  ASSERT_GE(i, 0);
  EXPECT_EQ(f.core().calls[i].t1, "sipp.test");
  EXPECT_EQ(f.core().calls[i].t2, "us");
  EXPECT_NE(op->pending_auth, nullptr);
  EXPECT_EQ(f.layer()->pending_auths.size(), 1u);
  // A challenge is not a failure: for another 300 ms no slot 6 may follow, counted from before the
  // call.
  EXPECT_EQ(f.WaitSlot(6, 300, from), -1);
}

using coretest::Kamailio;

// Digest REGISTER through kamailio: 8, then 9 and 10(1) after sig_authenticate; unregister 10(0).
TEST(SigPeerKamailio, DigestRegisterAndUnregister) {
  Kamailio kam;
  ASSERT_TRUE(kam.ready()) << "kamailio did not start";
  LayerFixture f;
  SigOp* op = f.NewOp();
  std::string proxy = "sip:127.0.0.1:" + std::to_string(kam.port());
  std::string contact = "<sip:alice@127.0.0.1:" + std::to_string(f.port()) + ">";
  sig_op_set_contact(op, contact.c_str());
  ASSERT_EQ(sig_register(op, proxy.c_str(), "<sip:alice@127.0.0.1>", 60), 0);
  int i = f.WaitSlot(8, kWait);
  ASSERT_GE(i, 0);
  EXPECT_EQ(f.core().calls[i].t1, "zuna.test");
  EXPECT_EQ(f.core().calls[i].t2, "alice");
  // The test keeps these credentials until the end, because the unregistration may need them a
  // second time. They are freed only after the last sig_authenticate.
  SigAuthInfo* ai = sig_auth_info_new("alice", "", "alice-secret-1", "zuna.test");
  sig_authenticate(op, ai);
  // The pending challenge is gone as soon as sig_authenticate returns, without any pumping in
  // between.
  EXPECT_EQ(op->pending_auth, nullptr);
  int ok = f.WaitSlot(10, kWait, i);
  ASSERT_GE(ok, 0);
  EXPECT_EQ(f.core().calls[ok].a, 1);
  // Slot 9 must already be in the record when slot 10 has been seen, so 10 ms are enough.
  // Comparing the two indexes proves the order: with the challenge at 0, slot 9 could be at 1 and
  // slot 10 at 2.
  int auth_ok = f.WaitSlot(9, 10, i);
  ASSERT_GE(auth_ok, 0);
  EXPECT_LT(auth_ok, ok);
  EXPECT_EQ(f.core().calls[auth_ok].t1, "zuna.test");

  size_t from = f.core().calls.size();
  sig_unregister(op);
  // The unregistration may be challenged again (a new nonce): the same credentials answer it.
  for (int round = 0; round < 3; ++round) {
    int challenge = f.WaitSlot(8, 2000, from);
    int done = f.WaitSlot(10, 10, from);
    if (done >= 0) break;
    if (challenge >= 0) {
      // Moves past the challenge just answered. If it was at index 5, the next round starts at 6
      // and cannot answer the same one twice.
      from = static_cast<size_t>(challenge) + 1;
      sig_authenticate(op, ai);
    }
  }
  int un = f.WaitSlot(10, kWait, from);
  ASSERT_GE(un, 0);
  EXPECT_EQ(f.core().calls[un].a, 0);
  sig_auth_info_free(ai);
}

namespace {

// baresip on 127.0.0.3 with its own configuration folder: one account answering automatically,
// PCMU only, a tone file as audio source, and ctrl_tcp to dial and hang up.
class Baresip {
 public:
  // Prepares everything baresip reads at its start, which is the configuration, the account and
  // the tone file, then starts it and connects to its control port. ready() is true only after
  // that connection, so Command has a socket to write to.
  Baresip() : sip_port_(sipua_test::FreeUdpPort()), ctrl_port_(sipua_test::FreeUdpPort()) {
    char tmpl[] = "/tmp/siglayer-baresip-XXXXXX";
    char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
    std::string sip = std::to_string(sip_port_);
    // Spreads the RTP range by the SIP port: port 45060 gives 20000 + 5060 = 25060, hence the
    // range 25060 to 25100. The start always lies between 20000 and 39999.
    int rtp = 20000 + (sip_port_ % 20000);
    std::ofstream(dir_ + "/config") << "poll_method poll\n"
                                    << "sip_listen 127.0.0.3:" << sip << "\n"
                                    << "net_interface 127.0.0.3\n"
                                    << "audio_player aufile," << dir_ << "/out.wav\n"
                                    << "audio_source aufile," << dir_ << "/tone.wav\n"
                                    << "audio_alert aufile," << dir_ << "/alert.wav\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                    << "module g711.so\nmodule aufile.so\n"
                                    << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                                    << "ctrl_tcp_listen 127.0.0.3:" << ctrl_port_ << "\n"
                                    << "rtp_ports " << rtp << "-" << rtp + 40 << "\n";
    // A regint of 0 keeps baresip from registering, as there is no registrar here. With PCMU as
    // its only codec the negotiation can have just one good result, which FinalIsPcmu checks.
    std::ofstream(dir_ + "/accounts") << "<sip:bob@127.0.0.3:" << sip << ">;regint=0;answermode=auto;audio_codecs=PCMU\n";
    // Writes 30 s of a 440 Hz tone, 8000 Hz mono with 16 bits. The wait lets sox finish before
    // baresip is started with this file as its audio source.
    PeerProcess sox({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", dir_ + "/tone.wav", "synth", "30", "sine", "440"});
    sox.Wait(20000);
    process_ = new PeerProcess({"baresip", "-f", dir_}, dir_ + "/baresip.log");
    ready_ = process_->started() && Connect(20000);
  }
  ~Baresip() {
    if (ctrl_ >= 0) close(ctrl_);
    delete process_;
    // Removes the folder only if its path starts with the template's prefix. If mkdtemp failed,
    // dir_ is "/tmp" itself, and this test keeps the command from touching it.
    if (dir_.rfind("/tmp/siglayer-baresip-", 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ready() const { return ready_; }
  int sip_port() const { return sip_port_; }
  // A ctrl_tcp command (netstring-framed JSON).
  void Command(const std::string& command, const std::string& params) {
    // The texts are put into the JSON as they are, so they must not contain quotes or backslashes.
    // The frame is the length, a colon, the JSON and a comma: for "hangup" with empty parameters
    // the JSON has 44 characters and the frame starts with "44:".
    std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    std::string frame = std::to_string(json.size()) + ":" + json + ",";
    (void)!write(ctrl_, frame.data(), frame.size());
  }

 private:
  // Tries every 20 ms until baresip listens on its control port. When time runs out ctrl_ stays
  // -1, and the destructor then closes nothing.
  bool Connect(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each attempt takes a fresh socket, because one whose connect failed cannot be relied on
      // for another try.
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
      sa.sin_port = htons(static_cast<uint16_t>(ctrl_port_));
      if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ctrl_ = s;
        return true;
      }
      close(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int sip_port_;
  int ctrl_port_;
  int ctrl_ = -1;
  std::string dir_;
  PeerProcess* process_ = nullptr;
  bool ready_ = false;
};

// Looks only at the first payload of the first stream. Missing media, an empty payload list or a
// payload without a name count as "not PCMU", so a failed negotiation fails the check and does not
// crash the test.
bool FinalIsPcmu(SigOp* op) {
  SigMediaDesc* fm = sig_call_get_final_media(op);
  if (fm == nullptr || fm->nstreams < 1 || fm->streams[0].payloads == nullptr) return false;
  auto* pt = static_cast<payload_desc*>(fm->streams[0].payloads->data);
  return pt != nullptr && pt->mime_type != nullptr && std::string(pt->mime_type) == "PCMU";
}

}  // namespace

// We call baresip: ringing (1) and answered (2) with PCMU negotiated; its BYE gives 5 then 7.
TEST(SigPeerBaresip, OutgoingCall) {
  Baresip bs;
  ASSERT_TRUE(bs.ready()) << "baresip did not start";
  LayerFixture f;
  SigOp* op = f.NewOp();
  SigMediaDesc* local = LayerFixture::PcmuMedia(42000);
  // The local media must be in the op before sig_call, so that it is there when the INVITE is
  // made. The unref then gives up the test's own reference.
  sig_call_set_local_media(op, local);
  sig_media_desc_unref(local);
  std::string to = "<sip:bob@127.0.0.3:" + std::to_string(bs.sip_port()) + ">";
  ASSERT_EQ(sig_call(op, "<sip:us@127.0.0.1>", to.c_str(), nullptr), 0);
  int answered = f.WaitSlot(2, kWait);
  ASSERT_GE(answered, 0);
  // Ringing comes before the answer, so it is already recorded and 10 ms suffice. The next line
  // compares the indexes to prove the order.
  EXPECT_GE(f.WaitSlot(1, 10), 0);
  EXPECT_LT(f.WaitSlot(1, 10), answered);
  EXPECT_TRUE(FinalIsPcmu(op));
  bs.Command("hangup", "");
  int ended = f.WaitSlot(5, kWait, answered);
  ASSERT_GE(ended, 0);
  // The release only comes once the transactions have waited out their time after the final
  // answer. The aging wait shortens that on each pass, and the search starts at the end of the
  // call.
  EXPECT_GE(f.WaitSlotAgingWaits(7, 60000, ended), ended);
}

// baresip calls us: slot 0, our 200 with the answer, its ACK (3); its BYE gives 5 then 7.
TEST(SigPeerBaresip, IncomingCall) {
  Baresip bs;
  ASSERT_TRUE(bs.ready()) << "baresip did not start";
  LayerFixture f;
  // The fixture is already listening here, so f.port() is the real port that baresip has to dial.
  bs.Command("dial", "sip:us@127.0.0.1:" + std::to_string(f.port()));
  int i = f.WaitSlot(0, kWait);
  ASSERT_GE(i, 0);
  SigOp* op = f.core().calls[i].op;
  SigMediaDesc* local = LayerFixture::PcmuMedia(42002);
  sig_call_set_local_media(op, local);
  sig_media_desc_unref(local);
  // The order matters: local media first, then the final media computed from both sides, then the
  // accept that sends the answer. The result can be checked before anything is sent.
  sig_call_compute_final_media(op);
  EXPECT_TRUE(FinalIsPcmu(op));
  ASSERT_EQ(sig_call_accept(op), 0);
  int ack = f.WaitSlot(3, kWait, i);
  ASSERT_GE(ack, 0);
  bs.Command("hangup", "");
  int ended = f.WaitSlot(5, kWait, ack);
  ASSERT_GE(ended, 0);
  EXPECT_GE(f.WaitSlotAgingWaits(7, 60000, ended), ended);
}
