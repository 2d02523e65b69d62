// Arbitrary text through the call engine's SDP path: parse, read (as an offer and as an answer),
// offer/answer against fixed local capabilities, and writing the answer with ICE lines.
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/core/codecs.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// The local side of every negotiation, built once and reused for all inputs: one audio and one
// video stream plus a single ICE host candidate.
struct Fixture {
  payload_profile* prof = payload_profile_new("AV profile");
  SigMediaDesc* local = sig_media_desc_new();
  ICEDesc ice;

  Fixture() {
    rtp_set_log_handler(nullptr);
    av_profile_init(prof);
    // The profile has to be filled before the streams below clone their payloads out of
    // prof->payload.
    tovo_voip_register_builtin_payloads(prof, true, 20, false);
    strcpy(local->addr, "192.0.2.10");
    strcpy(local->username, "fuzz");
    local->nstreams = 2;
    SigStreamDesc& a = local->streams[0];
    a.proto = SigProtoRtpAvp;
    a.type = SigAudio;
    strcpy(a.addr, "192.0.2.10");
    a.port = 7076;
    a.ptime = 20;
    // Each stream gets clones, so its list does not share entries with the profile. The append
    // result is assigned back because the list head changes when the list was empty.
    for (int n : {115, 113, 0, 8, 101}) a.payloads = ms_list_append(a.payloads, payload_desc_clone(prof->payload[n]));
    SigStreamDesc& v = local->streams[1];
    v.proto = SigProtoRtpAvp;
    v.type = SigVideo;
    strcpy(v.addr, "192.0.2.10");
    v.port = 9078;
    v.payloads = ms_list_append(v.payloads, payload_desc_clone(prof->payload[102]));
    ice.ufrag = "F7gI";
    ice.pwd = "x9cml/YzichV2+XlhiMu8g";
    ice.comp_cnt = 1;
    ICECandidate c;
    c.foundation = "1";
    c.component = 1;
    c.transport = 1;
    c.priority = 2130706431;
    c.address = "192.0.2.10";
    c.port = 7076;
    c.type = ICE_CAND_HOST;
    ice.candidates.push_back(c);
    // Comes last, once the candidate is in the list, so the description handed over is complete.
    sig_media_desc_set_ice_desc(local, &ice, false);
  }
};

// Built on the first call and deliberately kept for the life of the process; the static pointer
// keeps it reachable, so a leak checker does not report it.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Turns a media description into SDP and sets it as the body of a throwaway message. The message
// and the SDP are freed separately here, and a null ice is passed when no ICE description is to be
// written.
void WriteAnswer(SigMediaDesc* md, ICEDesc* ice) {
  sdp_message_t* sdp = sig_sdp_from_media_desc(md);
  if (sdp == nullptr) return;
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  sig_set_sdp_body(msg, sdp, ice);
  osip_message_free(msg);
  sdp_message_free(sdp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  sdp_message_t* sdp = sig_sdp_parse(reinterpret_cast<const char*>(data), size);
  // Text that does not parse ends here, before any description is allocated.
  if (sdp == nullptr) return 0;
  // As an offer: answer it with one codec and without.
  SigMediaDesc* remote = sig_media_desc_new();
  sig_sdp_read(sdp, remote, f.prof, 1);
  // The same remote description serves both passes, first with one false and then true, while each
  // pass negotiates into a fresh result.
  for (bool one : {false, true}) {
    SigMediaDesc* final_md = sig_media_desc_new();
    tovo_voip_offer_answer_incoming(f.local, remote, final_md, one);
    // The result takes the fixture's ICE description, so WriteAnswer has ICE data to write.
    sig_media_desc_set_ice_desc(final_md, f.local->ice_desc, false);
    WriteAnswer(final_md, final_md->ice_desc);
    sig_media_desc_unref(final_md);
  }
  // As the answer to our offer.
  SigMediaDesc* answer = sig_media_desc_new();
  sig_sdp_read(sdp, answer, f.prof, 0);
  SigMediaDesc* negotiated = sig_media_desc_new();
  tovo_voip_offer_answer_outgoing(f.local, answer, negotiated);
  WriteAnswer(negotiated, nullptr);
  WriteAnswer(remote, remote->ice_desc);
  sig_media_desc_unref(negotiated);
  sig_media_desc_unref(answer);
  sig_media_desc_unref(remote);
  sdp_message_free(sdp);
  return 0;
}
