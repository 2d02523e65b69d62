// Presence in the signalling layer: documents, the keyword reader, the SUBSCRIBE/NOTIFY/PUBLISH
// operations and the handlers behind the event pump's presence rows.
#include "kwvoip/core/sig_presence.h"

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_port.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/sig_layer_internal.h"
#include "kwvoip/sipua/sipua.h"

using siglayer::FirstBody;
using siglayer::FromText;
using siglayer::HeaderValue;
using siglayer::ReplaceContacts;
using siglayer::ToText;
using siglayer::UaLock;

// Builds presence documents in three XML dialects, reads a status back from received ones by
// keyword, and carries out the SUBSCRIBE, NOTIFY and PUBLISH operations. Outgoing subscriptions
// are found by sid, incoming ones by nid or by Call-ID, through lists held in the layer. The
// handlers update ids and lists first and then tell the core through the layer's callbacks,
// outside the user agent's lock. The dialect is shared by the whole process: a received NOTIFY can
// change it, and documents built afterwards follow.
const char* const SIG_MS_PRESENCE_URI = "http://schemas.microsoft.com/2002/09/sip/presence";

namespace {

std::atomic<int> g_dialect{SigDialectPidf};

// This is part of the public identifier that xpidf() writes, and sig_presence_dialect_from_body
// searches for it; the two texts have to change together.
const char* const kXpidfDtd = "//IETF//DTD RFCxxxx XPIDF 1.0//EN";

// Words of one status in each dialect.
struct StatusWords {
  const char* activity;  // PIDF activity, none for open without activity and for closed
  bool open;             // PIDF basic
  const char* xstatus;
  const char* xsub;
  const char* msstatus;
  const char* mssub;
};

// Several numbers share their words, so a status does not always survive a round trip: 7 is
// written as busy and read back as 2, and 8 is read back as 4. Zero and unknown numbers fall to
// the closed row.
StatusWords words_of(int status) {
  switch (status) {
    case 1: return {nullptr, true, "open", "online", "open", "online"};
    case 2:
    case 7: return {"busy", true, "inuse", "busy", "inuse", "busy"};
    case 3: return {"in-transit", true, "open", "berightback", "inactive", "berightback"};
    case 4:
    case 8: return {"away", true, "open", "away", "inactive", "idle"};
    case 5: return {"on-the-phone", true, "inuse", "onthephone", "inuse", "onthephone"};
    case 6: return {"meal", true, "open", "outtolunch", "inactive", "outtolunch"};
    default: return {nullptr, false, "closed", "away", "closed", "offline"};
  }
}

// Covers what the documents need for a double-quoted attribute and for element text; the
// greater-than sign may stay as it is. Each source character is looked at once, so the ampersand
// of an inserted entity is not escaped again.
std::string escape_entity(const char* entity) {
  std::string out;
  for (const char* p = entity != nullptr ? entity : ""; *p != 0; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// The entity must arrive already escaped, because it goes unchanged into both an attribute and the
// contact element.
std::string pidf(int status, const std::string& e) {
  StatusWords w = words_of(status);
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  d += "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\" "
       "xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"" + e + "\">\n";
  d += status == 6 ? "<tuple id=\"7777\">\n" : "<tuple id=\"sg89ae\">\n";
  d += w.open ? "<status><basic>open</basic></status>\n" : "<status><basic>closed</basic></status>\n";
  d += "<contact priority=\"0.8\">" + e + "</contact>\n";
  d += "</tuple>\n";
  // Plain open and closed have no activity, so their documents carry no person element and only
  // the basic value tells them apart.
  if (w.activity != nullptr) {
    d += status == 6 ? "<dm:person id=\"78787878\">\n" : "<dm:person id=\"sg89aep\">\n";
    d += std::string("<rpid:activities><rpid:") + w.activity + "/></rpid:activities>\n";
    if (status == 6) d += "<rpid:note>Out to lunch</rpid:note> \n";
    d += "</dm:person>\n";
  }
  d += "</presence>";
  if (!w.open) d += "\n";
  return d;
}

std::string xpidf(int status, const std::string& e, bool microsoft) {
  StatusWords w = words_of(status);
  std::string d = "<?xml version=\"1.0\"?>\n";
  if (microsoft)
    d += std::string("<!DOCTYPE presence SYSTEM \"") + SIG_MS_PRESENCE_URI + "\">\n";
  else
    d += "<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n";
  d += "<presence>\n";
  d += "<presentity uri=\"" + e + ";method=SUBSCRIBE\" />\n";
  d += "<atom id=\"1000\">\n";
  d += microsoft ? "<address uri=\"" + e + "\">\n" : "<address uri=\"" + e + "\" priority=\"0.800000\">\n";
  d += std::string("<status status=\"") + (microsoft ? w.msstatus : w.xstatus) + "\" />\n";
  d += std::string("<msnsubstatus substatus=\"") + (microsoft ? w.mssub : w.xsub) + "\" />\n";
  d += "</address>\n</atom>\n</presence>";
  return d;
}

bool contains(std::string_view body, std::string_view word) { return body.find(word) != std::string_view::npos; }

// Both XPIDF dialects share one content type; the receiver can tell them apart only by the
// document type line.
const char* content_type_of(int dialect) {
  return dialect == SigDialectPidf ? "application/pidf+xml" : "application/xpidf+xml";
}

// An op that is not on the list leaves it unchanged, so removing twice does no harm.
void remove_from(std::vector<SigOp*>& list, SigOp* op) { list.erase(std::remove(list.begin(), list.end(), op), list.end()); }

// Call-ID text split in number and host (host empty when absent).
void split_call_id(std::string_view id, std::string_view* number, std::string_view* host) {
  // Without an at sign the whole text becomes the number: "abc@host" gives "abc" and "host", "abc"
  // gives "abc" and an empty host. Both views point into the caller's text, which must outlive
  // them.
  size_t at = id.find('@');
  *number = id.substr(0, at);
  *host = at == std::string_view::npos ? std::string_view() : id.substr(at + 1);
}

// A missing or unprintable Call-ID gives an empty text, which the callers treat as no id. The
// parser's buffer is copied so that it can be freed here.
std::string call_id_text(osip_message_t* msg) {
  char* cid = nullptr;
  if (msg == nullptr || msg->call_id == nullptr || osip_call_id_to_str(msg->call_id, &cid) != 0 || cid == nullptr)
    return "";
  std::string s = cid;
  osip_free(cid);
  return s;
}

// Answers the SUBSCRIBE of transaction |tid|; |contact| (optional) replaces the answer's Contact.
int answer_subscribe(int tid, int status, const char* contact) {
  // Building and sending happen under one hold of the lock, so no other thread gets in between
  // while the answer is pending.
  UaLock lock;
  osip_message_t* answer = nullptr;
  if (sipua_insubscription_build_answer(tid, status, &answer) != 0 || answer == nullptr) return -1;
  if (contact != nullptr && contact[0] != 0) ReplaceContacts(answer, contact);
  return sipua_insubscription_send_answer(tid, status, answer) == 0 ? 0 : -1;
}

int send_notify(SigOp* op, int state, int status) {
  UaLock lock;
  osip_message_t* notify = nullptr;
  if (sipua_insubscription_build_notify(op->did, state, 0, &notify) != 0 || notify == nullptr) return -1;
  // The To of an incoming subscription is the local address the peer subscribed to, so it stands
  // in when no contact is known.
  const char* contact = op->contact != nullptr ? op->contact : op->to;
  if (contact != nullptr) ReplaceContacts(notify, contact);
  // The body step reads its entity from the From header of the NOTIFY just built, so it has to
  // follow the build.
  sig_add_presence_body(notify, status);
  return sipua_insubscription_send_request(op->did, notify) == 0 ? 0 : -1;
}

}  // namespace

int sig_presence_get_dialect() { return g_dialect.load(); }
void sig_presence_set_dialect(int dialect) { g_dialect.store(dialect); }

// The result is always terminated, and a document that does not fit is cut: a buffer of 10 bytes
// takes at most 9 characters plus the zero.
void sig_make_presence_body(int status, const char* entity, char* buf, size_t size, int dialect) {
  if (buf == nullptr || size == 0) return;
  std::string e = escape_entity(entity);
  std::string doc = dialect == SigDialectXpidf     ? xpidf(status, e, false)
                    : dialect == SigDialectMsXpidf ? xpidf(status, e, true)
                                                   : pidf(status, e);
  size_t n = std::min(doc.size(), size - 1);
  memcpy(buf, doc.data(), n);
  buf[n] = 0;
}

void sig_add_presence_body(osip_message_t* request, int status) {
  char* entity = nullptr;
  // Only the URI of the From header becomes the entity, without display name or tag. The text is
  // allocated by the parser and must go back through osip_free.
  if (request->from != nullptr && request->from->url != nullptr) osip_uri_to_str(request->from->url, &entity);
  char buf[SIG_NOTIFY_BODY_SIZE];
  int dialect = sig_presence_get_dialect();
  sig_make_presence_body(status, entity != nullptr ? entity : "", buf, sizeof buf, dialect);
  if (entity != nullptr) osip_free(entity);
  siglayer::SetBody(request, content_type_of(dialect), buf);
}

// The order of the tests decides the result, since one document can hold several of the words. The
// PIDF text for status 5 contains both "open" and "on-the-phone"; the activity words are tried
// before "open", so it is read as 5 and not as 1. The search is case-sensitive, and a body with
// none of the words counts as 0.
int sig_presence_status_from_body(const char* body, size_t len) {
  if (body == nullptr) return 0;
  std::string_view b(body, len);
  if (contains(b, "pending")) return 0;
  if (contains(b, "busy")) return 2;
  if (contains(b, "berightback") || contains(b, "in-transit")) return 3;
  if (contains(b, "away")) return 4;
  if (contains(b, "idle")) return 4;
  if (contains(b, "onthephone") || contains(b, "on-the-phone")) return 5;
  if (contains(b, "outtolunch") || contains(b, "meal")) return 6;
  if (contains(b, "closed")) return 0;
  if (contains(b, "online") || contains(b, "open")) return 1;
  return 0;
}

// A body with neither mark, plain PIDF included, leaves the current dialect as it is.
int sig_presence_dialect_from_body(const char* body, size_t len, int current) {
  if (body == nullptr) return current;
  std::string_view b(body, len);
  if (contains(b, kXpidfDtd)) return SigDialectXpidf;
  if (contains(b, SIG_MS_PRESENCE_URI)) return SigDialectMsXpidf;
  return current;
}

// ---- Lists ----

SigOp* sig_find_out_subscription(sip_signalling_layer* layer, int sid) {
  for (SigOp* op : layer->out_subscriptions)
    if (op->sid == sid) return op;
  return nullptr;
}

SigOp* sig_find_in_subscription(sip_signalling_layer* layer, int nid) {
  for (SigOp* op : layer->in_subscriptions)
    if (op->nid == nid) return op;
  return nullptr;
}

SigOp* sig_find_in_subscription_by_call_id(sip_signalling_layer* layer, osip_message_t* request) {
  std::string id = call_id_text(request);
  // An empty id must not match anything, so a request without a Call-ID is treated as belonging to
  // no known subscription.
  if (id.empty()) return nullptr;
  std::string_view num, host;
  split_call_id(id, &num, &host);
  for (SigOp* op : layer->in_subscriptions) {
    if (op->call_id == nullptr) continue;
    std::string_view onum, ohost;
    split_call_id(op->call_id, &onum, &ohost);
    if (onum == num && ohost == host) return op;
  }
  return nullptr;
}

void sig_add_out_subscription(sip_signalling_layer* layer, SigOp* op) {
  // The check keeps an op on the list once even if it subscribes again.
  if (std::find(layer->out_subscriptions.begin(), layer->out_subscriptions.end(), op) == layer->out_subscriptions.end())
    layer->out_subscriptions.push_back(op);
}

void sig_add_in_subscription(sip_signalling_layer* layer, SigOp* op, osip_message_t* request) {
  std::string id = call_id_text(request);
  // The stored Call-ID follows the given request even when the op is already listed. Without one
  // the op can still be found by nid, but not by Call-ID.
  free(op->call_id);
  op->call_id = id.empty() ? nullptr : strdup(id.c_str());
  if (std::find(layer->in_subscriptions.begin(), layer->in_subscriptions.end(), op) == layer->in_subscriptions.end())
    layer->in_subscriptions.push_back(op);
}

void sig_remove_out_subscription(sip_signalling_layer* layer, SigOp* op) { remove_from(layer->out_subscriptions, op); }
void sig_remove_in_subscription(sip_signalling_layer* layer, SigOp* op) { remove_from(layer->in_subscriptions, op); }

// ---- Operations ----

int sig_subscribe_presence(SigOp* op, const char* from, const char* to) {
  // A null argument keeps the value stored earlier, which is why the check for missing addresses
  // comes after the setters.
  if (from != nullptr) sig_op_set_from(op, from);
  if (to != nullptr) sig_op_set_to(op, to);
  sig_op_normalize_route(op);
  if (op->to == nullptr || op->from == nullptr) return -1;
  int sid;
  {
    // The inner scope ends the lock before the op and the layer's list are touched.
    UaLock lock;
    osip_message_t* sub = nullptr;
    if (sipua_subscribe_build_initial(&sub, op->to, op->from, op->route, "presence", 600) != 0 || sub == nullptr)
      return -1;
    if (op->contact != nullptr) ReplaceContacts(sub, op->contact);
    sid = sipua_subscribe_send_initial(sub);
  }
  // A failed send leaves the op unlisted and its sid unchanged. A valid sid is the key by which
  // later answers and NOTIFYs find this op.
  if (sid <= 0) return -1;
  op->sid = sid;
  sig_add_out_subscription(op->layer, op);
  return 0;
}

int sig_unsubscribe(SigOp* op) {
  // The dialog id arrives with the answer to the first SUBSCRIBE, so an attempt before that is
  // refused.
  if (op->did <= 0) return -1;
  UaLock lock;
  osip_message_t* sub = nullptr;
  if (sipua_subscribe_build_refresh(op->did, &sub) != 0 || sub == nullptr) return -1;
  // One Expires header only: the refresh's own value gives way to 0.
  osip_header_t* h = nullptr;
  int pos;
  // The search starts at position 0 each time because a removal shifts the headers behind it.
  // Taking a header off the list does not free it, hence the separate free.
  while ((pos = osip_message_header_get_byname(sub, "expires", 0, &h)) >= 0) {
    osip_list_remove(&sub->headers, pos);
    osip_header_free(h);
  }
  osip_message_set_header(sub, "Expires", "0");
  // The in-dialog builder writes no Event; every SUBSCRIBE names its package (RFC 6665).
  if (osip_message_header_get_byname(sub, "event", 0, &h) < 0) osip_message_set_header(sub, "Event", "presence");
  // The op stays listed with its sid, so the closing NOTIFY or the closed event can still find it
  // and report the end.
  sipua_subscribe_send_refresh(op->did, sub);
  return 0;
}

int sig_subscribe_accept(SigOp* op) {
  // The transaction is the one kept when the subscription arrived; refreshes are answered by
  // sig_on_subscribe_received with their own.
  answer_subscribe(op->tid, 202, op->contact);
  return 0;
}

int sig_subscribe_decline(SigOp* op) {
  answer_subscribe(op->tid, 403, nullptr);
  return 0;
}

int sig_notify_presence(SigOp* op, int status, const char* /*message*/) {
  // The handlers reset nid to -1 when the subscription ends, so nothing more is sent for an op
  // that is already closed.
  if (op->nid == -1) return -1;
  send_notify(op, 2, status);
  return 0;
}

int sig_notify_presence_close(SigOp* op) {
  // Needs the dialog id, so callers must send the close before they reset did. Status 0 makes the
  // body a closed document.
  if (op->did > 0) send_notify(op, 3, 0);
  return 0;
}

int sig_publish(SigOp* op, const char* from, const char* to, int status) {
  if (from == nullptr || to == nullptr) return -1;
  char buf[SIG_PUBLISH_BODY_SIZE];
  int dialect = sig_presence_get_dialect();
  sig_make_presence_body(status, from, buf, sizeof buf, dialect);
  UaLock lock;
  osip_message_t* pub = nullptr;
  if (sipua_publish_build(&pub, from, to, nullptr, "presence", "300", content_type_of(dialect), buf) != 0 ||
      pub == nullptr)
    return -1;
  // The Call-ID is taken before the send, since the message is not touched after it has been
  // handed over.
  std::string cid = call_id_text(pub);
  // On failure the op keeps its former Call-ID and is not added to the list; the lock is released
  // by the scope.
  if (sipua_publish_send(pub, to) < 0) return -1;
  // The op and the list need no user agent lock. The destructor later sees that the lock is no
  // longer held and does not release it twice.
  lock.Unlock();
  free(op->call_id);
  op->call_id = cid.empty() ? nullptr : strdup(cid.c_str());
  if (std::find(op->layer->others.begin(), op->layer->others.end(), op) == op->layer->others.end())
    op->layer->others.push_back(op);
  return 0;
}

// ---- Handlers of the pump's presence rows ----

void sig_on_subscription_answered(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_out_subscription(layer, ev->sub_id);
  // From here on sig_unsubscribe can work, as it depends on this dialog id.
  if (op != nullptr) op->did = ev->did;
}

void sig_on_out_subscription_closed(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_out_subscription(layer, ev->sub_id);
  if (op == nullptr) return;
  // The op is off the list and its ids are reset before the callback, and it is not used
  // afterwards, so the core may release it there.
  sig_remove_out_subscription(layer, op);
  op->sid = -1;
  op->did = -1;
  layer->callbacks.on_presence_notify(op, 1, 0, nullptr);
}

void sig_on_in_subscription_closed(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_in_subscription(layer, ev->insub_id);
  if (op == nullptr) return;
  sig_remove_in_subscription(layer, op);
  // With both ids at -1 a late sig_notify_presence is refused and a late close sends nothing.
  op->nid = -1;
  op->did = -1;
  // Told even without the request: the core frees the op, so no stale one stays behind.
  std::string from = FromText(ev->request);
  layer->callbacks.on_subscribe_closed(op, from.c_str());
}

void sig_on_notify_received(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_find_out_subscription(layer, ev->sub_id);
  if (op == nullptr || ev->request == nullptr) return;
  bool has_body = false;
  std::string body = FirstBody(ev->request, &has_body);
  if (!has_body) return;
  int status = sig_presence_status_from_body(body.data(), body.size());
  // State 3 ends the subscription. Resetting sid here is also what makes the callback below
  // receive 1 instead of 0 as its second argument.
  if (ev->sub_state == 3) {
    sig_remove_out_subscription(layer, op);
    op->sid = -1;
    op->did = -1;
  }
  layer->callbacks.on_presence_notify(op, op->sid == -1 ? 1 : 0, status, nullptr);
  // This step uses only the copied body and not the op, which the callback may have released.
  sig_presence_set_dialect(sig_presence_dialect_from_body(body.data(), body.size(), sig_presence_get_dialect()));
}

static void sig_on_new_in_subscription(sip_signalling_layer* layer, sipua_event* ev) {
  SigOp* op = sig_op_new(layer);
  op->did = ev->did;
  // The transaction is kept because the core may accept or decline through the op, during the
  // callback or later.
  op->tid = ev->tr_id;
  op->nid = ev->insub_id;
  std::string from = FromText(ev->request);
  std::string to = ToText(ev->request);
  sig_op_set_from(op, from.c_str());
  sig_op_set_to(op, to.c_str());
  // Listing the op before the callback lets a release inside it take the op off the list again.
  sig_add_in_subscription(layer, op, ev->request);
  layer->callbacks.on_subscribe_request(op, from.c_str());
}

void sig_on_subscribe_received(sip_signalling_layer* layer, sipua_event* ev) {
  if (ev->request == nullptr) return;
  // The Call-ID tells a new subscription from a refresh or an end: only an unknown one creates an
  // op.
  SigOp* op = sig_find_in_subscription_by_call_id(layer, ev->request);
  if (op == nullptr) {
    sig_on_new_in_subscription(layer, ev);
    return;
  }
  const char* expires = HeaderValue(ev->request, "expires");
  // A missing Expires header counts as a refresh. Text that does not start with a number is read
  // as 0 by atoi and therefore ends the subscription.
  if (expires != nullptr && atoi(expires) == 0) {
    // An unsubscribing SUBSCRIBE: 202 and a final NOTIFY before the op leaves (RFC 3265).
    answer_subscribe(ev->tr_id, 202, nullptr);
    // The final NOTIFY must go out before did is reset below, because the close sends only with a
    // positive dialog id.
    sig_notify_presence_close(op);
    sig_remove_in_subscription(layer, op);
    op->nid = -1;
    op->did = -1;
    std::string from = FromText(ev->request);
    layer->callbacks.on_subscribe_closed(op, from.c_str());
    return;
  }
  // A refresh is answered on the transaction of this event; the one stored in the op belongs to an
  // earlier request.
  answer_subscribe(ev->tr_id, 202, nullptr);
  if (layer->hooks.subscription_refreshed != nullptr) layer->hooks.subscription_refreshed(op);
}
