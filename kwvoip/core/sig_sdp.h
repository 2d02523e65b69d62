// The SDP that the system writes for its offers and answers (with the ICE lines appended) and
// what it reads from the peer's SDP, on libosip2's SDP record. Runs on the core's thread.
#pragma once

#include <cstddef>

#include "kwvoip/core/sig_data.h"

struct osip_message;
typedef struct osip_message osip_message_t;
typedef struct sdp_message sdp_message_t;
class ICEDesc;

// Limits of the text on the wire: the whole body with its ICE lines, the ICE lines alone, one
// rtpmap or fmtp value.
constexpr int SIG_SDP_MAX_TEXT = 8091;
constexpr int SIG_SDP_MAX_ICE_TEXT = 4097;
constexpr int SIG_SDP_MAX_ATTR_VALUE = 255;

// The peer's SDP text of |len| bytes parsed into a new record (free with sdp_message_free), or
// none. libosip2's parser can step a few bytes past the end of a text cut inside a line; the copy
// it parses is padded with zero bytes so that such a step stays inside the buffer.
sdp_message_t* sig_sdp_parse(const char* text, size_t len);
// A new SDP record (free with sdp_message_free): the session lines, then one media section per
// stream in order.
sdp_message_t* sig_sdp_from_media_desc(const SigMediaDesc* md);
// Attaches the description's SDP (the session c= carries the server-reflexive address when the
// ICE description has one) with its ICE lines. 0, or -1 when nothing was attached.
int sig_set_sdp_offer(osip_message_t* msg, const SigMediaDesc* md);
// Serialises |sdp|, appends the ICE lines of |ice| (none or empty: no lines) and sets the text as
// the body with Content-Type "application/sdp". A text past SIG_SDP_MAX_TEXT characters or ICE
// lines past SIG_SDP_MAX_ICE_TEXT are never cut: nothing is set, an error is logged and -1
// returned.
int sig_set_sdp_body(osip_message_t* msg, sdp_message_t* sdp, ICEDesc* ice);
// Fills |md| from the peer's SDP (at most 4 media sections). |offer| is 1 for an offer or an
// early or refreshing description, 0 for the answer to our offer (then the ICE transport of
// |md| gets the peer's ICE description). Sets the RTP stack's long-jitter mode. 0, or -1 when an
// address is longer than 63 characters (|md| is then left without streams).
int sig_sdp_read(sdp_message_t* sdp, SigMediaDesc* md, payload_profile* prof, int offer);
// The profile's description at |number|; none outside 0..127.
payload_desc* sig_profile_get_payload(const payload_profile* prof, int number);
