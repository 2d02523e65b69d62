// The audio stream inside one process: what its start builds for each payload, its refusals,
// liveness before any packet, the debug profile file, received telephone events, and the packets
// still waiting in the socket when the stream halts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_speexec.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "media_test_util.h"
#include "platform/config.h"

namespace {

// A fake call with one audio stream that is created but not yet started, so a test can look at or
// change the stream before it calls start. The destructor stops whatever state the stream has
// reached, started or not.
struct StreamRig {
  rtptest::CallHarness h;
  rtptest::MediaStart media{1500};
  // Bound through h, so h has to be declared first; members are initialised in declaration order.
  rtptest::FakeCall& call = h.newCall();
  AudioStream* st = nullptr;
  StreamRig() {
    MediaStreamParams p{};
    p.ice_in_use = &call.ice_in_use;
    p.scheduler = h.scheduler();
    p.profile = h.profile();
    p.remote_net_type = &h.remoteNetType;
    p.local_net_type = &h.localNetType;
    p.call = call.handle();
    st = audio_stream_new(&p);
    // A constructor cannot use ASSERT, so a failed creation leaves st null and the tests that care
    // check it themselves.
    if (st != nullptr) call.audio = st->session;
  }
  ~StreamRig() {
    // st is null here when a test has already stopped the stream itself, as the sound card test
    // does.
    audio_stream_stop(st);
    call.audio = nullptr;
    // Reported only after the stop, when the stream's graph no longer runs.
    media.graphsStopped();
  }
  // Starts the stream towards loopback and returns the start's own result, 0 or -1. The default
  // port suits tests that need no peer; RTCP takes the next port up.
  int start(int pt, int remotePort = 9, const char* out = nullptr) {
    // Zeroed, so both card fields stay null and the stream runs on files instead of sound cards.
    AudioStreamStartParams sp{};
    sp.stream = st;
    sp.profile = h.profile();
    sp.remote_addr = "127.0.0.1";
    sp.remote_rtp_port = remotePort;
    sp.remote_rtcp_port = remotePort + 1;
    sp.payload_type = pt;
    sp.jitter_comp = 60;
    sp.outfile = out;
    return audio_stream_start_full(&sp);
  }
};

TEST(AudioStreamStart, EachPayloadGetsItsCodecsResamplersAndDtmfPath) {
  struct Case {
    const char* name;
    int pt;
    bool telephoneEvent;
    bool inband;
    bool resampled;  // a codec rate other than the graph's 16000 Hz
    int kind;
    int version;
  };
  const Case cases[] = {
      {"PCMU with events", 0, true, false, true, RTP_CODEC_PCMU, 0},
      {"PCMU alone", 0, false, true, true, RTP_CODEC_PCMU, 0},
      {"PCMA alone", 8, false, true, true, RTP_CODEC_PCMA, 0},
      {"opus newv=1", 115, true, false, false, RTP_CODEC_OPUS, 1},
      {"AMR newv=1", 113, true, false, true, RTP_CODEC_AMR, 1},
  };
  for (const Case& c : cases) {
    StreamRig r;
    ASSERT_NE(r.st, nullptr);
    // Kept so that the entry can be put back: setting null below takes payload 101 out of the
    // profile for the length of the start.
    payload_desc* tev = payload_profile_get(r.h.profile(), 101);
    if (!c.telephoneEvent) payload_profile_set(r.h.profile(), 101, nullptr);
    // The peer's SDP gives the send fmtp; ours says "newv=1" for the system's own codec set.
    for (int own : {113, 115}) payload_desc_set_send_fmtp(payload_profile_get(r.h.profile(), own), "newv=1");
    // An EXPECT and not an ASSERT, so a failed start still reaches the line that restores payload
    // 101.
    EXPECT_EQ(r.start(c.pt), 0) << c.name;
    payload_profile_set(r.h.profile(), 101, tev);
    // Without payload 101 the digits have to travel as sound: "PCMU alone" gets the in-band
    // generator, "PCMU with events" does not.
    EXPECT_EQ(r.st->dtmfgen_inband != nullptr, c.inband) << c.name;
    EXPECT_EQ(r.st->enc_resampler != nullptr, c.resampled) << c.name;
    EXPECT_EQ(r.st->dec_resampler != nullptr, c.resampled) << c.name;
    EXPECT_EQ(r.st->session->codec_kind, c.kind) << c.name;
    // The fmtp is set on 113 and 115 in all the cases, yet the PCMU and PCMA ones must stay at
    // version 0. The session, the encoder and the decoder have to agree on the number.
    EXPECT_EQ(r.st->session->newv, c.version) << c.name;
    EXPECT_EQ(r.st->encoder->codec_version, c.version) << c.name;
    EXPECT_EQ(r.st->decoder->codec_version, c.version) << c.name;
    EXPECT_NE(r.st->ticker, nullptr) << c.name;
    EXPECT_STREQ(r.st->ticker->name, "Audio MSTicker");
    // Files stand in for the cards: the player needs its resampler, the recorder takes 16 kHz.
    EXPECT_NE(r.st->read_resampler, nullptr);
    EXPECT_EQ(r.st->write_resampler, nullptr);
    EXPECT_NE(r.st->antijitter, nullptr);
    EXPECT_NE(r.st->ec, nullptr);
    EXPECT_NE(r.st->equalizer, nullptr);
  }
}

TEST(AudioStreamStart, CardsThatTakeSixteenKiloHertzNeedNoResamplerAndOnlyAlsaGetsTheCanceller) {
  struct Case {
    const char* name;
    bool alsa;
    bool cancels;
  };
  for (const Case& c : {Case{"virtual card", false, false}, Case{"ALSA null PCM", true, true}}) {
    StreamRig r;
    MSVirtualCardParams vp;
    // ALSA's "null" PCM discards playback and captures silence, so the ALSA path runs on a machine
    // without sound hardware.
    MSSoundCard* card = c.alsa ? ms_alsa_card_new("test card", "null") : ms_virtual_card_new("test card", &vp);
    ASSERT_NE(card, nullptr);
    AudioStreamStartParams sp{};
    sp.stream = r.st;
    sp.profile = r.h.profile();
    sp.remote_addr = "127.0.0.1";
    sp.remote_rtp_port = 9;
    sp.remote_rtcp_port = 10;
    sp.payload_type = 115;
    sp.jitter_comp = 60;
    sp.captcard = card;
    sp.playcard = card;
    ASSERT_EQ(audio_stream_start_full(&sp), 0) << c.name;
    EXPECT_EQ(r.st->read_resampler, nullptr) << c.name;
    EXPECT_EQ(r.st->write_resampler, nullptr) << c.name;
    EXPECT_EQ(ms_filter_get_id(r.st->soundread), MS_AU_READ_ID) << c.name;
    EXPECT_EQ(rtpsess_get_playback_filter(r.st->session), r.st->soundwrite) << c.name;
    // Starts at a value that is neither answer, so a call that returned 0 without writing would
    // fail the comparison below.
    int on = -1;
    ASSERT_EQ(ms_filter_call_method(r.st->ec, MS_SPEEX_EC_GET_CANCELLER, &on), 0);
    EXPECT_EQ(on, c.cancels ? 1 : 0) << c.name;
    // The stream uses the card, so it is stopped before the card is destroyed. Clearing st then
    // keeps the rig's destructor from stopping the same stream twice.
    audio_stream_stop(r.st);
    r.st = nullptr;
    ms_sound_card_destroy(card);
  }
}

TEST(AudioStreamStart, TellsTheSessionItsRemotePortIcePortsAndPlaybackFilter) {
  // Without ICE: the remote port and the recorder; no ICE ports.
  {
    StreamRig r;
    ASSERT_NE(r.st, nullptr);
    // Creation alone sets neither value; both come from the start.
    EXPECT_EQ(rtpsess_get_remote_rtp_port(r.st->session), 0);
    EXPECT_EQ(rtpsess_get_playback_filter(r.st->session), nullptr);
    ASSERT_EQ(r.start(0, 40002), 0);
    EXPECT_EQ(rtpsess_get_remote_rtp_port(r.st->session), 40002);
    ASSERT_NE(r.st->soundwrite, nullptr);
    EXPECT_EQ(rtpsess_get_playback_filter(r.st->session), r.st->soundwrite);
    EXPECT_EQ(ms_filter_get_id(r.st->soundwrite), MS_FILE_REC_ID);
    EXPECT_EQ(r.st->session->ice_local_host_port.load(), 0);
    EXPECT_EQ(r.st->session->ice_local_srflx_port.load(), 0);
  }
  // With an ICE transport whose local description has a host and a server-reflexive candidate
  // on each component: the audio component's pair, not the video one's.
  InitICELibrary(nullptr);
  {
    StreamRig r;
    ASSERT_NE(r.st, nullptr);
    ASSERT_TRUE(icetest::AttachIce(r.call, icetest::CallIceOptions::caller()));
    ICEDesc* local = nullptr;
    // All four candidates stand in one list, and the component number after the foundation tells
    // them apart: 1 has host 7078 and reflexive 40000, 2 has 9078 and 40004. Picking by position
    // in the wrong component would show in the port checks below.
    ASSERT_TRUE(ParseSdp("v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                         "m=audio 7078 RTP/AVP 0\r\nm=video 9078 RTP/AVP 102\r\n"
                         "a=ice-ufrag:uf01\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n"
                         "a=candidate:1 1 UDP 2130706431 192.0.2.10 7078 typ host\r\n"
                         "a=candidate:2 1 UDP 1694498815 203.0.113.9 40000 typ srflx\r\n"
                         "a=candidate:3 2 UDP 2130706431 192.0.2.10 9078 typ host\r\n"
                         "a=candidate:4 2 UDP 1694498815 203.0.113.9 40004 typ srflx\r\n",
                         &local));
    SetICELocalDesc(r.call.ice, local);
    // The test still owns the parsed description after handing it over, so it frees it here.
    DeleteICEDesc(local);
    ASSERT_EQ(r.start(115, 40010), 0);
    EXPECT_EQ(rtpsess_get_remote_rtp_port(r.st->session), 40010);
    EXPECT_EQ(r.st->session->ice_local_host_port.load(), 7078);
    EXPECT_EQ(r.st->session->ice_local_srflx_port.load(), 40000);
    EXPECT_EQ(rtpsess_get_playback_filter(r.st->session), r.st->soundwrite);
    icetest::ReleaseIce(r.call);  // the transport goes before the session it delivers into
  }
  // The rig's scope has closed, so the stream and its transport are gone before the library shuts
  // down.
  ShutdownICELibrary();
}

TEST(AudioStreamStart, RefusesWithoutRemotePortOrPayloadAndStillStopsCleanly) {
  struct Case {
    int pt;
    int port;
  };
  // Each case spoils one thing: the first two have a usable payload with a port of zero or below,
  // the last a usable port with a payload the start refuses.
  for (const Case& c : {Case{0, 0}, Case{0, -5}, Case{99, 9}}) {
    StreamRig r;
    EXPECT_EQ(r.start(c.pt, c.port), -1) << c.pt << " " << c.port;
    // A refused start leaves no ticker behind, and the rig's destructor then stops a stream that
    // never ran.
    EXPECT_EQ(r.st->ticker, nullptr);
  }
}

TEST(AudioStreamControl, LivenessIsOneBeforeAnythingArrivedAndGainBeforeStartDoesNothing) {
  StreamRig r;
  // A timeout of 0 would make a stream with old traffic look dead at once; with nothing received
  // yet the answer is still 1.
  EXPECT_EQ(audio_stream_is_alive(r.st, 0), 1);
  audio_stream_set_mic_gain(r.st, 0.0f);  // no send volume filter yet: ignored, no crash
  audio_stream_enable_echo_limiter(r.st, 2);
  audio_stream_enable_noise_gate(r.st, 1);
  // The limiter type is kept although no graph exists yet, unlike the gain, which has nothing to
  // act on.
  EXPECT_EQ(r.st->el_type, 2);
  ASSERT_EQ(r.start(0), 0);
  EXPECT_EQ(r.st->use_ng, 0);  // the start clears the gate switch
  rtp_stats s;
  audio_stream_get_rtp_stats(r.st, &s);
  EXPECT_EQ(s.recv, 0u);
  // A null stream is accepted too, and the sent count then reads 0.
  audio_stream_get_rtp_stats(nullptr, &s);
  EXPECT_EQ(s.packet_sent, 0u);
}

TEST(AudioStreamProfile, DefaultsWithoutAFileAndTheFileOnlyFromItsConfiguredPath) {
  {
    StreamRig r;
    EXPECT_EQ(0, memcmp(r.st->session->profile_block, kAudioProfileBlockDefaults, sizeof(kAudioProfileBlockDefaults)));
    EXPECT_EQ(r.st->session->relay.enabled.load(), 0);
  }
  mstest::TempDir dir;
  const std::string path = dir.file("proinfo");
  // Three skipped lines, entries 8, 2-6, 9-15, 0, 1, 7, the device value, one skipped line, 16-23.
  std::string text = "a\nb\nc\n";
  // Each value is 100 plus its entry number, so a misplaced line shows up: the fourth line of the
  // file, 108, must land in entry 8 and the fifth, 102, in entry 2.
  const int order[] = {8, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 0, 1, 7};
  for (int idx : order) text += std::to_string(100 + idx) + "\n";
  text += "777\nskip\n";
  for (int idx = 16; idx < 24; ++idx) text += std::to_string(100 + idx) + "\n";
  mstest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  // Set before the rig exists, because the file is read when the stream is created; none of the
  // rigs in this test is started.
  audio_stream_set_debug_profile_file(path.c_str());
  {
    StreamRig r;
    for (int i = 0; i < 24; ++i) EXPECT_EQ(r.st->session->profile_block[i], 100 + i) << i;
    EXPECT_EQ(ms_device_power, 777);
    // Reading a profile file also switches the relay on; with the defaults it stayed 0.
    EXPECT_EQ(r.st->session->relay.enabled.load(), 1);
  }
  audio_stream_set_debug_profile_file(nullptr);
  {
    StreamRig r;  // back to the configuration, which names no file
    EXPECT_EQ(r.st->session->profile_block[8], kAudioProfileBlockDefaults[8]);
  }
  // The explicit path was cleared above, so in the next rig only the configuration can lead to the
  // file.
  auto conf = std::make_shared<platform::Config>();
  EXPECT_TRUE(conf->apply("media.debug.profile = " + path + "\n").empty());
  platform::Config::setCurrent(conf);
  {
    StreamRig r;
    EXPECT_EQ(r.st->session->profile_block[8], 108);
    EXPECT_EQ(r.st->session->relay.enabled.load(), 1);
  }
  // The configuration is shared by the whole process, so it is reset for the tests that follow.
  platform::Config::setCurrent(nullptr);
}

struct ToneSeen {
  // Raised after the name is written. A thread that sees the new count therefore sees the finished
  // name as well.
  std::atomic<int> count{0};
  char name[8] = {};
};
void onTone(void* ud, MSFilter*, uint32_t id, void* arg) {
  if (id != MS_DTMF_GEN_EVENT) return;
  auto* t = static_cast<ToneSeen*>(ud);
  memcpy(t->name, static_cast<MSDtmfGenEvent*>(arg)->tone_name, sizeof(t->name));
  t->count++;
}

TEST(AudioStreamDtmf, ReceivedEventCodesPlayTheirDigitAndCodesAbove15PlayNothing) {
  struct Case {
    int code;
    bool play;
    const char* want;
  };
  // 10 and 11 are the star and the hash, and 12 to 15 the letters A to D. 16 is the first code
  // past the table; 5 is a valid digit with playing switched off.
  const Case cases[] = {{11, true, "#"}, {10, true, "*"}, {13, true, "B"}, {16, true, nullptr}, {5, false, nullptr}};
  for (const Case& c : cases) {
    StreamRig r;
    ASSERT_EQ(r.start(0), 0);
    audio_stream_play_received_dtmfs(r.st, c.play ? 1 : 0);
    ToneSeen seen;
    // Installed before the event is raised, so the tone's first notice cannot be missed.
    ms_filter_set_notify_callback(r.st->dtmfgen, onTone, &seen);
    // Raises the session's signal directly, with the code as its argument, so no peer and no
    // packet is needed.
    session_signal_emit1(&r.st->session->signals[RTP_SIG_TELEPHONE_EVENT], static_cast<uintptr_t>(c.code));
    // An expected tone ends the loop as soon as it is seen, so 20 s is only a bound. For silence
    // the full second has to pass before a count of 0 means anything.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(c.want != nullptr ? 20 : 1);
    while (seen.count.load() == 0 && std::chrono::steady_clock::now() < end) {
      r.media.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (c.want != nullptr) {
      ASSERT_EQ(seen.count.load(), 1) << c.code;
      EXPECT_STREQ(seen.name, c.want) << c.code;
    } else {
      EXPECT_EQ(seen.count.load(), 0) << c.code;
    }
  }
}

// A PCMU packet of 160 bytes from |ssrc| with sequence number |seq|.
std::vector<uint8_t> PcmuPacket(uint16_t seq, uint32_t ssrc) {
  // 12 header bytes, overwritten below, and a payload of 0xff, which is silence in mu-law.
  std::vector<uint8_t> p(12 + 160, 0xff);
  // RTP version 2 with no padding, extension or contributing sources; the zero after it is payload
  // type 0 without a marker.
  p[0] = 0x80;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  // 160 samples for each packet, sent high byte first: sequence number 2 gives 320, the bytes 00
  // 00 01 40.
  const uint32_t ts = 160u * seq;
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  return p;
}

// The peer's last packets before its hang-up reach our socket a moment before its BYE, often
// between two ticks: they count as received though no tick read them. A peer sends one packet
// (read by the running graph), then a burst of 20, and the stream halts at once: 21 received.
TEST(AudioStreamStop, PacketsWaitingInTheSocketAtTheHaltCountAsReceived) {
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back for the stream's
  // remote port.
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&at), &len), 0);
  StreamRig r;
  ASSERT_EQ(r.start(0, ntohs(at.sin_port)), 0);
  sockaddr_in stream{};
  len = sizeof stream;
  ASSERT_EQ(getsockname(r.st->session->rtp_socket, reinterpret_cast<sockaddr*>(&stream), &len), 0);
  // The port is kept and the address replaced, since a socket bound to all interfaces reports an
  // address that is no proper destination.
  stream.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](uint16_t seq) {
    std::vector<uint8_t> p = PcmuPacket(seq, 0x1234);
    return sendto(peer, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&stream), sizeof stream) ==
           static_cast<ssize_t>(p.size());
  };
  rtp_stats st{};
  // One packet on its own first: once it is counted, the graph is known to be running and reading
  // this socket.
  ASSERT_TRUE(send(1));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (st.packet_recv == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    audio_stream_get_rtp_stats(r.st, &st);
  }
  ASSERT_EQ(st.packet_recv, 1u) << "the running graph did not read the first packet";
  // The burst has no pauses. A tick may still take some of these packets before the halt, which
  // leaves the total at 1 + 20 either way.
  for (uint16_t seq = 2; seq <= 21; ++seq) ASSERT_TRUE(send(seq));
  audio_stream_halt(r.st);
  audio_stream_get_rtp_stats(r.st, &st);
  EXPECT_EQ(st.packet_recv, 21u);
  // Each packet counts with its 12-byte RTP header, 12 + 160 = 172 bytes, so 3612 bytes in all.
  EXPECT_EQ(st.hw_recv, 21u * 172);
  // A second halt, and the stop after it, change nothing.
  audio_stream_halt(r.st);
  audio_stream_get_rtp_stats(r.st, &st);
  EXPECT_EQ(st.packet_recv, 21u);
  close(peer);
}

}  // namespace
