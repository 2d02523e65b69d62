// SDP offers per second through the call engine (parse, read, incoming offer/answer, write of the
// answer with ICE lines) against libosip2's bare sdp_message_parse of the same text (the floor).
// Arg 0: a two-stream offer with 12 ICE candidates; arg 1: an offer of about 8 kB.
// BM_AnswerBesideFloor runs the floor and the answer in turn in each iteration, so that a changing
// load weighs on both alike; its ratio is of the medians. Release, two cores of a shared 15-core
// machine, load 2-8: 1 kB 3.02-3.20, 7 kB 1.81-1.90 (before, in turn: 4.60-4.68 and 2.76-2.79).
// Of the answer's time (perf), about a third is libosip2 itself on the answer's record (filling,
// serialising, freeing it), a fifth is the ICE lines read back from the offer's text.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/core/codecs.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

std::string Candidates(int count) {
  std::string out = "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n";
  for (int i = 0; i < count; ++i) {
    char line[128];
    snprintf(line, sizeof line, "a=candidate:%d %d UDP 2130706431 198.51.100.%d %d typ %s\r\n", 1 + i % 4, 1 + i % 2,
             10 + i, 10000 + i, i % 3 == 0 ? "srflx" : "host");
    out += line;
  }
  return out;
}

std::string Offer(bool big) {
  std::string text =
      "v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 203.0.113.9\r\nt=0 0\r\n"
      "m=audio 40000 RTP/AVP 115 113 0 8 101";
  int extra = big ? 14 : 0;
  char num[32];
  for (int i = 0; i < extra; ++i) {
    snprintf(num, sizeof num, " %d", 96 + i);
    text += num;
  }
  text +=
      "\r\na=ptime:20\r\na=rtpmap:115 opus/16000/1\r\na=fmtp:115 newv=1\r\na=rtpmap:113 AMR/8000/1\r\n"
      "a=fmtp:113 newv=1\r\na=rtpmap:0 PCMU/8000/1\r\na=rtpmap:8 PCMA/8000/1\r\n"
      "a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-11\r\n";
  const std::string fmtp(200, 'f');
  for (int i = 0; i < extra; ++i) {
    char line[64];
    snprintf(line, sizeof line, "a=rtpmap:%d X-codec/8000/1\r\na=fmtp:%d ", 96 + i, 96 + i);
    text += line;
    text += fmtp;
    text += "\r\n";
  }
  text += "m=video 40002 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 VGA=0\r\n";
  text += Candidates(big ? 56 : 12);
  return text;
}

struct Local {
  payload_profile* prof = payload_profile_new("AV profile");
  SigMediaDesc* md = sig_media_desc_new();
  ICEDesc ice;
  Local() {
    rtp_set_log_handler(nullptr);
    av_profile_init(prof);
    tovo_voip_register_builtin_payloads(prof, true, 0, false);
    strcpy(md->addr, "192.0.2.10");
    strcpy(md->username, "bench");
    md->nstreams = 2;
    SigStreamDesc& a = md->streams[0];
    a.proto = SigProtoRtpAvp;
    a.type = SigAudio;
    strcpy(a.addr, "192.0.2.10");
    a.port = 7076;
    for (int n : {115, 113, 0, 8, 101}) a.payloads = ms_list_append(a.payloads, payload_desc_clone(prof->payload[n]));
    SigStreamDesc& v = md->streams[1];
    v.proto = SigProtoRtpAvp;
    v.type = SigVideo;
    strcpy(v.addr, "192.0.2.10");
    v.port = 9078;
    v.payloads = ms_list_append(v.payloads, payload_desc_clone(prof->payload[102]));
    ice.ufrag = "abcd";
    ice.pwd = "0123456789abcdef012345";
    ice.comp_cnt = 2;
    for (int i = 0; i < 4; ++i) {
      ICECandidate c;
      c.foundation = std::to_string(1 + i / 2);
      c.component = 1 + i % 2;
      c.transport = 1;
      c.priority = 2130706431 - i;
      c.address = "192.0.2.10";
      c.port = static_cast<uint16_t>(7076 + i);
      c.type = ICE_CAND_HOST;
      ice.candidates.push_back(c);
    }
    sig_media_desc_set_ice_desc(md, &ice, false);
  }
};

Local& local() {
  static Local* l = new Local();
  return *l;
}

// The floor once: libosip2's parse of |text| and the free of its record.
bool ParseOnce(const std::string& text) {
  sdp_message_t* sdp = nullptr;
  sdp_message_init(&sdp);
  const bool parsed = sdp_message_parse(sdp, text.c_str()) == 0;
  sdp_message_free(sdp);
  return parsed;
}

// The whole answer once; the failed step, or none.
const char* AnswerOnce(const std::string& text, Local& l) {
  const char* error = nullptr;
  sdp_message_t* sdp = nullptr;
  sdp_message_init(&sdp);
  if (sdp_message_parse(sdp, text.c_str()) != 0) error = "parse failed";
  SigMediaDesc* remote = sig_media_desc_new();
  sig_sdp_read(sdp, remote, l.prof, 1);
  if (remote->ice_desc == nullptr) error = "no ICE read";
  SigMediaDesc* final_md = sig_media_desc_new();
  tovo_voip_offer_answer_incoming(l.md, remote, final_md, false);
  sig_media_desc_set_ice_desc(final_md, l.md->ice_desc, false);
  sdp_message_t* answer = sig_sdp_from_media_desc(final_md);
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  if (sig_set_sdp_body(msg, answer, final_md->ice_desc) != 0) error = "answer not attached";
  osip_message_free(msg);
  sdp_message_free(answer);
  sig_media_desc_unref(final_md);
  sig_media_desc_unref(remote);
  sdp_message_free(sdp);
  return error;
}

void BM_OsipParseFloor(benchmark::State& state) {
  const std::string text = Offer(state.range(0) == 1);
  for (auto _ : state) {
    if (!ParseOnce(text)) state.SkipWithError("parse failed");
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseReadAnswerWrite(benchmark::State& state) {
  const std::string text = Offer(state.range(0) == 1);
  Local& l = local();
  for (auto _ : state) {
    if (const char* error = AnswerOnce(text, l)) state.SkipWithError(error);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
  state.SetItemsProcessed(state.iterations());
}

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The floor and the answer in turn in each iteration, so that a changing load on a shared machine
// weighs on both alike; the counters are the median of each and their ratio.
void BM_AnswerBesideFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string text = Offer(state.range(0) == 1);
  Local& l = local();
  std::vector<double> floor_ns, answer_ns;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!ParseOnce(text)) state.SkipWithError("parse failed");
    const auto t1 = Clock::now();
    if (const char* error = AnswerOnce(text, l)) state.SkipWithError(error);
    const auto t2 = Clock::now();
    floor_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    answer_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  const double f = Median(floor_ns), a = Median(answer_ns);
  state.counters["floor_ns"] = f;
  state.counters["answer_ns"] = a;
  state.counters["ratio"] = f > 0 ? a / f : 0;
  state.SetLabel(std::to_string(text.size()) + " bytes");
}

// The reading step alone (record already parsed).
void BM_ReadOnly(benchmark::State& state) {
  const std::string text = Offer(state.range(0) == 1);
  Local& l = local();
  sdp_message_t* sdp = nullptr;
  sdp_message_init(&sdp);
  sdp_message_parse(sdp, text.c_str());
  for (auto _ : state) {
    SigMediaDesc* remote = sig_media_desc_new();
    sig_sdp_read(sdp, remote, l.prof, 1);
    sig_media_desc_unref(remote);
  }
  sdp_message_free(sdp);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OsipParseFloor)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseReadAnswerWrite)->Arg(0)->Arg(1);
BENCHMARK(BM_ReadOnly)->Arg(0)->Arg(1);
BENCHMARK(BM_AnswerBesideFloor)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
