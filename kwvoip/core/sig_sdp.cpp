// SDP writing and reading of the signalling layer.
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/sipua/sipua.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_scheduler.h"

namespace {

// The libosip2 setters used here keep the pointer they are given and free it with the record, so
// even literals such as "IN" must be passed as heap copies.
char* dup(const char* s) { return osip_strdup(s); }

// Walks a libosip2 list with its iterator (indexed access walks from the head every time).
template <class T, class F>
void for_each_item(const osip_list_t* list, F&& f) {
  // The iterator points into the list, so the callback must not add or remove items while the walk
  // runs.
  osip_list_iterator_t it;
  for (void* item = osip_list_get_first(list, &it); item != nullptr; item = osip_list_get_next(&it))
    f(static_cast<T*>(item));
}

// Builds one attribute value, in place while it is short (the common case) and on the heap once
// it is not: nothing is ever cut.
class ValueText {
 public:
  ValueText& Text(const char* s) {
    const size_t n = strlen(s);
    // The strict comparison keeps one byte free for the terminator that Dup writes. With 90
    // characters stored, a piece of 5 still fits (95 < 96), while one of 6 goes to the heap.
    if (long_.empty() && length_ + n < sizeof short_) {
      memcpy(short_ + length_, s, n);
      length_ += n;
    } else {
      // The short text moves over once. From then on long_ is not empty, which sends each later
      // piece, however small, to the heap as well and so keeps the order.
      if (long_.empty()) long_.assign(short_, length_);
      long_.append(s, n);
    }
    return *this;
  }
  ValueText& Number(int value) {
    char digits[16];
    // to_chars writes no terminator, so the last byte is held back for it. An int needs at most 11
    // characters with its sign, so the conversion cannot run out of room.
    const auto r = std::to_chars(digits, digits + sizeof digits - 1, value);
    *r.ptr = '\0';
    return Text(digits);
  }
  // A copy for the record, freed with it.
  char* Dup() {
    // A non-empty long_ marks that the text has left short_, whose content is stale from then on.
    if (!long_.empty()) return osip_strdup(long_.c_str());
    short_[length_] = '\0';
    return osip_strdup(short_);
  }

 private:
  // Not terminated while pieces are being added; length_ counts the valid characters.
  char short_[96];
  size_t length_ = 0;
  std::string long_;
};

char* num_text(int value) {
  char text[16];
  const auto r = std::to_chars(text, text + sizeof text - 1, value);
  *r.ptr = '\0';
  return osip_strdup(text);
}

const char* addr_type(const char* addr) { return strchr(addr, ':') != nullptr ? "IP6" : "IP4"; }

void write_session(sdp_message_t* sdp, const SigMediaDesc* md) {
  const char* type = addr_type(md->addr);
  sdp_message_v_version_set(sdp, dup("0"));
  // With ICE data present the o= line carries dashes instead of the user name and address. The c=
  // line below is still written from the description.
  if (md->ice_desc != nullptr && !IsICEDescEmpty(md->ice_desc)) {
    sdp_message_o_origin_set(sdp, dup("-"), dup("-"), dup("-"), dup("IN"), dup(type), dup("-"));
  } else {
    sdp_message_o_origin_set(sdp, dup(md->username), dup("123456"), dup("654321"), dup("IN"), dup(type),
                             dup(md->addr));
  }
  sdp_message_s_name_set(sdp, dup("-"));
  const char* c_addr = md->addr;
  // The hold address must be of the same family as the type written beside it, hence the two
  // spellings.
  if (sig_media_desc_has_dir(md, SigDirectionSendOnly)) c_addr = strcmp(type, "IP6") == 0 ? "::0" : "0.0.0.0";
  // Position -1 addresses the session level in libosip2; 0 and up address the media sections.
  sdp_message_c_connection_add(sdp, -1, dup("IN"), dup(type), dup(c_addr), nullptr, nullptr);
  sdp_message_t_time_descr_add(sdp, dup("0"), dup("0"));
}

void write_payload(sdp_message_t* sdp, int pos, const payload_desc* pt) {
  int number = sig_payload_number(pt);
  const char* mime = pt->mime_type != nullptr ? pt->mime_type : "";
  ValueText rtpmap;
  rtpmap.Number(number).Text(" ").Text(mime).Text("/").Number(pt->clock_rate);
  // Opus at 48 kHz is always announced with two channels, whatever it sends: peers refuse
  // "opus/48000/1" (RFC 7587).
  const bool opus48 = strcasecmp(mime, "opus") == 0 && pt->clock_rate == 48000;
  // For example, number 96 with opus at 48000 gives "96 opus/48000/2" even if channels is 1, while
  // number 8 with PCMA, 8000 and one channel gives "8 PCMA/8000/1". A channel count of 0 leaves
  // the last part out.
  if (opus48 || pt->channels > 0) rtpmap.Text("/").Number(opus48 ? 2 : pt->channels);
  sdp_message_a_attribute_add(sdp, pos, dup("rtpmap"), rtpmap.Dup());
  // What we can receive is what the peer has to be told. The reading side mirrors this and stores
  // the peer's fmtp as the send fmtp.
  if (pt->recv_fmtp != nullptr) {
    ValueText fmtp;
    fmtp.Number(number).Text(" ").Text(pt->recv_fmtp);
    sdp_message_a_attribute_add(sdp, pos, dup("fmtp"), fmtp.Dup());
  }
}

// Adds one media section and fills it. The m= line has to be added first, and pos must equal the
// number of sections already in the record, because the later calls find the new section by that
// index.
void write_stream(sdp_message_t* sdp, int pos, const SigMediaDesc* md, const SigStreamDesc& sd) {
  // Address and port are chosen by the same test, so a public address is never paired with a local
  // port.
  const char* addr = sd.public_addr[0] != '\0' ? sd.public_addr : sd.addr;
  int port = sd.public_addr[0] != '\0' ? sd.public_port : sd.port;
  sdp_message_m_media_add(sdp, dup(sd.type == SigAudio ? "audio" : "video"), num_text(port), nullptr, dup("RTP/AVP"));
  // Compared with the description's own address, not the hold address, so that a held stream
  // does not name its real address again at media level.
  if (addr[0] != '\0' && strcmp(addr, md->addr) != 0)
    sdp_message_c_connection_add(sdp, pos, dup("IN"), dup(addr_type(addr)), dup(addr), nullptr, nullptr);
  // The formats are listed in the order of the payload list; the reader likewise keeps the peer's
  // order when it builds its list.
  for (const MSList* e = sd.payloads; e != nullptr; e = e->next)
    sdp_message_m_payload_add(sdp, pos, num_text(sig_payload_number(static_cast<const payload_desc*>(e->data))));
  // An m= line needs at least one format: a refused stream without payloads names 0.
  if (sd.payloads == nullptr) sdp_message_m_payload_add(sdp, pos, dup("0"));
  if (sd.bandwidth > 0) sdp_message_b_bandwidth_add(sdp, pos, dup("AS"), num_text(sd.bandwidth));
  if (sd.ptime > 0) sdp_message_a_attribute_add(sdp, pos, dup("ptime"), num_text(sd.ptime));
  for (const MSList* e = sd.payloads; e != nullptr; e = e->next)
    write_payload(sdp, pos, static_cast<const payload_desc*>(e->data));
}

// Empties the message of body, type and length together, so that the setters called afterwards
// start from unset headers and the old body is not sent beside the new one.
void clear_bodies(osip_message_t* msg) {
  while (!osip_list_eol(&msg->bodies, 0)) {
    auto* body = static_cast<osip_body_t*>(osip_list_get(&msg->bodies, 0));
    // Removing unlinks the entry without freeing the body, so the pointer is fetched before and
    // freed after. Position 0 is the next body each time.
    osip_list_remove(&msg->bodies, 0);
    osip_body_free(body);
  }
  if (msg->content_type != nullptr) {
    osip_content_type_free(msg->content_type);
    msg->content_type = nullptr;
  }
  if (msg->content_length != nullptr) {
    osip_content_length_free(msg->content_length);
    msg->content_length = nullptr;
  }
}

// ---- reading ----

// Reads a whole decimal number; false for anything else.
bool read_number(const char* text, int* out) {
  // The first-character test rejects null, empty and signed text. On failure *out is not written,
  // so callers keep their preset value.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  long v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so v cannot overflow however long the text is. 1000000 is still
    // accepted, 1000001 is not.
    if (v > 1000000) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// The leading decimal number of |text| (digits only) and where it ends; false without digits.
bool leading_number(const char* text, long* out, const char** end) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  long v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Growth stops once the value reaches 1000000, but the remaining digits are still skipped, so
    // |end| lands behind the whole number. Such a value stays far above 127 and cannot match a
    // payload number by accident.
    if (v < 1000000) v = v * 10 + (*p - '0');
  }
  *out = v;
  *end = p;
  return true;
}

// TooLong is kept apart from None because the caller drops the payload for the first but falls
// back to the profile for the second.
enum class Found { None, Value, TooLong };

// The value of the first attribute among |attrs| (all named alike) that starts with |number| and
// has a non-empty rest after the spaces behind it; the rest stays inside the attribute's text.
Found payload_attribute(const std::vector<const char*>& attrs, int number, const char** out) {
  for (const char* value : attrs) {
    long n = 0;
    const char* rest = nullptr;
    // The whole number is compared, not a prefix: "960 x" does not match 96.
    if (!leading_number(value, &n, &rest) || n != number) continue;
    // Digits must be followed by a blank or the end, so "96x" is passed over.
    if (*rest != ' ' && *rest != '\t' && *rest != '\0') continue;
    while (*rest == ' ' || *rest == '\t') ++rest;
    // A bare "96" has no value; the search goes on, and a later attribute for the same number can
    // still supply one.
    if (*rest == '\0') continue;
    // Looking at one character past the limit is enough to tell 255 from more, without measuring
    // the rest. An overlong first match ends the search; later attributes are not tried.
    if (strnlen(rest, SIG_SDP_MAX_ATTR_VALUE + 1) > static_cast<size_t>(SIG_SDP_MAX_ATTR_VALUE)) return Found::TooLong;
    *out = rest;
    return Found::Value;
  }
  return Found::None;
}

// The last AS line with a value wins, and 0 means that none was given. Used for the session level
// and for each media section.
int bandwidth_as(const osip_list_t* list) {
  int value = 0;
  for_each_item<sdp_bandwidth_t>(list, [&](sdp_bandwidth_t* b) {
    if (b->b_bwtype != nullptr && strcasecmp(b->b_bwtype, "AS") == 0 && b->b_bandwidth != nullptr)
      value = atoi(b->b_bandwidth);
  });
  return value;
}

// The rtpmap and fmtp values of one media section, in order.
struct PayloadAttributes {
  // The pointers are borrowed from the SDP record's attributes and are valid only while that
  // record lives.
  std::vector<const char*> rtpmap;
  std::vector<const char*> fmtp;
};

int payload_kind(int stream_type) {
  switch (stream_type) {
    case SigAudio: return PAYLOAD_AUDIO_PACKETIZED;
    case SigVideo: return PAYLOAD_VIDEO;
    default: return PAYLOAD_OTHER;
  }
}

// A copy of the first |n| characters of |text|, freed with rtp_mem_free.
char* rtp_copy(const char* text, size_t n) {
  auto* out = static_cast<char*>(rtp_mem_alloc(n + 1));
  memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// Builds the description for one number of the m= line from its rtpmap or, without one, from the
// profile. Returns null when neither knows the number or a value is too long; the caller then
// leaves out that payload and keeps the stream. The result belongs to the caller.
payload_desc* read_payload(const PayloadAttributes& attrs, int number, int kind, payload_profile* prof) {
  const char* rtpmap = nullptr;
  Found f = payload_attribute(attrs.rtpmap, number, &rtpmap);
  if (f == Found::TooLong) return nullptr;
  payload_desc* pt = nullptr;
  if (f == Found::Value) {
    pt = payload_desc_new();
    pt->type = kind;
    // "opus/48000/2" splits into name opus, clock rate 48000 and 2 channels; "PCMA/8000" gives 1
    // channel. Without a slash the whole text is the name and the clock rate stays as
    // payload_desc_new left it.
    const char* s1 = strchr(rtpmap, '/');
    pt->mime_type = rtp_copy(rtpmap, s1 != nullptr ? static_cast<size_t>(s1 - rtpmap) : strlen(rtpmap));
    if (s1 != nullptr) {
      // atoi stops at the next '/' by itself.
      pt->clock_rate = atoi(s1 + 1);
      const char* s2 = strchr(s1 + 1, '/');
      pt->channels = s2 == nullptr ? 1 : atoi(s2 + 1);
    }
  } else {
    // Numbers with a fixed meaning may come without rtpmap, such as 0 for PCMU. The name is
    // copied, so the new description does not share the profile's text.
    const payload_desc* entry = sig_profile_get_payload(prof, number);
    if (entry == nullptr) return nullptr;
    pt = payload_desc_new();
    pt->type = kind;
    pt->mime_type = rtp_strdup(entry->mime_type);
    pt->clock_rate = entry->clock_rate;
  }
  const char* fmtp = nullptr;
  f = payload_attribute(attrs.fmtp, number, &fmtp);
  if (f == Found::TooLong) {
    // The description already exists at this point and has to be released, unlike at the rtpmap
    // check above.
    payload_desc_free(pt);
    return nullptr;
  }
  if (f == Found::Value) payload_desc_set_send_fmtp(pt, fmtp);
  sig_payload_set_number(pt, number);
  return pt;
}

bool is_known_audio(const payload_desc* pt) {
  static const char* const kKnown[] = {"AMR", "speex", "opus", "PCMU", "PCMA"};
  if (pt->mime_type == nullptr) return false;
  // Setting bit 0x20 folds ASCII letters to lower case: 'P' (0x50) becomes 'p' (0x70). An empty
  // name gives 0x20, which equals none of the first letters.
  const char first = static_cast<char>(pt->mime_type[0] | 0x20);
  for (const char* m : kKnown) {
    // A different first letter (in either case) settles it without the call.
    if ((m[0] | 0x20) == first && strcasecmp(pt->mime_type, m) == 0) return true;
  }
  return false;
}

void clear_description(SigMediaDesc* md) {
  // Goes over the whole array rather than nstreams, because a read that fails midway has filled
  // streams while nstreams is still 0.
  for (SigStreamDesc& sd : md->streams) sig_stream_desc_clear(&sd);
  md->nstreams = 0;
  md->addr[0] = '\0';
  md->bandwidth = 0;
}

// 0, or -1 when an address does not fit. |attrs| is scratch space, kept by the caller from one
// section to the next.
int read_stream(sdp_media_t* media, SigStreamDesc* sd, payload_profile* prof, bool* known_codec,
                PayloadAttributes& attrs) {
  const char* proto = media->m_proto;
  if (proto != nullptr && strcasecmp(proto, "RTP/AVP") == 0) {
    sd->proto = SigProtoRtpAvp;
  } else if (proto != nullptr && strcasecmp(proto, "RTP/SAVP") == 0) {
    sd->proto = SigProtoRtpSavp;
  } else {
    sd->proto = SigProtoOther;
  }
  // Just the first c= line of the section counts. Without one, sd->addr is not touched here.
  auto* conn = static_cast<sdp_connection_t*>(osip_list_get(&media->c_connections, 0));
  if (conn != nullptr && sig_copy_address(sd->addr, conn->c_addr) != 0) return -1;
  sd->port = media->m_port != nullptr ? atoi(media->m_port) : 0;
  const char* type = media->m_media;
  if (type != nullptr && strcasecmp(type, "audio") == 0) {
    sd->type = SigAudio;
  } else if (type != nullptr && strcasecmp(type, "video") == 0) {
    sd->type = SigVideo;
  } else {
    sd->type = SigOther;
  }
  sd->bandwidth = bandwidth_as(&media->b_bandwidths);
  bool have_ptime = false, have_dir = false;
  // Sendrecv holds when the section has no direction attribute, which is SDP's own default.
  sd->dir = SigDirectionSendRecv;
  // Drops the previous section's pointers but keeps the capacity. The attributes must be collected
  // before the payload loop below, which looks them up by number.
  attrs.rtpmap.clear();
  attrs.fmtp.clear();
  for_each_item<sdp_attribute_t>(&media->a_attributes, [&](sdp_attribute_t* a) {
    const char* field = a->a_att_field;
    if (field == nullptr) return;
    // The first letter settles most names (the ICE lines among them) without a comparison.
    const char c = field[0];
    // The name test is part of the condition, so "recvonly" fails here and still reaches the
    // direction branch at the end of the chain.
    if (c == 'r' && strcmp(field, "rtpmap") == 0) {
      if (a->a_att_value != nullptr) attrs.rtpmap.push_back(a->a_att_value);
    } else if (c == 'f' && strcmp(field, "fmtp") == 0) {
      if (a->a_att_value != nullptr) attrs.fmtp.push_back(a->a_att_value);
    } else if (c == 'p' && strcmp(field, "ptime") == 0) {
      // The first ptime that reads as a whole number wins; a malformed one leaves the flag unset,
      // so a later one can still count.
      if (!have_ptime) have_ptime = read_number(a->a_att_value, &sd->ptime);
    } else if (!have_dir && (c == 's' || c == 'r' || c == 'i')) {
      // The index found is stored as the direction, so the order of these names must agree with
      // the values of the direction constants.
      static const char* const kDirs[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
      for (int d = 0; d < 4; ++d) {
        if (strcmp(field, kDirs[d]) == 0) {
          sd->dir = d;
          have_dir = true;
        }
      }
    }
  });
  if (!have_ptime) sd->ptime = 0;
  int kind = payload_kind(sd->type);
  for_each_item<char>(&media->m_payloads, [&](char* text) {
    int number = -1;
    // RTP payload types have seven bits, so anything above 127 or not purely numeric is skipped
    // without failing the stream.
    if (!read_number(text, &number) || number > 127) return;
    payload_desc* pt = read_payload(attrs, number, kind, prof);
    if (pt == nullptr) return;
    // One recognised codec in any section is enough; the flag is never reset between sections.
    if (is_known_audio(pt)) *known_codec = true;
    sd->payloads = ms_list_append(sd->payloads, pt);
  });
  return 0;
}

void append_connection(std::string* out, const sdp_connection_t* c) {
  if (c == nullptr) return;
  *out += "c=";
  *out += c->c_nettype != nullptr ? c->c_nettype : "";
  *out += ' ';
  *out += c->c_addrtype != nullptr ? c->c_addrtype : "";
  *out += ' ';
  *out += c->c_addr != nullptr ? c->c_addr : "";
  *out += "\r\n";
}

// Keeps just "candidate" and names starting with "ice-". An attribute without a value is written
// without the colon.
void append_attributes(std::string* out, const osip_list_t* list) {
  for_each_item<sdp_attribute_t>(list, [&](sdp_attribute_t* a) {
    const char* field = a->a_att_field;
    if (field == nullptr || (strcmp(field, "candidate") != 0 && strncmp(field, "ice-", 4) != 0)) return;
    *out += "a=";
    *out += field;
    if (a->a_att_value != nullptr) {
      *out += ':';
      *out += a->a_att_value;
    }
    *out += "\r\n";
  });
}

// The c= and m= lines and the ICE attribute lines of the record, in the order libosip2 writes
// them: all that the ICE reader looks at, without serialising the whole record again.
// Written into |out|, which the caller keeps from one read to the next.
void ice_reader_text(sdp_message_t* sdp, std::string& out) {
  out.clear();
  // Session lines come before the first m= line, so that session-level ICE attributes are not
  // taken for part of a media section.
  append_connection(&out, sdp->c_connection);
  append_attributes(&out, &sdp->a_attributes);
  for_each_item<sdp_media_t>(&sdp->m_medias, [&](sdp_media_t* media) {
    out += "m=";
    out += media->m_media != nullptr ? media->m_media : "";
    out += ' ';
    out += media->m_port != nullptr ? media->m_port : "";
    out += ' ';
    out += media->m_proto != nullptr ? media->m_proto : "";
    out += "\r\n";
    for_each_item<sdp_connection_t>(&media->c_connections, [&](sdp_connection_t* c) { append_connection(&out, c); });
    append_attributes(&out, &media->a_attributes);
  });
}

}  // namespace

payload_desc* sig_profile_get_payload(const payload_profile* prof, int number) {
  // The bounds check must precede the array access. A slot in range may itself be empty, so
  // callers have to handle null in both cases.
  if (prof == nullptr || number < 0 || number >= RTP_PROFILE_MAX_PAYLOADS) return nullptr;
  return prof->payload[number];
}

sdp_message_t* sig_sdp_parse(const char* text, size_t len) { return sipua_sdp_parse(text, len); }

sdp_message_t* sig_sdp_from_media_desc(const SigMediaDesc* md) {
  sdp_message_t* sdp = nullptr;
  if (sdp_message_init(&sdp) != 0) return nullptr;
  write_session(sdp, md);
  // The index doubles as the media position in the record, so streams must be written without gaps
  // from 0.
  for (int i = 0; i < md->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) write_stream(sdp, i, md, md->streams[i]);
  return sdp;
}

int sig_set_sdp_offer(osip_message_t* msg, const SigMediaDesc* md) {
  sdp_message_t* sdp = sig_sdp_from_media_desc(md);
  if (sdp == nullptr) return -1;
  if (md->ice_desc != nullptr) {
    char srflx[128];
    uint16_t audio_port = 0, video_port = 0;
    if (GetICESrflxAddr(md->ice_desc, srflx, sizeof srflx, &audio_port, &video_port)) {
      // Adding at session level just stores a new pointer, so the old connection is freed first.
      // Clearing the field keeps the record from holding a freed pointer should the add fail.
      sdp_connection_free(sdp->c_connection);
      sdp->c_connection = nullptr;
      sdp_message_c_connection_add(sdp, -1, dup("IN"), dup("IP4"), dup(srflx), nullptr, nullptr);
    }
  }
  int rc = sig_set_sdp_body(msg, sdp, md->ice_desc);
  // The record is freed whatever the outcome; the message holds its own text, not the record.
  sdp_message_free(sdp);
  return rc;
}

int sig_set_sdp_body(osip_message_t* msg, sdp_message_t* sdp, ICEDesc* ice) {
  char* text = nullptr;
  // Everything that can be refused is checked before clear_bodies runs, so a message keeps its
  // former body and headers when -1 is returned.
  if (msg == nullptr || sdp == nullptr || sdp_message_to_str(sdp, &text) != 0 || text == nullptr) {
    rtp_error("SDP: the description cannot be written");
    return -1;
  }
  // One buffer per thread, as for reading; the ICE lines are written straight behind the text.
  thread_local std::string body;
  body.assign(text);
  osip_free(text);
  rtp_debug("******************************* Call SET_SDP ******\n");
  if (ice != nullptr && !IsICEDescEmpty(ice)) {
    const size_t sdp_length = body.size();
    // Grown to the largest permitted size first, so that the ICE writer has room behind the text;
    // the extra byte is for a terminator. data() is taken after the resize, which may move the
    // buffer.
    body.resize(sdp_length + SIG_SDP_MAX_ICE_TEXT + 1);
    int n = ICEDescToSdp(ice, body.data() + sdp_length, SIG_SDP_MAX_ICE_TEXT + 1);
    if (n <= 0) {
      rtp_error("SDP: the ICE lines exceed %d characters, no SDP attached", SIG_SDP_MAX_ICE_TEXT);
      return -1;
    }
    // Cuts the buffer back to the n characters written, so the unused zero bytes do not count
    // towards the length or go out in the body.
    body.resize(sdp_length + static_cast<size_t>(n));
  }
  if (body.size() > static_cast<size_t>(SIG_SDP_MAX_TEXT)) {
    rtp_error("SDP: %zu characters exceed %d, no SDP attached", body.size(), SIG_SDP_MAX_TEXT);
    return -1;
  }
  clear_bodies(msg);
  osip_message_set_body(msg, body.data(), body.size());
  osip_message_set_content_type(msg, "application/sdp");
  char length[16];
  snprintf(length, sizeof length, "%zu", body.size());
  osip_message_set_content_length(msg, length);
  return 0;
}

int sig_sdp_read(sdp_message_t* sdp, SigMediaDesc* md, payload_profile* prof, int offer) {
  if (sdp == nullptr || md == nullptr) return -1;
  // An |md| used before is emptied first, so no stream of an earlier description survives into
  // this one.
  clear_description(md);
  if (sig_copy_address(md->addr, sdp_message_c_addr_get(sdp, -1, 0)) != 0) {
    rtp_warning("SDP: connection address longer than %d characters", SIG_ADDRESS_MAX);
    return -1;
  }
  md->bandwidth = bandwidth_as(&sdp->b_bandwidths);
  bool known_codec = false;
  PayloadAttributes attrs;
  attrs.rtpmap.reserve(16);
  attrs.fmtp.reserve(16);
  int i = 0;
  osip_list_iterator_t it;
  // Sections beyond SIG_MEDIA_MAX_STREAMS are ignored without an error; i ends up as the number of
  // sections read.
  for (auto* media = static_cast<sdp_media_t*>(osip_list_get_first(&sdp->m_medias, &it));
       media != nullptr && i < SIG_MEDIA_MAX_STREAMS; media = static_cast<sdp_media_t*>(osip_list_get_next(&it)), ++i) {
    if (read_stream(media, &md->streams[i], prof, &known_codec, attrs) != 0) {
      rtp_warning("SDP: media connection address longer than %d characters", SIG_ADDRESS_MAX);
      // Also releases the payloads of the sections read before the failing one.
      clear_description(md);
      return -1;
    }
  }
  // Set after the loop, so a failed read never shows a partial count.
  md->nstreams = i;
  // clear_description leaves the ICE description alone, so it is reset here; otherwise an SDP
  // without ICE lines would keep that of the previous read.
  sig_media_desc_set_ice_desc(md, nullptr, false);
  // One buffer per thread: texts of a few kilobytes are not allocated and freed for every read.
  thread_local std::string text;
  ice_reader_text(sdp, text);
  size_t ufrag = text.find("a=ice-ufrag");
  // A candidate has to follow the first ufrag; with credentials alone, or candidates only ahead of
  // them, the SDP is treated as having no ICE.
  if (ufrag != std::string::npos && text.find("a=candidate", ufrag) != std::string::npos) {
    ICEDesc* ice = nullptr;
    if (ParseSdp(text.c_str(), &ice)) {
      sig_media_desc_set_ice_desc(md, ice, true);
      // Only an answer hands the peer's data to the transport at this point; for an offer it is
      // just stored in |md|.
      if (offer == 0) SetRemInfo(md->ice_transport, ice);
    }
  }
  // Long-jitter mode goes on when no payload of any section is a known audio codec, which includes
  // an SDP without media sections. The error returns above leave the mode unchanged.
  rtp_set_long_jitter_mode(known_codec ? 0 : 1);
  return 0;
}
