// Media descriptions, payload numbers, credentials and transport texts of the signalling layer.
#include "kwvoip/core/sig_data.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_port.h"

namespace {

// Creates, compares, shares and frees media descriptions, and holds the helpers for address
// fields, payload numbers, credentials, transport names and blank ops. A description starts with
// one reference; each holder adds one with ref and gives it back with unref, and the last unref
// frees the payload lists, an owned ICE description and the record. Readers walk the fixed stream
// array up to the smaller of the stream count and the array size.
void free_payload(void* data) { payload_desc_free(static_cast<payload_desc*>(data)); }

// Two null texts count as equal and a null never equals a text, so an absent MIME type differs
// from an empty one.
bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Compares by position, so the same codecs in another order make the lists differ. The payload
// number kept in user_data is not compared.
bool payload_lists_equal(const MSList* a, const MSList* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    auto* p1 = static_cast<const payload_desc*>(a->data);
    auto* p2 = static_cast<const payload_desc*>(b->data);
    if (p1->type != p2->type || !same_text(p1->mime_type, p2->mime_type) ||
        p1->clock_rate != p2->clock_rate || p1->channels != p2->channels)
      return false;
  }
  // One list may be a prefix of the other; only when both walks ended together are the lists
  // equal.
  return a == nullptr && b == nullptr;
}

bool streams_equal(const SigStreamDesc& a, const SigStreamDesc& b) {
  return a.proto == b.proto && a.type == b.type && strcmp(a.addr, b.addr) == 0 && a.port == b.port &&
         a.bandwidth == b.bandwidth && a.ptime == b.ptime && a.dir == b.dir &&
         payload_lists_equal(a.payloads, b.payloads);
}

char* dup_text(const char* s) { return s == nullptr ? nullptr : strdup(s); }

}  // namespace

SigMediaDesc* sig_media_desc_new() {
  // Value-initialised by new rather than calloc: glibc's calloc passes by its per-thread cache,
  // which a record freed a moment ago would otherwise serve at once.
  auto* md = new SigMediaDesc();
  // This first reference belongs to the caller, who gives it back with sig_media_desc_unref.
  md->refcount = 1;
  return md;
}

void sig_media_desc_ref(SigMediaDesc* md) {
  if (md != nullptr) md->refcount++;
}

// The memset also drops the list pointer just freed, so the record can be filled again or cleared
// twice.
void sig_stream_desc_clear(SigStreamDesc* sd) {
  ms_list_for_each(sd->payloads, free_payload);
  ms_list_free(sd->payloads);
  memset(sd, 0, sizeof *sd);
}

void sig_media_desc_unref(SigMediaDesc* md) {
  if (md == nullptr) return;
  // With two holders the count goes from 2 to 1 and nothing is freed; the second call brings it to
  // 0.
  if (--md->refcount > 0) return;
  // Only the payload lists: the record itself goes, so its fields need no clearing.
  for (SigStreamDesc& sd : md->streams) {
    ms_list_for_each(sd.payloads, free_payload);
    ms_list_free(sd.payloads);
  }
  if (md->ice_desc_owned) DeleteICEDesc(md->ice_desc);
  delete md;
}

void sig_media_desc_set_ice_desc(SigMediaDesc* md, ICEDesc* desc, bool owned) {
  // Passing the description already held deletes nothing, which lets a caller change only the
  // ownership flag.
  if (md->ice_desc_owned && md->ice_desc != desc) DeleteICEDesc(md->ice_desc);
  md->ice_desc = desc;
  // Null is never marked as owned, so the last unref has nothing to delete.
  md->ice_desc_owned = desc != nullptr && owned;
}

// The result points into the description itself and is valid only while that description lives.
SigStreamDesc* sig_media_desc_find_stream(SigMediaDesc* md, int proto, int type) {
  for (int i = 0; i < md->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    if (md->streams[i].proto == proto && md->streams[i].type == type) return &md->streams[i];
  }
  return nullptr;
}

bool sig_media_desc_is_empty(const SigMediaDesc* md) {
  for (int i = 0; i < md->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    if (md->streams[i].port != 0) return false;
  }
  return true;
}

// Inactive streams are passed over, but a stream of another active direction settles the answer as
// false. One stream in the asked direction plus one inactive gives true; no streams at all gives
// false.
bool sig_media_desc_has_dir(const SigMediaDesc* md, int dir) {
  bool found = false;
  for (int i = 0; i < md->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    int d = md->streams[i].dir;
    if (d == dir) {
      found = true;
    } else if (d != SigDirectionInactive) {
      return false;
    }
  }
  return found;
}

// The ICE description, its ownership and the reference count play no part in equality.
bool sig_media_desc_equal(const SigMediaDesc* a, const SigMediaDesc* b) {
  if (strcmp(a->addr, b->addr) != 0 || a->nstreams != b->nstreams || a->bandwidth != b->bandwidth)
    return false;
  for (int i = 0; i < a->nstreams && i < SIG_MEDIA_MAX_STREAMS; ++i) {
    if (!streams_equal(a->streams[i], b->streams[i])) return false;
  }
  return true;
}

// A text that is too long is refused with -1 and leaves the field empty rather than cut. Null also
// empties the field but counts as success.
int sig_copy_address(char (&field)[SIG_ADDRESS_MAX + 1], const char* text) {
  field[0] = '\0';
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(SIG_ADDRESS_MAX)) return -1;
  memcpy(field, text, n + 1);
  return 0;
}

// The number is stored in the pointer-sized user_data field itself, so it is not an address to
// follow or free.
int sig_payload_number(const payload_desc* pt) { return static_cast<int>(pt->user_data); }

void sig_payload_set_number(payload_desc* pt, int number) { pt->user_data = static_cast<uintptr_t>(number); }

SigAuthInfo* sig_auth_info_new(const char* username, const char* userid, const char* password,
                               const char* realm) {
  auto* ai = static_cast<SigAuthInfo*>(calloc(1, sizeof(SigAuthInfo)));
  ai->username = dup_text(username);
  ai->userid = dup_text(userid);
  ai->password = dup_text(password);
  ai->realm = dup_text(realm);
  return ai;
}

SigAuthInfo* sig_auth_info_clone(const SigAuthInfo* ai) {
  if (ai == nullptr) return nullptr;
  return sig_auth_info_new(ai->username, ai->userid, ai->password, ai->realm);
}

void sig_auth_info_free(SigAuthInfo* ai) {
  if (ai == nullptr) return;
  free(ai->username);
  free(ai->userid);
  // The volatile pointer keeps the compiler from dropping writes to memory that is about to be
  // freed.
  if (ai->password != nullptr) {
    // Credentials do not linger in freed memory.
    volatile char* p = ai->password;
    while (*p != '\0') *p++ = '\0';
  }
  free(ai->password);
  free(ai->realm);
  free(ai);
}

// An unknown transport gives null here, whereas sig_transport_from_string turns unknown or absent
// text into UDP.
const char* sig_transport_to_string(int transport) {
  switch (transport) {
    case SigTransportUDP: return "udp";
    case SigTransportTCP: return "tcp";
    case SigTransportTLS: return "tls";
    case SigTransportDTLS: return "dtls";
    default: return nullptr;
  }
}

int sig_transport_from_string(const char* text) {
  if (text == nullptr) return SigTransportUDP;
  if (strcasecmp(text, "tcp") == 0) return SigTransportTCP;
  if (strcasecmp(text, "tls") == 0) return SigTransportTLS;
  if (strcasecmp(text, "dtls") == 0) return SigTransportDTLS;
  return SigTransportUDP;
}

// ---- Operations ----

SigOp* sig_op_new(sip_signalling_layer* layer) {
  auto* op = static_cast<SigOp*>(calloc(1, sizeof(SigOp)));
  op->layer = layer;
  // Minus one marks an id as not assigned yet; the zero left by calloc would not match tests such
  // as the one in sig_notify_presence.
  op->cid = op->did = op->tid = op->rid = op->sid = op->nid = -1;
  op->sdp_offering = 1;
  return op;
}
