// MSIce on a real RTP session on loopback, with a plain UDP socket as the peer agent: answers
// and error answers to the peer's checks, peer-reflexive pairs, role conflicts both ways, the
// check schedule with its retransmissions, nomination, the session's new remote address and
// keep-alives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/media/ms_ice.h"
#include "kwvoip/media/tests/media_test_util.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/stun.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

// The tests play both sides of an ICE exchange in one thread. A datagram from Peer lands on the
// session's socket, tick() makes the session read it and then runs the filter, and whatever the
// filter sends is read back with Peer::next(). The filter works directly on the fixture's check
// list, so tests set up pairs, role and tie-breaker in cl before start() and read the results from
// the same object after a tick. Time is the ticker value passed to tick(), so long schedules run
// without sleeping. The final tests call the check list functions without a filter.
constexpr const char* kLocalUfrag = "locU";
constexpr const char* kLocalPwd = "local-password-0123456789";
constexpr const char* kRemoteUfrag = "remU";
constexpr const char* kRemotePwd = "remote-password-0123456789";

// The length is not checked, so the string has to fit in value; the rest of the struct stays zero.
stun_text text(const std::string& s) {
  stun_text t{};
  memcpy(t.value, s.data(), s.size());
  t.size = static_cast<uint16_t>(s.size());
  return t;
}

// The whole candidate is reset first, so fields not passed here, such as rel_addr, must be set
// after this call.
void fill(MSIceCandidate* c, const char* type, const char* addr, int port, int prio,
          int component = 1) {
  *c = MSIceCandidate{};
  snprintf(c->cand_type, sizeof(c->cand_type), "%s", type);
  snprintf(c->conn_addr, sizeof(c->conn_addr), "%s", addr);
  snprintf(c->transport, sizeof(c->transport), "UDP");
  c->conn_port = port;
  c->priority = prio;
  c->component_id = component;
}

// A UDP socket on 127.0.0.1 standing in for the other agent.
struct Peer {
  int fd = -1;
  int port = 0;
  // The port is left at zero in the bind, so the system picks a free one; getsockname() reads it
  // back and it is kept in host order for use in candidates.
  Peer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Peer() { close(fd); }
  // The key is given per message rather than held by the peer, which lets a test sign with a wrong
  // password. A failed ASSERT leaves only this helper, not the calling test.
  void send(const stun_msg& m, const stun_text* key, int to_port) {
    uint8_t buf[kStunMaxMessageSize];
    const size_t n = stun_msg_encode(&m, buf, sizeof(buf), key);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(stun_send_udp(fd, buf, n, INADDR_LOOPBACK, static_cast<uint16_t>(to_port)));
  }
  // The next datagram within |ms| (generous by default), parsed; false when none came.
  bool next(stun_msg* m, std::vector<uint8_t>* raw = nullptr, int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    // False covers a timeout, an empty or failed read and a datagram that does not parse as STUN,
    // so a false result alone does not prove silence.
    if (poll(&p, 1, ms) != 1) return false;
    uint8_t buf[4096];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    // The bytes are stored before parsing, so the caller has them even when the parse fails.
    if (raw != nullptr) raw->assign(buf, buf + n);
    return stun_msg_parse(buf, static_cast<size_t>(n), m);
  }
  bool quiet() {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }
};

struct IceFixture : ::testing::Test {
  rtptest::CallHarness h{rtptest::CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = nullptr;
  int local_port = 0;
  MSFilter* f = nullptr;
  mstest::FakeTicker ticker;
  MSIceCheckList cl{};
  Peer peer;
  // This keeps rising across all ticks of a test; starting again from zero would repeat timestamps
  // the session has already seen.
  uint32_t recv_ts = 0;

  // The session is bound to port 0 first, because the port it gets is needed for our host
  // candidate. The filter is given the session here, before any test hands it candidate pairs.
  void SetUp() override {
    s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
    ASSERT_EQ(rtpsess_bind_local(s, "127.0.0.1", 0), 0);
    local_port = rtpsess_get_local_port(s);
    f = ms_filter_new_from_desc(&ms_ice_desc);
    ASSERT_EQ(ms_filter_call_method(f, MS_ICE_SET_SESSION, s), 0);
    snprintf(cl.loc_ice_ufrag, sizeof(cl.loc_ice_ufrag), "%s", kLocalUfrag);
    snprintf(cl.loc_ice_pwd, sizeof(cl.loc_ice_pwd), "%s", kLocalPwd);
    snprintf(cl.rem_ice_ufrag, sizeof(cl.rem_ice_ufrag), "%s", kRemoteUfrag);
    snprintf(cl.rem_ice_pwd, sizeof(cl.rem_ice_pwd), "%s", kRemotePwd);
  }
  // The filter was given the session pointer, so it is detached and destroyed before the session
  // is freed.
  void TearDown() override {
    ticker.detach(f);
    ms_filter_destroy(f);
    rtpsess_free(s);
  }
  // Pair 0: our host candidate to the peer's host candidate.
  void onePair(int rem_controlling = 0) {
    fill(&cl.cand_pairs[0].local_candidate, "host", "127.0.0.1", local_port, 2130706431);
    fill(&cl.cand_pairs[0].remote_candidate, "host", "127.0.0.1", peer.port, 2130706175);
    cl.rem_controlling = rem_controlling;
    cl.cand_pairs[0].pair_priority = ms_ice_pair_priority(&cl.cand_pairs[0], rem_controlling);
  }
  // Pairs are handed over before the ticker is attached. Once this returns, cl.RTO is already set,
  // which the retransmission test checks before its first tick.
  void start() {
    ASSERT_EQ(ms_filter_call_method(f, MS_ICE_SET_CANDIDATEPAIRS, &cl), 0);
    ticker.attach(f);
  }
  // Lets the session read what the peer sent, then runs the filter at |now|.
  void tick(uint64_t now, int expect_packets = 0) {
    // One wait and one read per expected datagram. With the default of 0 the socket is left alone
    // and only the clock moves on.
    for (int i = 0; i < expect_packets; ++i) {
      pollfd p{rtpsess_get_rtp_socket(s), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      // The session reads its socket once per new application timestamp.
      msgb* m = rtpsess_recv_packet(s, recv_ts += 160);
      if (m != nullptr) msgb_free_chain(m);
    }
    // The clock is set after the reads and just before processing, so the filter handles what has
    // arrived at the time the test chose.
    ticker.t.time = now;
    ms_filter_process(f);
  }
  // A check from the peer, as its agent would send it.
  stun_msg request(bool username = true, bool integrity = true,
                   int role = 1 /*1 controlling, 2 controlled, 0 none*/, uint64_t tie = 5,
                   bool use_candidate = false) {
    stun_msg m{};
    // The receiver's fragment comes first, so the peer sends locU:remU while our own checks carry
    // remU:locU.
    const stun_text user = text(std::string(kLocalUfrag) + ":" + kRemoteUfrag);
    stun_build_binding_request(&m, username ? &user : nullptr, false, false, 0);
    m.has_priority = true;
    // The peer-reflexive test expects this same value as the priority of the remote candidate it
    // creates.
    m.priority = 1845501695;
    if (role == 1) {
      m.has_ice_controlling = true;
      m.ice_controlling = tie;
    } else if (role == 2) {
      m.has_ice_controlled = true;
      m.ice_controlled = tie;
    }
    m.has_use_candidate = use_candidate;
    // Only the wish for the attribute is recorded here; the password is chosen later, when send()
    // gets its key.
    m.has_message_integrity = integrity;
    m.has_fingerprint = true;
    return m;
  }
  // A slot counts as used when its remote address is not empty, which relies on the list starting
  // out zeroed.
  int usedPairs() const {
    int n = 0;
    for (const MSIcePair& p : cl.cand_pairs) n += p.remote_candidate.conn_addr[0] != '\0';
    return n;
  }
};

// HMAC-SHA1 check of an answer under |key|, recomputed from the raw bytes independently.
bool answerIntegrityOk(const std::vector<uint8_t>& raw, const std::string& key) {
  // The attribute sits 24 + 8 bytes before the end (FINGERPRINT follows it).
  if (raw.size() < 20 + 24 + 8) return false;
  const size_t mi = raw.size() - 8 - 24;
  std::vector<uint8_t> copy(raw.begin(), raw.begin() + static_cast<long>(mi));
  // The HMAC is computed with a header length that ends at the integrity attribute and leaves out
  // the 8 bytes of FINGERPRINT. For a 100-byte answer mi is 68 and the length becomes 68 - 20 + 24
  // = 72, where the packet itself says 80. Without this rewrite the digest would not match.
  const size_t covered = mi - 20 + 24;
  copy[2] = static_cast<uint8_t>(covered >> 8);
  copy[3] = static_cast<uint8_t>(covered);
  uint8_t out[20];
  stun_compute_hmac(reinterpret_cast<const uint8_t*>(key.data()), key.size(), copy.data(),
                    copy.size(), out);
  // The 4 bytes skipped are the attribute's type and length; the 20-byte digest follows them.
  return memcmp(out, raw.data() + mi + 4, 20) == 0;
}

// The first three requests also claim control with a tie-breaker of 5 against our 1000, yet they
// expect 432 or 401. That pins the order: username and integrity are judged before the role.
TEST_F(IceFixture, BadChecksGetTheirErrorAnswersAndChangeNoPair) {
  onePair(0);
  // Set before start() so that the outcome is fixed: the last case loses with 999 against 1000,
  // and we keep control.
  cl.tie_breaker = 1000;
  start();
  struct Case {
    stun_msg req;
    const char* password;
    int code;
    const char* reason;
  } cases[] = {
      {request(false), kLocalPwd, 432, "Missing USERNAME attribute"},
      {request(true, false), kLocalPwd, 401, "Missing MESSAGEINTEGRITY attribute"},
      {request(), "not-the-password", 401, "Wrong MESSAGEINTEGRITY attribute"},
      {request(true, true, 0), kLocalPwd, 487,
       "Missing either ICE-CONTROLLING or ICE-CONTROLLED attribute"},
      {request(true, true, 1, 999), kLocalPwd, 487,
       "Role Conflict"},  // both control, ours is larger
  };
  uint64_t now = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const stun_text key = text(c.password);
    peer.send(c.req, &key, local_port);
    tick(now += 10, 1);
    stun_msg ans;
    // The first datagram is taken to be the answer, so the filter has to answer before it sends
    // its own check on the same tick.
    ASSERT_TRUE(peer.next(&ans));
    EXPECT_EQ(ans.header.msg_type, STUN_BINDING_ERROR);
    EXPECT_EQ(memcmp(ans.header.tr_id, c.req.header.tr_id, 12), 0);
    ASSERT_TRUE(ans.has_error_code);
    // The code travels as a class and a remainder: 4 and 32 give 432.
    EXPECT_EQ(ans.error_code.err_class * 100 + ans.error_code.number, c.code);
    EXPECT_STREQ(ans.error_code.reason, c.reason);
    // Our own first check went out on the first tick; drop it.
    stun_msg other;
    // Draining until 50 ms of silence keeps our own check from being read as the answer to the
    // next case.
    while (peer.next(&other, nullptr, 50)) {
    }
    EXPECT_EQ(usedPairs(), 1);
    EXPECT_EQ(cl.rem_controlling, 0);
  }
}

TEST_F(IceFixture, CheckFromAnUnknownAddressMakesAPeerReflexivePairAndIsAnswered) {
  onePair(0);
  // A second pair of lower priority, so the new pair lands between them.
  fill(&cl.cand_pairs[1].local_candidate, "host", "127.0.0.1", local_port, 100);
  fill(&cl.cand_pairs[1].remote_candidate, "host", "127.0.0.2", 40000, 100);
  cl.cand_pairs[1].pair_priority = ms_ice_pair_priority(&cl.cand_pairs[1], 0);
  // Raising both priorities to 2000000000 keeps pair 0 on top: the new pair's remote priority is
  // 1845501695, and the smaller priority of a pair decides its rank. The pair priority must then
  // be computed again.
  cl.cand_pairs[0].local_candidate.priority = 2000000000;
  cl.cand_pairs[0].remote_candidate.priority = 2000000000;
  cl.cand_pairs[0].pair_priority = ms_ice_pair_priority(&cl.cand_pairs[0], 0);
  // A pair that has succeeded is not waiting, so the new pair becomes the first one due for a
  // check.
  cl.cand_pairs[0].state = ICE_SUCCEEDED;
  start();
  Peer other;  // the unknown address
  // The peer claims to be controlled and we control, so there is no conflict and the tie-breaker 7
  // plays no part.
  const stun_msg req = request(true, true, 2, 7);
  const stun_text key = text(kLocalPwd);
  other.send(req, &key, local_port);
  tick(10, 1);
  stun_msg ans;
  std::vector<uint8_t> raw;
  ASSERT_TRUE(other.next(&ans, &raw));
  ASSERT_EQ(ans.header.msg_type, STUN_BINDING_SUCCESS);
  ASSERT_TRUE(ans.has_xor_mapped_addr);
  // The codec hands the address back un-XOR-ed.
  EXPECT_EQ(ans.xor_mapped_addr.port, other.port);
  // The parsed address is in host order, so it is compared without htonl().
  EXPECT_EQ(ans.xor_mapped_addr.addr, static_cast<uint32_t>(INADDR_LOOPBACK));
  EXPECT_TRUE(ans.has_software);
  EXPECT_STREQ(ans.software.value, kMsIceSoftware);
  EXPECT_TRUE(ans.has_fingerprint);
  EXPECT_TRUE(answerIntegrityOk(raw, kLocalPwd));

  ASSERT_EQ(usedPairs(), 3);
  const MSIcePair& p = cl.cand_pairs[1];
  EXPECT_STREQ(p.remote_candidate.cand_type, "prflx");
  EXPECT_EQ(p.remote_candidate.conn_port, other.port);
  EXPECT_EQ(p.remote_candidate.priority, 1845501695);
  EXPECT_EQ(p.remote_candidate.foundation, 6);
  // The old second pair has moved down one slot, which shows the new pair was inserted by priority
  // and not appended.
  EXPECT_EQ(cl.cand_pairs[2].remote_candidate.conn_port, 40000);
  // The new pair was checked on the same tick (it was the first waiting one).
  EXPECT_EQ(p.state, ICE_IN_PROGRESS);
}

// Here the tie-breakers go against the current role, so we switch and still answer with success.
// When both sides control and ours is larger, the peer gets 487 instead, as in the bad-check test.
TEST_F(IceFixture, RoleConflictSwitchesRolesAndResetsPairs) {
  struct Case {
    int our_role;   // rem_controlling before
    int peer_role;  // 1 the peer claims control, 2 it claims to be controlled
    uint64_t ours, theirs;
    int rem_controlling_after;
  } cases[] = {
      {0, 1, 5, 10, 1},  // both control, theirs larger: we give in
      {1, 2, 10, 5, 0},  // both controlled, ours larger: we take control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.our_role);
    MSIceCheckList fresh{};
    memcpy(fresh.loc_ice_pwd, cl.loc_ice_pwd, sizeof(cl.loc_ice_pwd));
    memcpy(fresh.loc_ice_ufrag, cl.loc_ice_ufrag, sizeof(cl.loc_ice_ufrag));
    // The contents are replaced but the object stays the same, so results can still be read from
    // cl after the filter has run on it.
    cl = fresh;
    onePair(c.our_role);
    cl.cand_pairs[0].state = ICE_FAILED;
    cl.tie_breaker = c.ours;
    // These are the steps of start(), written out so that a failed ASSERT ends the test itself.
    ASSERT_EQ(ms_filter_call_method(f, MS_ICE_SET_CANDIDATEPAIRS, &cl), 0);
    ticker.attach(f);
    const stun_text key = text(kLocalPwd);
    peer.send(request(true, true, c.peer_role, c.theirs), &key, local_port);
    tick(10, 1);
    stun_msg ans;
    ASSERT_TRUE(peer.next(&ans));
    EXPECT_EQ(ans.header.msg_type, STUN_BINDING_SUCCESS);
    EXPECT_EQ(cl.rem_controlling, c.rem_controlling_after);
    // The priority depends on who controls. Our local candidate has the larger priority, so giving
    // up control lowers the pair's value by 1 and taking control raises it by 1.
    EXPECT_EQ(cl.cand_pairs[0].pair_priority,
              ms_ice_pair_priority(&cl.cand_pairs[0], c.rem_controlling_after));
    // Reset to waiting, then checked at once in the new role.
    stun_msg check;
    ASSERT_TRUE(peer.next(&check));
    EXPECT_EQ(check.header.msg_type, STUN_BINDING_REQUEST);
    EXPECT_EQ(check.has_ice_controlling, c.rem_controlling_after == 0);
    EXPECT_EQ(check.has_ice_controlled, c.rem_controlling_after == 1);
    // Detached here so that the next case can attach the filter again.
    ticker.detach(f);
  }
}

TEST_F(IceFixture, A487AnswerToOurCheckSwitchesTheRole) {
  onePair(0);
  cl.tie_breaker = 77;
  start();
  tick(10);
  stun_msg check;
  ASSERT_TRUE(peer.next(&check));
  ASSERT_TRUE(check.has_ice_controlling);
  EXPECT_EQ(check.ice_controlling, 77u);
  stun_msg err{};
  // Copying the header keeps the transaction id, which is what ties the answer to the check that
  // is out.
  err.header = check.header;
  err.header.msg_type = STUN_BINDING_ERROR;
  err.has_error_code = true;
  err.error_code.err_class = 4;
  err.error_code.number = 87;
  peer.send(err, nullptr, local_port);
  // One tick both takes in the 487 and sends the new check, so no further tick is needed before
  // reading it.
  tick(20, 1);
  EXPECT_EQ(cl.rem_controlling, 1);
  stun_msg again;
  ASSERT_TRUE(peer.next(&again));
  EXPECT_TRUE(again.has_ice_controlled);
  // The repeated check is a new transaction in the new role, so it must not reuse the id of the
  // refused one.
  EXPECT_NE(memcmp(again.header.tr_id, check.header.tr_id, 12), 0);
}

TEST_F(IceFixture, AnswersMatchingNoCheckOutChangeNothing) {
  onePair(0);
  // Its pair priority stays zero, so it ranks behind pair 0 and has not been checked when the
  // first tick ends. An all-zero id must not be taken for the transaction of such a pair.
  fill(&cl.cand_pairs[1].local_candidate, "host", "127.0.0.1", local_port, 10);
  fill(&cl.cand_pairs[1].remote_candidate, "host", "127.0.0.1", peer.port + 1, 10);
  start();
  tick(10);  // pair 0's check goes out; pair 1 waits with no transaction
  stun_msg check;
  ASSERT_TRUE(peer.next(&check));
  struct Case {
    const char* what;
    uint16_t type;
    bool zero_id;
  } cases[] = {
      {"success with an all-zero id", STUN_BINDING_SUCCESS, true},
      {"487 with an all-zero id", STUN_BINDING_ERROR, true},
      {"success with an unknown id", STUN_BINDING_SUCCESS, false},
  };
  uint64_t now = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stun_msg m{};
    m.header = check.header;
    m.header.msg_type = c.type;
    // Everything but the id and the type looks like a proper answer, so the id alone must cause it
    // to be ignored.
    memset(m.header.tr_id, c.zero_id ? 0 : 0x5a, 12);
    if (c.type == STUN_BINDING_SUCCESS) {
      m.has_xor_mapped_addr = true;
      m.xor_mapped_addr.family = 1;
      // The XOR is done by hand before encoding: the port with the upper 16 bits of the magic
      // cookie, the address with the whole cookie. The result names our own host address.
      m.xor_mapped_addr.port = static_cast<uint16_t>(local_port ^ 0x2112);
      m.xor_mapped_addr.addr = INADDR_LOOPBACK ^ kStunMagicCookie;
    } else {
      m.has_error_code = true;
      m.error_code.err_class = 4;
      m.error_code.number = 87;
    }
    peer.send(m, nullptr, local_port);
    tick(now += 10, 1);
    EXPECT_EQ(cl.cand_pairs[0].state, ICE_IN_PROGRESS);
    EXPECT_EQ(cl.rem_controlling, 0);
    // Pair 1 may come due for its own check while the cases run, so its state is not pinned to
    // waiting; only the two results an answer could cause are ruled out.
    EXPECT_NE(cl.cand_pairs[1].state, ICE_SUCCEEDED);
    EXPECT_NE(cl.cand_pairs[1].state, ICE_FAILED);
  }
}

TEST_F(IceFixture, UnansweredCheckIsSentNineTimesRtoApartThenFails) {
  onePair(0);
  start();
  ASSERT_EQ(cl.RTO, 200);
  std::vector<uint64_t> sent_at;
  // At exactly 200 apart the nine sends fall at 10, 210 and so on up to 1610. Running on to 3000
  // leaves room for the failure and would expose a tenth send.
  for (uint64_t now = 10; now <= 3000; now += 10) {
    tick(now);
    stun_msg m;
    // A timeout of 0 only collects what is already queued, so the 300 ticks do not wait in real
    // time.
    while (peer.next(&m, nullptr, 0)) {
      EXPECT_EQ(m.header.msg_type, STUN_BINDING_REQUEST);
      sent_at.push_back(now);
    }
  }
  ASSERT_EQ(sent_at.size(), 9u);
  // The differences are in ticker time, which moves in steps of 10, so a send may be late but not
  // early.
  for (size_t i = 1; i < sent_at.size(); ++i) EXPECT_GE(sent_at[i] - sent_at[i - 1], 200u);
  EXPECT_EQ(cl.cand_pairs[0].state, ICE_FAILED);
}

TEST_F(IceFixture, AnsweredCheckSucceedsIsNominatedMovesTheRemoteAddressAndIsKeptAlive) {
  onePair(0);
  start();
  // Builds the success answer for a given check and runs the tick that takes it in. The copied
  // header carries the id, so each answer fits only the check it was made from.
  auto answer = [&](const stun_msg& check, uint64_t now) {
    stun_msg ok{};
    ok.header = check.header;
    ok.header.msg_type = STUN_BINDING_SUCCESS;
    ok.has_xor_mapped_addr = true;
    ok.xor_mapped_addr.family = 1;
    ok.xor_mapped_addr.port = static_cast<uint16_t>(local_port ^ 0x2112);
    ok.xor_mapped_addr.addr = INADDR_LOOPBACK ^ kStunMagicCookie;
    peer.send(ok, nullptr, local_port);
    tick(now, 1);
  };
  tick(10);
  stun_msg check;
  ASSERT_TRUE(peer.next(&check));
  EXPECT_FALSE(check.has_use_candidate);
  EXPECT_STREQ(check.username.value, "remU:locU");
  // The check carries a priority of its own, 1862270975, and not the 2130706431 of the local host
  // candidate.
  EXPECT_EQ(check.priority, (110u << 24) | (255u << 16) | (255u << 8) | 255u);
  answer(check, 20);
  // Succeeded, and on the same tick nominated: one more check, with USE-CANDIDATE.
  EXPECT_EQ(cl.nominated_pair_index, 0);
  EXPECT_EQ(cl.cand_pairs[0].state, ICE_IN_PROGRESS);
  EXPECT_EQ(cl.cand_pairs[0].nominated_pair, 1);
  stun_msg nomination;
  ASSERT_TRUE(peer.next(&nomination));
  EXPECT_TRUE(nomination.has_use_candidate);
  // The nominating check is a separate transaction and needs its own answer before the pair counts
  // as succeeded again.
  answer(nomination, 40);
  EXPECT_EQ(cl.cand_pairs[0].state, ICE_SUCCEEDED);
  // The family is checked first because the cast on the next line holds only for an IPv4 address.
  ASSERT_EQ(s->remote_addr.ss_family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->remote_addr)->sin_port), peer.port);
  // Keep-alive indications every 15 s of ticker time after the nomination.
  int indications = 0;
  // With the nomination done by 40, the indications fall near 15 s and 30 s; the third would come
  // after 45 s, past the end of the loop. A binding request in this stretch would fail the type
  // check.
  for (uint64_t now = 50; now <= 31000; now += 10) {
    tick(now);
    stun_msg m;
    while (peer.next(&m, nullptr, 0)) {
      EXPECT_EQ(m.header.msg_type, 0x0011);
      ++indications;
    }
  }
  EXPECT_EQ(indications, 2);
}

TEST(IceCheckList, InitPrunesRedundantSrflxPairsAndSetsRto) {
  // The expected RTO values fit 40 * n * n for n waiting pairs, with a floor of 200: 4 pairs give
  // 640, 3 give 360, while 2 would give 160 and 1 would give 40, so both become 200. The pruned
  // pair is therefore left out of n.
  struct Case {
    int pairs;
    bool redundant_srflx;  // pair 1 is a srflx copy of pair 0 (its related address is pair 0's)
    int waiting;
    int rto;
  } cases[] = {{2, false, 2, 200}, {4, false, 4, 640}, {4, true, 3, 360}, {1, false, 1, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs);
    MSIceCheckList cl{};
    for (int i = 0; i < c.pairs; ++i) {
      fill(&cl.cand_pairs[i].local_candidate, "host", "10.0.0.1", 5000 + i, 100);
      fill(&cl.cand_pairs[i].remote_candidate, "host", "10.0.0.9", 6000 + i, 100);
    }
    if (c.redundant_srflx) {
      fill(&cl.cand_pairs[1].local_candidate, "srflx", "203.0.113.5", 7000, 90);
      // Set after fill(), which clears it. The remote ports of pairs 0 and 1 still differ, 6000
      // and 6001, so the pruning expected here goes by address.
      snprintf(cl.cand_pairs[1].local_candidate.rel_addr, 64, "10.0.0.1");
      snprintf(cl.cand_pairs[1].remote_candidate.conn_addr, 64, "10.0.0.9");
    }
    ms_ice_checklist_init(&cl);
    int waiting = 0;
    // The count runs over the whole array, so it also shows that unused slots are not marked as
    // waiting.
    for (const MSIcePair& p : cl.cand_pairs) waiting += p.state == ICE_WAITING;
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_EQ(cl.RTO, c.rto);
    EXPECT_EQ(cl.Ta, 40);
    // An index of -1 stands for no nominated pair, since 0 is a valid slot.
    EXPECT_EQ(cl.nominated_pair_index, -1);
    if (c.redundant_srflx) {
      EXPECT_EQ(cl.cand_pairs[1].state, ICE_PRUNED);
    }
  }
}

// The smaller priority fills the upper 32 bits, twice the larger is added, and the last bit is set
// when the controlling side has the larger one. Swapping the roles therefore changes the value by
// just 1, here from 214748365001 to 214748365000.
TEST(IceCheckList, PairPriorityFollowsTheControllingSide) {
  MSIcePair p{};
  p.local_candidate.priority = 100;
  p.remote_candidate.priority = 50;
  EXPECT_EQ(ms_ice_pair_priority(&p, 0), (50ULL << 32) + 200 + 1);  // we control: G 100 > D 50
  EXPECT_EQ(ms_ice_pair_priority(&p, 1), (50ULL << 32) + 200 + 0);  // the peer controls: G 50
}

}  // namespace
