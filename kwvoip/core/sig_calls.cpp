// The operations the core calls on a SigOp: place, answer, refuse, update and end calls, register,
// authenticate, ping, DTMF and picture-update INFOs and the NOTIFY that accepts a REFER.
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/codecs.h"
#include "kwvoip/core/sig_address.h"
#include "kwvoip/core/sig_layer_internal.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"

using siglayer::UaLock;

// Turns the core's requests on a SigOp into SIP messages: the user agent builds a message from the
// op's identifiers, this code adds contact, SDP or body, and the message is sent under a UaLock.
// An outgoing call starts in sig_call, which stores the cid and lists the op in its layer so that
// events can find it. For an incoming call, sig_call_compute_final_media prepares sdp_answer,
// sig_notify_ringing may send it early, and sig_call_accept sends and frees it. The flag
// sdp_offering records which side made the offer and so selects the path in both the accept and
// the negotiation.
const char* const SIG_ALLOW_SHORT = "INVITE, ACK, CANCEL, OPTIONS, BYE, MESSAGE";
// Adds REFER, NOTIFY, SUBSCRIBE and INFO to the short list. The initial INVITE carries it when the
// call has no ICE description, and sig_call_update sends it in either case.
const char* const SIG_ALLOW_LONG = "INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO";
const char* const SIG_VFU_DOCUMENT =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control>  <vc_primitive>    <to_encoder>      "
    "<picture_fast_update></picture_fast_update>    </to_encoder>  </vc_primitive></media_control>";

namespace siglayer {

// Looks at the first header of that name only, and an empty value counts as absent. The returned
// text belongs to the message, so it must not be freed or used after the message is gone.
const char* HeaderValue(osip_message_t* msg, const char* name) {
  osip_header_t* h = nullptr;
  if (msg == nullptr) return nullptr;
  osip_message_header_get_byname(msg, name, 0, &h);
  if (h == nullptr || h->hvalue == nullptr || h->hvalue[0] == 0) return nullptr;
  return h->hvalue;
}

namespace {
// osip allocates the text, so it is copied into the string and given back with osip_free. It
// serves the To header as well, because osip defines both headers as the same type.
std::string FromLike(osip_from_t* f) {
  char* text = nullptr;
  if (f == nullptr || osip_from_to_str(f, &text) != 0 || text == nullptr) return "";
  std::string s = text;
  osip_free(text);
  return s;
}
}  // namespace

std::string FromText(osip_message_t* msg) { return msg != nullptr ? FromLike(msg->from) : ""; }
std::string ToText(osip_message_t* msg) { return msg != nullptr ? FromLike(msg->to) : ""; }

// The string is built from the stored length, so a body with zero bytes inside stays whole. An
// empty body counts as no body; has_body may be null when the caller does not need the difference.
std::string FirstBody(osip_message_t* msg, bool* has_body) {
  osip_body_t* body = nullptr;
  if (msg != nullptr) osip_message_get_body(msg, 0, &body);
  bool has = body != nullptr && body->body != nullptr && body->length > 0;
  if (has_body != nullptr) *has_body = has;
  return has ? std::string(body->body, body->length) : std::string();
}

void ReplaceContacts(osip_message_t* msg, const char* contact) {
  // osip_message_set_contact adds to the list, so the old entries go first; otherwise the message
  // would carry both the old contact and the new one.
  osip_list_special_free(&msg->contacts, reinterpret_cast<void (*)(void*)>(osip_contact_free));
  osip_message_set_contact(msg, contact);
}

void SetBody(osip_message_t* msg, const char* content_type, const char* body) {
  osip_message_set_body(msg, body, strlen(body));
  osip_message_set_content_type(msg, content_type);
}

// The hook is optional: a missing hook and a null result both give an empty string, which callers
// take as no address known.
std::string NatAddress(sip_signalling_layer* layer) {
  const char* a = layer->hooks.get_nat_address != nullptr ? layer->hooks.get_nat_address(layer->user_pointer) : nullptr;
  return a != nullptr ? a : "";
}

std::string StunServer(sip_signalling_layer* layer) {
  const char* a = layer->hooks.get_stun_server != nullptr ? layer->hooks.get_stun_server(layer->user_pointer) : nullptr;
  return a != nullptr ? a : "";
}

// Requires a transport and a description that is not empty, so callers may use both pointers of
// local_media without testing them again.
bool IceActive(const SigOp* op) {
  const SigMediaDesc* md = op->local_media;
  return md != nullptr && md->ice_transport != nullptr && md->ice_desc != nullptr && !IsICEDescEmpty(md->ice_desc);
}

// Compares the received parameter of the topmost Via with the host of the first Contact. It is a
// plain text comparison, so a host name does not match the address it resolves to; a missing part
// gives false.
bool ReceivedMatchesContact(osip_message_t* msg) {
  osip_via_t* via = nullptr;
  osip_contact_t* contact = nullptr;
  if (msg == nullptr) return false;
  osip_message_get_via(msg, 0, &via);
  osip_message_get_contact(msg, 0, &contact);
  if (via == nullptr || contact == nullptr || contact->url == nullptr || contact->url->host == nullptr) return false;
  osip_generic_param_t* received = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
  return received != nullptr && received->gvalue != nullptr && strcmp(received->gvalue, contact->url->host) == 0;
}

void IcePeerAddress(SigOp* op) {
  // With exactly two remote streams, index 1 is a filled slot whose port can be handed on. Any
  // other count leaves the ICE transport as it was.
  if (op->remote_media == nullptr || op->remote_media->nstreams != 2 || !IceActive(op)) return;
  SetICEPeerAddr(op->local_media->ice_transport, op->remote_media->addr, op->remote_media->streams[1].port,
                 op->local_media->streams[1].local_port);
}

void FreeCallIce(SigOp* op) {
  if (op->layer != nullptr && op->layer->hooks.call_free_ice != nullptr) op->layer->hooks.call_free_ice(op);
}

// Sends a bare status without a body on the given transaction. When no answer can be built,
// nothing is sent and the caller is not told.
void AnswerInCall(int tid, int status) {
  UaLock lock;
  osip_message_t* answer = nullptr;
  if (sipua_call_build_answer(tid, status, &answer) == 0 && answer != nullptr) sipua_call_send_answer(tid, status, answer);
}

}  // namespace siglayer

using namespace siglayer;

namespace {

// Looks at the user part of the URI alone; a display name that starts with +86 does not count.
bool user_starts_plus86(osip_from_t* f) {
  return f != nullptr && f->url != nullptr && f->url->username != nullptr && strncmp(f->url->username, "+86", 3) == 0;
}

// The To text with the header part of its URI removed (none when it does not parse).
char* strip_uri_headers(const char* to) {
  SipAddress* addr = sig_address_parse(to);
  if (addr == nullptr) return nullptr;
  if (addr->url != nullptr) osip_uri_header_freelist(&addr->url->url_headers);
  char* text = sig_address_to_string(addr);
  sig_address_free(addr);
  return text;
}

}  // namespace

int sig_is_plus86(osip_message_t* msg) {
  if (msg == nullptr) return 0;
  // One side is enough: either the caller's or the called number may carry the prefix.
  return user_starts_plus86(msg->from) || user_starts_plus86(msg->to) ? 1 : 0;
}

void sig_call_set_local_media(SigOp* op, SigMediaDesc* md) {
  // The new reference is taken before the old one is dropped. If md is already the op's
  // description and this is its last reference, the other order would free it before it is stored
  // again.
  if (md != nullptr) sig_media_desc_ref(md);
  sig_media_desc_unref(op->local_media);
  op->local_media = md;
}

// Builds the INVITE, completes it with contact, ICE addresses, Allow, SDP and transfer headers,
// and sends it. Returns 0 with the op listed in layer->calls. When the build fails the cid is
// untouched; when the send fails it holds the negative result.
int sig_call(SigOp* op, const char* from, const char* to, int* plus86_out) {
  sip_signalling_layer* layer = op->layer;
  sig_op_set_from(op, from);
  sig_op_set_to(op, to);
  // Must come before the build, which takes op->route: the route is dropped if it does not parse
  // and gets its lr parameter if that is missing.
  sig_op_normalize_route(op);
  // A destination that did not come from the application carries no header of its own.
  char* dest = op->dest_untrusted ? strip_uri_headers(to) : nullptr;
  // An untrusted destination that cannot be parsed ends the call attempt here, since using the raw
  // text would let its header part through.
  if (op->dest_untrusted && dest == nullptr) return -1;
  const char* target = dest != nullptr ? dest : to;
  UaLock lock;
  osip_message_t* invite = nullptr;
  int rc = sipua_call_build_initial_invite(&invite, target, from, op->route, "Phone call");
  free(dest);
  if (rc != 0 || invite == nullptr) return -1;
  // The user agent takes the subject argument without writing it.
  if (HeaderValue(invite, "subject") == nullptr) osip_message_set_header(invite, "Subject", "Phone call");
  // Judged on the parsed From and To of the finished message. plus86_out is written only once the
  // build has succeeded, so a caller must set its own default.
  int plus86 = sig_is_plus86(invite);
  if (plus86_out != nullptr) *plus86_out = plus86;
  if (op->contact != nullptr) {
    int tls_port = layer->hooks.get_tls_port != nullptr ? layer->hooks.get_tls_port(layer->user_pointer) : 0;
    if (tls_port > 0 && strstr(op->contact, "transport=tls") == nullptr) {
      // The parameter belongs to the URI: inside the angle brackets, not after them.
      std::string c = op->contact;
      // Both sip:a@h and <sip:a@h> become <sip:a@h;transport=tls>. The bracketed form grows by 14
      // characters, the bare one by 16.
      if (!c.empty() && c.back() == '>') c.insert(c.size() - 1, ";transport=tls");
      else c = "<" + c + ";transport=tls>";
      // Up to 497 characters in brackets still fit after the addition. A longer contact is kept
      // unchanged and goes into the INVITE without the parameter.
      if (c.size() <= 511) sig_op_set_contact(op, c.c_str());
    }
    ReplaceContacts(invite, op->contact);
  }
  SigMediaDesc* lm = op->local_media;
  if (lm != nullptr && lm->ice_desc != nullptr) {
    std::string nat = NatAddress(layer);
    // An address supplied by the application goes into the ICE description first, so that the read
    // below returns it and the SDP offer and the ICE candidates agree.
    if (!nat.empty()) SetICESrflxAddr(lm->ice_desc, nat.c_str());
    char addr[64];
    uint16_t p1 = 0, p2 = 0;
    if (GetICESrflxAddr(lm->ice_desc, addr, sizeof addr, &p1, &p2)) {
      // These fields must be filled before sig_set_sdp_offer, which writes the offer from lm: a
      // non-empty public_addr is written in place of the stream's own address and port.
      sig_copy_address(lm->streams[0].public_addr, addr);
      lm->streams[0].public_port = p1;
      lm->streams[1].port = p2;
    }
    osip_message_set_header(invite, "Allow", SIG_ALLOW_SHORT);
  } else {
    osip_message_set_header(invite, "Allow", SIG_ALLOW_LONG);
  }
  if (lm != nullptr) {
    // Tells sig_call_compute_final_media that the remote description will be the answer to our
    // offer. Without local media the INVITE goes out without SDP and the flag is 0, which leaves
    // the offer to the peer.
    op->sdp_offering = 1;
    sig_set_sdp_offer(invite, lm);
    if (lm->ice_transport != nullptr && lm->ice_desc != nullptr) SetICELocalDesc(lm->ice_transport, lm->ice_desc);
  } else {
    op->sdp_offering = 0;
  }
  if (op->replaces != nullptr) {
    osip_message_set_header(invite, "Replaces", op->replaces);
    if (op->referred_by != nullptr) osip_message_set_header(invite, "Referred-By", op->referred_by);
  }
  int cid = sipua_call_send_initial_invite(invite);
  lock.Unlock();
  op->cid = cid;
  if (cid < 0) return -1;
  // Events are matched to ops by cid through this list. The search keeps an op that places a
  // second INVITE from being listed twice.
  if (std::find(layer->calls.begin(), layer->calls.end(), op) == layer->calls.end()) layer->calls.push_back(op);
  return 0;
}

// Answers the pending INVITE with 200. Contact and ICE addresses are settled first, because the
// SDP body is written from them; a failed build returns -1 and leaves sdp_answer in place for
// another attempt.
int sig_call_accept(SigOp* op) {
  sip_signalling_layer* layer = op->layer;
  UaLock lock;
  osip_message_t* answer = nullptr;
  if (sipua_call_build_answer(op->tid, 200, &answer) != 0 || answer == nullptr) return -1;
  if (op->contact != nullptr) ReplaceContacts(answer, op->contact);
  if (layer->hooks.set_plus86 != nullptr) layer->hooks.set_plus86(op, sig_is_plus86(answer));
  bool ice = IceActive(op);
  SigMediaDesc* lm = op->local_media;
  // Reads the Contact as it stands after the replacement above, so the host compared is the one
  // this answer announces.
  if (ice && ReceivedMatchesContact(answer)) SetICECallee(lm->ice_transport, 1);
  // Rewrites the prepared answer only when the peer made the offer and ICE is in use. If we offer
  // in the 200 there is no sdp_answer to adjust.
  if (!op->sdp_offering && op->sdp_answer != nullptr && ice) {
    std::string nat = NatAddress(layer);
    if (!nat.empty()) SetICESrflxAddr(lm->ice_desc, nat.c_str());
    if (op->remote_media != nullptr) StartICE(lm->ice_transport, op->remote_media->ice_desc);
    char addr[64];
    uint16_t p1 = 0, p2 = 0;
    if (GetICESrflxAddr(lm->ice_desc, addr, sizeof addr, &p1, &p2)) {
      // The session c= line carries the server-reflexive address. Adding a connection at session
      // level replaces the old record without freeing it and leaves its network type empty, after
      // which the answer cannot be written (the 200 went out without SDP): the line is rewritten
      // in place, or added whole.
      sdp_connection_t* c = op->sdp_answer->c_connection;
      if (c != nullptr) {
        osip_free(c->c_nettype);
        osip_free(c->c_addrtype);
        osip_free(c->c_addr);
        c->c_nettype = osip_strdup("IN");
        c->c_addrtype = osip_strdup("IP4");
        c->c_addr = osip_strdup(addr);
      } else {
        sdp_message_c_connection_add(op->sdp_answer, -1, osip_strdup("IN"), osip_strdup("IP4"), osip_strdup(addr),
                                     nullptr, nullptr);
      }
      char port[16];
      snprintf(port, sizeof port, "%u", p1);
      // osip keeps SDP ports as text and takes ownership of the copy. The first media section gets
      // p1, and p2 is used only if the answer has a second section.
      sdp_message_m_port_set(op->sdp_answer, 0, osip_strdup(port));
      if (sdp_message_m_media_get(op->sdp_answer, 1) != nullptr) {
        snprintf(port, sizeof port, "%u", p2);
        sdp_message_m_port_set(op->sdp_answer, 1, osip_strdup(port));
      }
    }
  }
  if (lm != nullptr) {
    // The INVITE brought no offer to answer, so the 200 carries ours and the peer's answer follows
    // later.
    if (op->sdp_offering) {
      sig_set_sdp_offer(answer, lm);
    } else if (op->sdp_answer != nullptr) {
      sig_set_sdp_body(answer, op->sdp_answer, lm->ice_desc);
      if (lm->ice_transport != nullptr && lm->ice_desc != nullptr) SetICELocalDesc(lm->ice_transport, lm->ice_desc);
      sdp_message_free(op->sdp_answer);
      // Cleared along with the free, because sig_op_release and sig_call_compute_final_media would
      // otherwise free the same SDP again.
      op->sdp_answer = nullptr;
    }
  }
  sipua_call_send_answer(op->tid, 200, answer);
  lock.Unlock();
  // Runs after the 200 has been handed over, and does nothing unless ICE is active and the peer
  // described exactly two streams.
  IcePeerAddress(op);
  return 0;
}

// Reports ringing to the caller. With early media and a prepared answer, 180 and 183 both carry
// the same SDP; otherwise one 180 goes out without a body. The prepared answer stays with the op
// for the final 200.
int sig_notify_ringing(SigOp* op, int early_media) {
  {
    UaLock lock;
    if (early_media && op->sdp_answer != nullptr) {
      ICEDesc* ice = op->local_media != nullptr ? op->local_media->ice_desc : nullptr;
      for (int status : {180, 183}) {
        osip_message_t* answer = nullptr;
        // The two statuses are independent: if one cannot be built, the other is still tried.
        if (sipua_call_build_answer(op->tid, status, &answer) != 0 || answer == nullptr) continue;
        sig_set_sdp_body(answer, op->sdp_answer, ice);
        sipua_call_send_answer(op->tid, status, answer);
      }
    } else {
      osip_message_t* answer = nullptr;
      if (sipua_call_build_answer(op->tid, 180, &answer) == 0 && answer != nullptr)
        sipua_call_send_answer(op->tid, 180, answer);
    }
  }
  if (IceActive(op) && op->remote_media != nullptr) {
    // The peer's ICE description is passed on already while ringing, whether or not early media
    // was sent.
    SetRemInfo(op->local_media->ice_transport, op->remote_media->ice_desc);
    FinishRemInfo(op->local_media->ice_transport);
  }
  return 0;
}

int sig_call_decline(SigOp* op, SigReason reason, const char* redirect) {
  // A pending re-INVITE that the core cannot take is refused alone; the dialog stays as it was.
  if (op->reinvite && op->did > 0 && reason == SigReasonMedia) {
    // Cleared so that a later decline on this op takes the ordinary path below instead of
    // answering the same re-INVITE again.
    op->reinvite = 0;
    AnswerInCall(op->tid, 488);
    return 0;
  }
  int status = 0;
  switch (reason) {
    case SigReasonBusy: status = 486; break;
    case SigReasonTemporarilyUnavailable: status = 480; break;
    case SigReasonDoNotDisturb: status = 600; break;
    case SigReasonMedia: status = 415; break;
    case SigReasonRedirect:
      // A target containing sip: gives 302, another one such as a tel: number gives 380. Without a
      // target the status stays 0 and the call is ended instead.
      if (redirect != nullptr) status = strstr(redirect, "sip:") != nullptr ? 302 : 380;
      break;
    default: break;
  }
  // Reasons without a status of their own, such as SigReasonDeclined or SigReasonNotFound, leave
  // the choice of the refusal to the user agent.
  if (status == 0) return sig_call_terminate(op);
  UaLock lock;
  osip_message_t* answer = nullptr;
  if (sipua_call_build_answer(op->tid, status, &answer) == 0 && answer != nullptr) {
    // Only reached with a redirect that is not null, because 302 and 380 are chosen only then.
    if (status == 302 || status == 380) osip_message_set_contact(answer, redirect);
    sipua_call_send_answer(op->tid, status, answer);
  }
  return 0;
}

int sig_call_terminate(SigOp* op) {
  {
    UaLock lock;
    // The last credentials are lent to the user agent for this one request, in case it has to be
    // authenticated, and taken back under the same lock.
    if (op->auth_info != nullptr) sig_push_auth_info(op->auth_info);
    sipua_call_terminate(op->cid, op->did);
    sipua_auth_info_clear();
  }
  // The ICE transport is released whatever the user agent returned, so the call's media resources
  // do not depend on the peer being reachable.
  if (op->local_media != nullptr && op->local_media->ice_transport != nullptr) FreeCallIce(op);
  return 0;
}

// Sends a re-INVITE inside the dialog named by did. Without local media it carries no SDP, and
// sdp_offering goes to 0 as in sig_call. Returns -1 if it cannot be built, otherwise the result of
// the send.
int sig_call_update(SigOp* op) {
  UaLock lock;
  osip_message_t* invite = nullptr;
  if (sipua_call_build_request(op->did, "INVITE", &invite) != 0 || invite == nullptr) return -1;
  osip_message_set_header(invite, "Subject", "Phone call parameters updated");
  osip_message_set_header(invite, "Allow", SIG_ALLOW_LONG);
  if (op->local_media != nullptr) {
    op->sdp_offering = 1;
    sig_set_sdp_offer(invite, op->local_media);
  } else {
    op->sdp_offering = 0;
  }
  return sipua_call_send_request(op->did, invite);
}

int sig_call_compute_final_media(SigOp* op) {
  sig_media_desc_unref(op->final_media);
  // A fresh description replaces the old one even when a side is missing and -1 is returned, so
  // final_media is then present but has no streams.
  op->final_media = sig_media_desc_new();
  SigMediaDesc* fm = op->final_media;
  if (op->local_media == nullptr || op->remote_media == nullptr) return -1;
  if (op->sdp_offering) {
    tovo_voip_offer_answer_outgoing(op->local_media, op->remote_media, fm);
    return 0;
  }
  tovo_voip_offer_answer_incoming(op->local_media, op->remote_media, fm, op->layer->one_codec_answer != 0);
  // Shared with the local description, which stays the owner; passing true would free it twice.
  sig_media_desc_set_ice_desc(fm, op->local_media->ice_desc, false);
  if (op->sdp_answer != nullptr) sdp_message_free(op->sdp_answer);
  // The SDP must be made now, while fm still holds our own side. The lines below overwrite address
  // and ports with the peer's, turning fm into the description of where to send.
  op->sdp_answer = sig_sdp_from_media_desc(fm);
  const SigMediaDesc* rm = op->remote_media;
  memcpy(fm->addr, rm->addr, sizeof fm->addr);
  fm->bandwidth = rm->bandwidth;
  for (int i = 0; i < fm->nstreams && i < rm->nstreams; ++i) {
    SigStreamDesc& s = fm->streams[i];
    // A refused stream keeps port 0. If video was refused and the peer offered port 5004, copying
    // that port would make the stream look accepted.
    if (s.port <= 0) continue;
    const SigStreamDesc& r = rm->streams[i];
    memcpy(s.addr, r.addr, sizeof s.addr);
    s.ptime = r.ptime;
    s.bandwidth = r.bandwidth;
    s.port = r.port;
  }
  return 0;
}

SigMediaDesc* sig_call_get_final_media(SigOp* op) {
  // Computed on first use only. A result already present is returned as it is, so after a change
  // of either side sig_call_compute_final_media must be called again. The op keeps its reference;
  // none is added for the caller.
  if (op->local_media != nullptr && op->remote_media != nullptr && op->final_media == nullptr)
    sig_call_compute_final_media(op);
  return op->final_media;
}

void sig_call_copy_transfer_info(SigOp* dest, const SigOp* src) {
  // Only texts that src has are copied, each as a new string owned by dest; where src has none,
  // dest keeps what it had.
  if (src->replaces != nullptr) {
    free(dest->replaces);
    dest->replaces = strdup(src->replaces);
  }
  if (src->referred_by != nullptr) {
    free(dest->referred_by);
    dest->referred_by = strdup(src->referred_by);
  }
}

SigOp* sig_call_get_replaces(SigOp* op) {
  if (op->replaces == nullptr) return nullptr;
  int cid;
  {
    UaLock lock;
    // The user agent resolves the Replaces text to a cid, and the list then gives the op for it.
    // The lock is needed for the lookup alone; the op itself is never returned as its own target.
    cid = sipua_call_find_by_replaces(op->replaces);
  }
  if (cid <= 0) return nullptr;
  for (SigOp* c : op->layer->calls) {
    if (c->cid == cid && c != op) return c;
  }
  return nullptr;
}

int sig_ping(SigOp* op, const char* from, const char* to) {
  sig_op_set_from(op, from);
  sig_op_set_to(op, to);
  UaLock lock;
  osip_message_t* options = nullptr;
  if (sipua_options_build(&options, to, from, op->route) != 0 || options == nullptr) return -1;
  // Listed before the send: the reply to an OPTIONS is matched by Call-ID among the layer's other
  // ops, and would find nothing if it came first.
  sig_add_other_op(op->layer, op, options);
  return sipua_options_send(options);
}

int sig_refer_accept(SigOp* op) {
  // While the layer is inside its refer slot the op is only noted in refer_notify_op, and no
  // NOTIFY is sent from here.
  if (op->layer != nullptr && op->layer->in_refer_slot) {
    op->layer->refer_notify_op = op;
    return 0;
  }
  UaLock lock;
  osip_message_t* notify = nullptr;
  int rc = sipua_call_build_notify(op->did, 2, &notify);
  if (rc != 0 || notify == nullptr) return rc;
  osip_message_set_header(notify, "Event", "refer");
  // The body is a SIP status line, the form in which a NOTIFY for a REFER reports progress; 100
  // means that the transfer has been taken on and is not finished.
  SetBody(notify, "message/sipfrag", "SIP/2.0 100 Trying");
  sipua_call_send_request(op->did, notify);
  return rc;
}

int sig_send_dtmf(SigOp* op, char digit) {
  UaLock lock;
  osip_message_t* info = nullptr;
  if (sipua_call_build_info(op->did, &info) != 0 || info == nullptr) return 0;
  char body[64];
  // The digit 5 gives Signal=5 and Duration=250 on two lines, 24 characters in all, well inside
  // the buffer.
  snprintf(body, sizeof body, "Signal=%c\r\nDuration=250\r\n", digit);
  SetBody(info, "application/dtmf-relay", body);
  sipua_call_send_request(op->did, info);
  return 0;
}

int sig_send_vfu_request(SigOp* op) {
  UaLock lock;
  osip_message_t* info = nullptr;
  // As with DTMF, an INFO that cannot be built is dropped and still returns 0, so the result does
  // not tell whether a request went out.
  if (sipua_call_build_info(op->did, &info) != 0 || info == nullptr) return 0;
  SetBody(info, "application/media_control+xml", SIG_VFU_DOCUMENT);
  sipua_call_send_request(op->did, info);
  return 0;
}

int sig_register(SigOp* op, const char* proxy, const char* from, int expires) {
  sig_op_set_route(op, proxy);
  sip_signalling_layer* layer = op->layer;
  UaLock lock;
  osip_message_t* reg = nullptr;
  // A first registration needs all parameters and receives its rid here. With a rid present only a
  // refresh is sent: from is then unused, and proxy only updates the stored route.
  if (op->rid <= 0) {
    int rid = sipua_register_build_initial(from, proxy, op->contact, expires, &reg);
    if (rid <= 0 || reg == nullptr) return -1;
    op->rid = rid;
    // Listed before the send so that the answer finds the op by its rid; the search keeps it from
    // being listed twice.
    if (std::find(layer->registrations.begin(), layer->registrations.end(), op) == layer->registrations.end())
      layer->registrations.push_back(op);
  } else if (sipua_register_build_refresh(op->rid, expires, &reg) != 0 || reg == nullptr) {
    return -1;
  }
  int rc = sipua_register_send(op->rid, reg);
  op->expires = expires;
  return rc < 0 ? -1 : 0;
}

int sig_unregister(SigOp* op) {
  UaLock lock;
  osip_message_t* reg = nullptr;
  // A refresh with an expiry of 0 removes the binding at the registrar. The rid is kept, so a
  // later sig_register on this op goes through the refresh path. An op never registered returns 0
  // at once.
  if (op->rid <= 0 || sipua_register_build_refresh(op->rid, 0, &reg) != 0 || reg == nullptr) return 0;
  sipua_register_send(op->rid, reg);
  op->expires = 0;
  return 0;
}

void sig_push_auth_info(const SigAuthInfo* ai) {
  if (ai == nullptr) return;
  // An absent or empty user id falls back to the username, as SigAuthInfo promises.
  const char* userid = ai->userid != nullptr && ai->userid[0] != 0 ? ai->userid : ai->username;
  sipua_auth_info_add(ai->username, userid, ai->password, nullptr, ai->realm);
}

void sig_clear_ua_credentials() { sipua_auth_info_clear(); }

// Resumes a request that was waiting for credentials. They are given to the user agent only while
// it acts on the stored event; then the event is freed and the op leaves the pending list. Without
// a waiting event nothing happens, and the credentials are not stored.
void sig_authenticate(SigOp* op, const SigAuthInfo* ai) {
  if (op->pending_auth == nullptr) return;
  {
    UaLock lock;
    sig_push_auth_info(ai);
    sipua_default_action(op->pending_auth);
    sipua_auth_info_clear();
  }
  sipua_event_free(op->pending_auth);
  op->pending_auth = nullptr;
  auto& pending = op->layer->pending_auths;
  pending.erase(std::remove(pending.begin(), pending.end(), op), pending.end());
  sig_auth_info_free(op->auth_info);
  // Kept as the op's own copy, because sig_call_terminate offers these credentials again when the
  // call ends.
  op->auth_info = sig_auth_info_clone(ai);
}

void sig_op_auth_failed(SigOp* op) {
  SigCallbacks& cb = op->layer->callbacks;
  // A registration is reported first, a call only if there is no rid; an op with neither
  // identifier reports nothing.
  if (op->rid > 0) cb.on_register_failed(op, SigErrorFailure, SigReasonForbidden, "Authentication failure");
  else if (op->cid > 0) cb.on_call_failed(op, SigErrorFailure, SigReasonForbidden, "Authentication failure", 0);
}
