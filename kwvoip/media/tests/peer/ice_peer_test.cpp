// Independent peers for the STUN side of the media engine: coturn answers our Binding request
// with our address, and libnice, as a controlled ICE agent, completes connectivity checks with
// MSIce (each side checks the other, MSIce nominates, both see the pair working).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_ice.h"
#include "kwvoip/media/tests/media_test_util.h"
#include "kwvoip/media/tests/peer/peer_process.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/stun.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs our STUN and ICE code against coturn and libnice over loopback UDP. The coturn test does a
// single Binding exchange by hand on a plain socket. In the ICE test libnice lives on a GLib
// thread of its own, while the test thread drives MSIce by reading the session's socket and
// calling its process hook. Credentials and host candidates are handed over in memory in place of
// signalling, and both sides must have them before the ticks begin. libnice's progress comes back
// through atomics.
int udp_socket(int* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int free_udp_port() {
  int port = 0;
  int fd = udp_socket(&port);
  close(fd);
  return port;
}

// One Binding request to 127.0.0.1:|server_port| from |fd|, repeated until answered or |bound|.
bool ask(int fd, int server_port, std::chrono::seconds bound, stun_msg* answer) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    // The request is built anew in each round, and a reply counts only if it carries the 12-byte
    // transaction id of that round's request. Anything else that arrives just leads to another
    // round.
    stun_msg req{};
    stun_build_binding_request(&req, nullptr, false, false, 0);
    uint8_t buf[kStunMaxMessageSize];
    const size_t n = stun_msg_encode(&req, buf, sizeof(buf), nullptr);
    // A failure to encode or send gives up at once; only silence or an unusable reply is tried
    // again.
    if (n == 0 || !stun_send_udp(fd, buf, n, INADDR_LOOPBACK, static_cast<uint16_t>(server_port)))
      return false;
    pollfd p{fd, POLLIN, 0};
    // A round without a reply takes 200 ms, so a bound of 10 s allows about 50 requests, which
    // also covers the time the server needs to start.
    if (poll(&p, 1, 200) != 1) continue;
    uint8_t in[2048];
    const ssize_t got = recv(fd, in, sizeof(in), 0);
    if (got > 0 && stun_msg_parse(in, static_cast<size_t>(got), answer) &&
        memcmp(answer->header.tr_id, req.header.tr_id, 12) == 0)
      return true;
  }
  return false;
}

TEST(StunPeer, CoturnAnswersOurBindingRequestWithOurAddress) {
  int my_port = 0;
  // This one socket serves all attempts, so my_port stays the address that the answer must report.
  const int fd = udp_socket(&my_port);
  stun_msg answer{};
  bool answered = false;
  std::string log;
  // The free port is only free when it was probed: a coturn that took a port someone else got
  // meanwhile never answers, and the next try uses another port.
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
    // Declared before the server process, so it is destroyed after it and the directory outlives
    // the process object that writes there.
    mstest::TempDir dir;
    const int server_port = free_udp_port();
    mstest::PeerProcess turn(
        {"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1",
         "--listening-port=" + std::to_string(server_port), "--no-tls", "--no-dtls", "--no-tcp",
         "--no-cli", "--no-rfc5780", "--simple-log", "--log-file=" + dir.file("turn.log"),
         "--pidfile=" + dir.file("turn.pid"), "--userdb=" + dir.file("turndb"), "--fingerprint"});
    answered = ask(fd, server_port, std::chrono::seconds(10), &answer);
    // The log has to be read inside the loop, because its directory is gone once the attempt ends.
    if (!answered) mstest::run("tail -n 30 " + dir.file("turn*.log"), &log);
  }
  close(fd);
  ASSERT_TRUE(answered) << "coturn never answered on 127.0.0.1\n" << log;
  EXPECT_EQ(answer.header.msg_type, STUN_BINDING_SUCCESS);
  ASSERT_TRUE(answer.has_xor_mapped_addr);
  // INADDR_LOOPBACK is in host byte order and my_port has been through ntohs, so both are compared
  // without conversion.
  EXPECT_EQ(answer.xor_mapped_addr.addr, static_cast<uint32_t>(INADDR_LOOPBACK));
  EXPECT_EQ(answer.xor_mapped_addr.port, my_port);
}

// libnice on its own GLib main loop thread.
struct NiceSide {
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  NiceAgent* agent = nullptr;
  guint stream = 0;
  std::thread thread;
  // Written by callbacks on libnice's thread and read by the test thread, hence the atomics.
  std::atomic<int> state{0};
  std::atomic<bool> gathered{false};
  std::atomic<int> received{0};

  // Everything is set up before the thread starts the main loop, so the handlers are in place
  // before any signal can be sent.
  NiceSide() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    agent = nice_agent_new(ctx, NICE_COMPATIBILITY_RFC5245);
    // libnice takes the controlled role, which leaves the nomination to MSIce. Without TCP and
    // UPnP its candidates stay plain UDP on the one address added below.
    g_object_set(agent, "controlling-mode", FALSE, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
    NiceAddress a;
    nice_address_init(&a);
    nice_address_set_from_string(&a, "127.0.0.1");
    nice_agent_add_local_address(agent, &a);
    g_signal_connect(agent, "component-state-changed",
                     G_CALLBACK(+[](NiceAgent*, guint, guint, guint st, gpointer u) {
                       static_cast<NiceSide*>(u)->state.store(static_cast<int>(st));
                     }),
                     this);
    g_signal_connect(agent, "candidate-gathering-done",
                     G_CALLBACK(+[](NiceAgent*, guint, gpointer u) {
                       static_cast<NiceSide*>(u)->gathered.store(true);
                     }),
                     this);
    stream = nice_agent_add_stream(agent, 1);
    // libnice handles incoming packets, connectivity checks among them, only while a receive
    // callback is attached on a context that runs.
    nice_agent_attach_recv(
        agent, stream, 1, ctx,
        +[](NiceAgent*, guint, guint, guint, gchar*, gpointer u) {
          static_cast<NiceSide*>(u)->received.fetch_add(1);
        },
        this);
    thread = std::thread([this] { g_main_loop_run(loop); });
  }
  // The loop is stopped and its thread joined before anything is released, so no callback can
  // still be using the agent.
  ~NiceSide() {
    g_main_loop_quit(loop);
    thread.join();
    g_object_unref(agent);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
  // Runs |fn| on the agent's thread and waits for it.
  template <typename F>
  void call(F fn) {
    // A lambda without captures is needed as the C callback, so the function and its done flag
    // travel through the user pointer. The job lives on the caller's stack, and the caller waits
    // for done, for at most 10 s.
    struct Job {
      F* fn;
      std::atomic<bool> done{false};
    } job{&fn};
    g_main_context_invoke(
        ctx,
        +[](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          (*j->fn)();
          // Set only after fn has returned, so whatever fn wrote to the caller's variables is
          // visible once the caller sees true.
          j->done.store(true);
          // Removes the source, so the job runs once.
          return G_SOURCE_REMOVE;
        },
        &job);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!job.done.load() && Clock::now() < end) std::this_thread::yield();
  }
};

TEST(IcePeer, LibniceAgentAndMSIceCompleteChecksAndMSIceNominates) {
  rtptest::CallHarness h{rtptest::CallHarness::Options::withoutSchedulerThread()};
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, h.profile());
  ASSERT_EQ(rtpsess_bind_local(s, "127.0.0.1", 0), 0);
  const int local_port = rtpsess_get_local_port(s);

  NiceSide nice;
  std::string ufrag, pwd;
  int nice_port = 0;
  uint32_t nice_prio = 0;
  nice.call([&] { nice_agent_gather_candidates(nice.agent, nice.stream); });
  const auto gather_end = Clock::now() + std::chrono::seconds(10);
  while (!nice.gathered.load() && Clock::now() < gather_end) std::this_thread::yield();
  ASSERT_TRUE(nice.gathered.load());
  nice.call([&] {
    gchar* u = nullptr;
    gchar* p = nullptr;
    nice_agent_get_local_credentials(nice.agent, nice.stream, &u, &p);
    // The strings belong to GLib and are freed below, so they are copied out first.
    ufrag = u;
    pwd = p;
    g_free(u);
    g_free(p);
    GSList* cands = nice_agent_get_local_candidates(nice.agent, nice.stream, 1);
    for (GSList* e = cands; e != nullptr; e = e->next) {
      auto* c = static_cast<NiceCandidate*>(e->data);
      // Only the first host candidate is taken; a port of 0 means that none has been found yet.
      if (c->type == NICE_CANDIDATE_TYPE_HOST && nice_port == 0) {
        nice_port = nice_address_get_port(&c->addr);
        nice_prio = c->priority;
      }
    }
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  });
  ASSERT_NE(nice_port, 0);

  MSIceCheckList cl{};
  // ICE asks for at least 4 characters in the fragment and 22 in the password; these have 4 and
  // 25.
  snprintf(cl.loc_ice_ufrag, sizeof(cl.loc_ice_ufrag), "msic");
  snprintf(cl.loc_ice_pwd, sizeof(cl.loc_ice_pwd), "msice-local-password-0123");
  snprintf(cl.rem_ice_ufrag, sizeof(cl.rem_ice_ufrag), "%s", ufrag.c_str());
  snprintf(cl.rem_ice_pwd, sizeof(cl.rem_ice_pwd), "%s", pwd.c_str());
  // The remote side does not control, in agreement with the mode set on the libnice agent. If both
  // sides claimed the same role they would have a conflict to resolve first.
  cl.rem_controlling = 0;
  // A reference into the list, so the state the filter writes there can be read through it later.
  MSIcePair& pair = cl.cand_pairs[0];
  snprintf(pair.local_candidate.cand_type, 20, "host");
  snprintf(pair.local_candidate.conn_addr, 64, "127.0.0.1");
  pair.local_candidate.conn_port = local_port;
  pair.local_candidate.priority = 2130706431;
  // The ICE formula for a host candidate: 126 * 2^24 + 65535 * 2^8 + 255. libnice is told the same
  // value for this candidate further down.
  pair.local_candidate.component_id = 1;
  snprintf(pair.remote_candidate.cand_type, 20, "host");
  snprintf(pair.remote_candidate.conn_addr, 64, "127.0.0.1");
  pair.remote_candidate.conn_port = nice_port;
  pair.remote_candidate.priority = static_cast<int>(nice_prio);
  pair.remote_candidate.component_id = 1;
  // Computed last, because it depends on the priorities of both candidates.
  pair.pair_priority = ms_ice_pair_priority(&pair, 0);

  // libnice learns our credentials and our host candidate.
  nice.call([&] {
    nice_agent_set_remote_credentials(nice.agent, nice.stream, cl.loc_ice_ufrag, cl.loc_ice_pwd);
    NiceCandidate* c = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
    c->component_id = 1;
    c->stream_id = nice.stream;
    c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    snprintf(c->foundation, sizeof(c->foundation), "1");
    c->priority = 2130706431;
    nice_address_set_from_string(&c->addr, "127.0.0.1");
    nice_address_set_port(&c->addr, static_cast<guint>(local_port));
    GSList* list = g_slist_append(nullptr, c);
    nice_agent_set_remote_candidates(nice.agent, nice.stream, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  });

  MSFilter* f = ms_filter_new_from_desc(&ms_ice_desc);
  ASSERT_EQ(ms_filter_call_method(f, MS_ICE_SET_SESSION, s), 0);
  // The filter works on this very struct, and the loop below reads its progress from it, so cl has
  // to outlive the filter.
  ASSERT_EQ(ms_filter_call_method(f, MS_ICE_SET_CANDIDATEPAIRS, &cl), 0);
  mstest::FakeTicker ticker;
  ticker.attach(f);
  // Our filter runs a 10 ms tick per wake-up; the session's socket wakes it earlier.
  uint64_t now = 0;
  uint32_t ts = 0;
  const auto start = Clock::now();
  bool done = false;
  while (!done && Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{rtpsess_get_rtp_socket(s), POLLIN, 0};
    // libnice's checks and replies arrive on this socket, so it has to be read for the checks to
    // advance. A null result leaves nothing to free.
    if (poll(&p, 1, 10) == 1) {
      msgb* m = rtpsess_recv_packet(s, ts += 160);
      if (m != nullptr) msgb_free_chain(m);
    }
    now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // Rounded down to the 10 ms grid, so 37 becomes 30. When the socket wakes the loop early,
    // several process calls can see the same time.
    ticker.t.time = now / 10 * 10;
    ms_filter_process(f);
    // Both ends must agree: libnice reports ready, and our list shows pair 0 both nominated and
    // succeeded. Otherwise the loop gives up after 30 s and the checks below tell which part is
    // lacking.
    done = nice.state.load() == NICE_COMPONENT_STATE_READY && cl.nominated_pair_index == 0 &&
           pair.state == ICE_SUCCEEDED;
  }
  EXPECT_EQ(nice.state.load(), NICE_COMPONENT_STATE_READY) << "libnice's component state";
  EXPECT_EQ(cl.nominated_pair_index, 0);
  EXPECT_EQ(pair.state, ICE_SUCCEEDED);
  EXPECT_EQ(pair.nominated_pair, 1);
  // The test never sets a remote address on the session, so finding libnice's port here shows that
  // the chosen pair was applied to it.
  ASSERT_EQ(s->remote_addr.ss_family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&s->remote_addr)->sin_port), nice_port);

  // The selected pair carries data: a datagram from libnice reaches our socket.
  nice.call([&] { nice_agent_send(nice.agent, nice.stream, 1, 5, "hello"); });
  pollfd p{rtpsess_get_rtp_socket(s), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);

  // Torn down in reverse: the filter leaves the ticker, then it is destroyed, and only then is the
  // session it was given freed.
  ticker.detach(f);
  ms_filter_destroy(f);
  rtpsess_free(s);
}

}  // namespace
