// Offer/answer: matching our payloads against the peer's and building the negotiated streams.
#include <strings.h>

#include <cstring>

#include "kwvoip/core/codecs.h"
#include "kwvoip/rtp/payload.h"

namespace {

bool mime_is(const payload_desc* pt, const char* mime) {
  return pt->mime_type != nullptr && strcasecmp(pt->mime_type, mime) == 0;
}

// The G729 pair counts one way only: our G729 accepts the peer's G729A, but our G729A does not
// accept a plain G729.
bool same_mime(const payload_desc* ours, const payload_desc* theirs) {
  if (ours->mime_type == nullptr || theirs->mime_type == nullptr) return false;
  if (strcasecmp(ours->mime_type, theirs->mime_type) == 0) return true;
  // Only names starting with G can be the G729 pair: the others need no more comparing.
  return (ours->mime_type[0] | 0x20) == 'g' && mime_is(ours, "G729") && mime_is(theirs, "G729A");
}

// A missing parameter counts as mode 0, the H.264 default, so it compares equal to an explicit 0.
void packetization_mode(const char* fmtp, char (&value)[10]) {
  if (fmtp_find_value(fmtp, "packetization-mode", value, sizeof value) == 0) strcpy(value, "0");
}

// Our first entry with the same name and clock rate wins, except for H264, where the packetization
// mode decides. If the peer asks for mode 1 and we list modes 0 and 1, the second is returned.
// When no mode agrees, or a side has no format parameters, the last H264 entry is the fallback.
const payload_desc* best_match(const MSList* ours, const payload_desc* theirs) {
  const payload_desc* candidate = nullptr;
  for (; ours != nullptr; ours = ours->next) {
    auto* pt = static_cast<const payload_desc*>(ours->data);
    if (!same_mime(pt, theirs) || pt->clock_rate != theirs->clock_rate) continue;
    if (!mime_is(pt, "H264")) return pt;
    candidate = pt;
    // A peer's description read from SDP carries its format parameters as our send fmtp.
    const char* their_fmtp = theirs->recv_fmtp != nullptr ? theirs->recv_fmtp : theirs->send_fmtp;
    if (pt->recv_fmtp != nullptr && their_fmtp != nullptr) {
      char mode1[10], mode2[10];
      packetization_mode(pt->recv_fmtp, mode1);
      packetization_mode(their_fmtp, mode2);
      if (strcmp(mode1, mode2) == 0) return pt;
    }
  }
  return candidate;
}

const SigStreamDesc* find_stream(const SigMediaDesc* md, int proto, int type) {
  for (int i = 0; i < md->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    if (md->streams[i].proto == proto && md->streams[i].type == type) return &md->streams[i];
  }
  return nullptr;
}

// Looks only at the head of the list; an empty list, or one headed by telephone-event, makes the
// callers set the stream's port to 0.
bool has_codec(const SigStreamDesc& st) {
  return st.payloads != nullptr && !mime_is(static_cast<const payload_desc*>(st.payloads->data), "telephone-event");
}

// For an answer we received, the source is the peer's stream; for an offer we answer, it is our
// own.
void take_transport(SigStreamDesc* st, const SigStreamDesc& from) {
  memcpy(st->addr, from.addr, sizeof st->addr);
  st->port = from.port;
  st->bandwidth = from.bandwidth;
  st->ptime = from.ptime;
  // A STUN-mapped address of ours is what an answer announces.
  memcpy(st->public_addr, from.public_addr, sizeof st->public_addr);
  st->public_port = from.public_port;
}

}  // namespace

// The result follows the order of the peer's list and owns its copies. With one_matching_codec the
// first matched codec is kept and later ones are dropped, while telephone-event entries still
// pass.
MSList* tovo_voip_match_payloads(const MSList* ours, const MSList* theirs, bool reading_answer,
                                 bool one_matching_codec) {
  MSList* result = nullptr;
  bool codec_kept = false;
  for (; theirs != nullptr; theirs = theirs->next) {
    auto* p2 = static_cast<const payload_desc*>(theirs->data);
    const payload_desc* matched = best_match(ours, p2);
    if (matched == nullptr) continue;
    if (one_matching_codec && !mime_is(p2, "telephone-event")) {
      if (codec_kept) continue;
      codec_kept = true;
    }
    // The number and send parameters are changed below, so this must be a copy: our list may hold
    // the registered payloads themselves.
    payload_desc* copy = payload_desc_clone(matched);
    if (p2->send_fmtp != nullptr) payload_desc_set_send_fmtp(copy, p2->send_fmtp);
    sig_payload_set_number(copy, sig_payload_number(p2));
    result = ms_list_append(result, copy);
    // If we offered a codec as 98 and the peer answers with 96, the result holds 96 followed by
    // 98.
    if (reading_answer && sig_payload_number(p2) != sig_payload_number(matched)) {
      // We keep receiving with our own number too.
      result = ms_list_append(result, payload_desc_clone(matched));
    }
  }
  return result;
}

int tovo_voip_offer_answer_outgoing(const SigMediaDesc* offer, const SigMediaDesc* answer, SigMediaDesc* result) {
  int j = 0;
  for (int i = 0; i < offer->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    const SigStreamDesc& ls = offer->streams[i];
    const SigStreamDesc* rs = find_stream(answer, ls.proto, ls.type);
    if (rs == nullptr) continue;
    // Streams without a counterpart are skipped and the rest close up, so an index in the result
    // can differ from the one in the offer.
    SigStreamDesc* st = &result->streams[j++];
    sig_stream_desc_clear(st);
    // Port 0 in the answer refuses the stream: its list stays empty, which also gives the result
    // port 0 below.
    if (rs->port != 0) st->payloads = tovo_voip_match_payloads(ls.payloads, rs->payloads, true, false);
    st->proto = ls.proto;
    st->type = ls.type;
    // The direction is kept from our side: we offered both ways and the peer only receives, so we
    // only send.
    if (ls.dir == SigDirectionSendRecv && rs->dir == SigDirectionRecvOnly) {
      st->dir = SigDirectionSendOnly;
    } else if (rs->dir == SigDirectionSendOnly) {
      st->dir = SigDirectionRecvOnly;
    } else if (rs->dir == SigDirectionInactive) {
      st->dir = SigDirectionInactive;
    } else {
      st->dir = ls.dir;
    }
    if (has_codec(*st)) {
      take_transport(st, *rs);
    } else {
      st->port = 0;
    }
  }
  result->nstreams = j;
  result->bandwidth = answer->bandwidth;
  memcpy(result->addr, answer->addr, sizeof result->addr);
  return 0;
}

// Builds the answer we send, so addresses, ports, bandwidth and user name come from our
// capabilities; the offer supplies the stream order, payload numbers and directions.
int tovo_voip_offer_answer_incoming(const SigMediaDesc* capabilities, const SigMediaDesc* offer,
                                    SigMediaDesc* result, bool one_matching_codec) {
  int j = 0;
  for (int i = 0; i < offer->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    const SigStreamDesc& rs = offer->streams[i];
    const SigStreamDesc* ls = find_stream(capabilities, rs.proto, rs.type);
    if (ls == nullptr) continue;
    SigStreamDesc* st = &result->streams[j++];
    sig_stream_desc_clear(st);
    st->payloads = tovo_voip_match_payloads(ls->payloads, rs.payloads, false, one_matching_codec);
    st->proto = ls->proto;
    st->type = ls->type;
    // The peer's direction is mirrored to become ours; the direction in our capabilities is not
    // consulted.
    switch (rs.dir) {
      case SigDirectionSendOnly: st->dir = SigDirectionRecvOnly; break;
      case SigDirectionRecvOnly: st->dir = SigDirectionSendOnly; break;
      case SigDirectionInactive: st->dir = SigDirectionInactive; break;
      default: st->dir = SigDirectionSendRecv; break;
    }
    if (has_codec(*st)) {
      take_transport(st, *ls);
    } else {
      st->port = 0;
    }
  }
  result->nstreams = j;
  memcpy(result->username, capabilities->username, sizeof result->username);
  memcpy(result->addr, capabilities->addr, sizeof result->addr);
  result->bandwidth = capabilities->bandwidth;
  return 0;
}
