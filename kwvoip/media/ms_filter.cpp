// Filter registry, creation, method calls, links, graph walks and statistics.
#include "kwvoip/media/ms_filter.h"

#include "kwvoip/media/codec_library.h"

#include <strings.h>
#include <time.h>

#include <cstring>

#include "kwvoip/media/ms_event_queue.h"

namespace {
MSList* g_registry = nullptr;  // most recently registered first
// One entry per filter name, shared by all filters created under that name while statistics were
// on.
MSList* g_stats = nullptr;
bool g_stats_on = false;

// Encodings compare without regard to case, so "pcmu" finds "PCMU". As registration prepends, the
// newest descriptor wins when two offer the same encoding in the same category.
MSFilterDesc* find_codec(const char* encoding, uint32_t category) {
  if (encoding == nullptr) return nullptr;
  for (MSList* e = g_registry; e != nullptr; e = e->next) {
    auto* d = static_cast<MSFilterDesc*>(e->data);
    if (d->category == category && d->enc_fmt != nullptr && strcasecmp(d->enc_fmt, encoding) == 0) return d;
  }
  return nullptr;
}

// Finds the entry for a name or adds a zeroed one, so it does not return null.
MSFilterStats* stats_entry(const char* name) {
  for (MSList* e = g_stats; e != nullptr; e = e->next) {
    auto* s = static_cast<MSFilterStats*>(e->data);
    if (strcmp(s->name, name) == 0) return s;
  }
  auto* s = new MSFilterStats{name, 0, 0};
  g_stats = ms_list_append(g_stats, s);
  return s;
}

// klass is the upper 16 bits of a method id. A filter takes ids of its own class, of the base
// class, and of any class above 0x4000: 0x40050001 has class 0x4005 and passes for every filter.
bool class_accepted(uint32_t klass, uint32_t desc_id) {
  return klass == desc_id || klass == MS_FILTER_BASE_CLASS || klass > 0x4000;
}

void free_stats_entry(void* d) { delete static_cast<MSFilterStats*>(d); }

uint64_t now_ns() {
  uint64_t s = 0, ns = 0;
  ms_get_cur_time(&s, &ns);
  return s * 1000000000ull + ns;
}
}  // namespace

void ms_get_cur_time(uint64_t* sec, uint64_t* nsec) {
  timespec ts{};
  // The monotonic clock does not jump when the wall clock is set, so differences can be used as
  // durations; the value is not a date.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *sec = static_cast<uint64_t>(ts.tv_sec);
  *nsec = static_cast<uint64_t>(ts.tv_nsec);
}

// ---- queues ----

MSQueue* ms_queue_new(MSFilter* f1, int pout, MSFilter* f2, int pin) {
  auto* q = new MSQueue{};
  msgb_queue_init(&q->q);
  // The two ends let a graph walk go from a filter through its queue to the neighbour in either
  // direction.
  q->prev = {f1, pout};
  q->next = {f2, pin};
  return q;
}

// For a queue whose storage belongs to the caller and which links no filters. Such a queue is
// emptied with ms_queue_flush; ms_queue_destroy would also delete it.
void ms_queue_init(MSQueue* q) {
  msgb_queue_init(&q->q);
  q->prev = {nullptr, 0};
  q->next = {nullptr, 0};
}

void ms_queue_put(MSQueue* q, msgb* m) { msgb_queue_put(&q->q, m); }
msgb* ms_queue_get(MSQueue* q) { return msgb_queue_get(&q->q); }
int ms_queue_count(const MSQueue* q) { return q->q.q_mcount; }
int ms_queue_empty(const MSQueue* q) { return q->q.q_mcount == 0 ? 1 : 0; }
void ms_queue_flush(MSQueue* q) { msgb_queue_flush(&q->q); }
void ms_queue_destroy(MSQueue* q) {
  ms_queue_flush(q);
  delete q;
}

// ---- registry ----

void ms_filter_register(MSFilterDesc* desc) { g_registry = ms_list_prepend(g_registry, desc); }

void ms_filter_unregister_all() {
  // Frees the list nodes only. The descriptors stay with whoever registered them.
  g_registry = ms_list_free(g_registry);
  // The entries were allocated here and are deleted before their nodes. A filter created with
  // statistics on keeps a pointer to its entry, so it must not be processed after this.
  ms_list_for_each(g_stats, free_stats_entry);
  g_stats = ms_list_free(g_stats);
}

const MSList* ms_filter_get_registry() { return g_registry; }

MSFilterDesc* ms_filter_get_encoder(const char* encoding) { return find_codec(encoding, MS_FILTER_ENCODER); }
MSFilterDesc* ms_filter_get_decoder(const char* encoding) { return find_codec(encoding, MS_FILTER_DECODER); }

int ms_filter_codec_supported(const char* encoding) {
  // Both directions have to be registered; an encoder or decoder alone leaves the answer to the
  // codec library.
  if (ms_filter_get_encoder(encoding) != nullptr && ms_filter_get_decoder(encoding) != nullptr) return 1;
  // G.711 is always built in: answered before the engine starts too.
  return ms_codec_library_supported(encoding);
}

MSFilter* ms_filter_create_encoder(const char* encoding) {
  MSFilterDesc* d = ms_filter_get_encoder(encoding);
  return d != nullptr ? ms_filter_new_from_desc(d) : nullptr;
}

MSFilter* ms_filter_create_decoder(const char* encoding) {
  MSFilterDesc* d = ms_filter_get_decoder(encoding);
  return d != nullptr ? ms_filter_new_from_desc(d) : nullptr;
}

// Names must match exactly, case included, unlike encodings.
MSFilterDesc* ms_filter_lookup_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  for (MSList* e = g_registry; e != nullptr; e = e->next) {
    auto* d = static_cast<MSFilterDesc*>(e->data);
    if (strcmp(d->name, name) == 0) return d;
  }
  return nullptr;
}

MSFilter* ms_filter_new_from_name(const char* name) {
  MSFilterDesc* d = ms_filter_lookup_by_name(name);
  return d != nullptr ? ms_filter_new_from_desc(d) : nullptr;
}

MSFilter* ms_filter_new(uint32_t id) {
  // The H.264 encoder is created by name or by encoding only.
  if (id == MS_X264_ENC_ID) return nullptr;
  for (MSList* e = g_registry; e != nullptr; e = e->next) {
    auto* d = static_cast<MSFilterDesc*>(e->data);
    if (d->id == id) return ms_filter_new_from_desc(d);
  }
  return nullptr;
}

MSFilter* ms_filter_new_from_desc(MSFilterDesc* desc) {
  auto* f = new MSFilter{};
  f->desc = desc;
  // The parentheses set all pins to null, which is how ms_filter_link and the graph walk recognise
  // a pin without a link.
  if (desc->ninputs > 0) f->inputs = new MSQueue*[desc->ninputs]();
  if (desc->noutputs > 0) f->outputs = new MSQueue*[desc->noutputs]();
  // Decided once, at creation: switching statistics on or off later does not change filters that
  // already exist.
  if (g_stats_on) f->stats = stats_entry(desc->name);
  // Runs last, so the init hook finds the descriptor and the pin arrays in place.
  if (desc->init != nullptr) desc->init(f);
  return f;
}

// Links are not undone here. Unlink every pin first, or the neighbour's queue keeps pointing at a
// deleted filter and the queues are never freed.
void ms_filter_destroy(MSFilter* f) {
  if (f == nullptr) return;
  if (f->desc->uninit != nullptr) f->desc->uninit(f);
  delete[] f->inputs;
  delete[] f->outputs;
  delete f;
}

uint32_t ms_filter_get_id(const MSFilter* f) { return f->desc->id; }

// ---- methods and events ----

int ms_filter_call_method(MSFilter* f, uint32_t id, void* arg) {
  uint32_t desc_id = f->desc->id;
  if (!class_accepted(id >> 16, desc_id)) return -1;
  MSFilterMethod* m = f->desc->methods;
  for (int i = 0; m != nullptr && m[i].method != nullptr; ++i) {
    // An entry of a class this filter does not accept ends the search, so entries behind it in the
    // table are not reached.
    if (!class_accepted(m[i].id >> 16, desc_id)) return -1;
    if (m[i].id == id) return m[i].method(f, arg);
  }
  return -1;
}

int ms_filter_call_method_noarg(MSFilter* f, uint32_t id) { return ms_filter_call_method(f, id, nullptr); }

// Compares ids only, without the class test that ms_filter_call_method applies.
int ms_filter_has_method(MSFilter* f, uint32_t id) {
  MSFilterMethod* m = f->desc->methods;
  for (int i = 0; m != nullptr && m[i].method != nullptr; ++i)
    if (m[i].id == id) return 1;
  return 0;
}

void ms_filter_set_notify_callback(MSFilter* f, MSFilterNotifyFunc fn, void* user_data) {
  f->notify = fn;
  f->notify_ud = user_data;
}

// With a global event queue the event is written there; without one the callback runs at once on
// the calling thread, so do not hold a lock here that the callback may need. Without a callback
// the event is dropped in both cases.
void ms_filter_notify(MSFilter* f, uint32_t id, void* arg) {
  if (f->notify == nullptr) return;
  if (MSEventQueue* q = ms_get_global_event_queue()) {
    ms_event_queue_write(q, f, id, arg);
  } else {
    f->notify(f->notify_ud, f, id, arg);
  }
}

void ms_filter_notify_no_arg(MSFilter* f, uint32_t id) { ms_filter_notify(f, id, nullptr); }

// ---- links ----

int ms_filter_link(MSFilter* f1, int pin1, MSFilter* f2, int pin2) {
  if (f1 == nullptr || f2 == nullptr) return -1;
  if (pin1 < 0 || pin1 >= f1->desc->noutputs || pin2 < 0 || pin2 >= f2->desc->ninputs) return -1;
  // A pin carries one link at most. Replacing a queue here would lose it together with its
  // messages, so the old link has to be undone first.
  if (f1->outputs[pin1] != nullptr || f2->inputs[pin2] != nullptr) return -1;
  MSQueue* q = ms_queue_new(f1, pin1, f2, pin2);
  f1->outputs[pin1] = q;
  f2->inputs[pin2] = q;
  return 0;
}

// f2 may be null when the receiving filter no longer exists. If it does exist it must be passed,
// or its input pin would keep pointing at the destroyed queue.
int ms_filter_unlink(MSFilter* f1, int pin1, MSFilter* f2, int pin2) {
  if (f1 == nullptr || pin1 < 0 || pin1 >= f1->desc->noutputs) return -1;
  if (f2 != nullptr && (pin2 < 0 || pin2 >= f2->desc->ninputs)) return -1;
  MSQueue* q = f1->outputs[pin1];
  if (q == nullptr) return -1;
  // Both pins must share this very queue; otherwise the call would cut a different link of f2. All
  // checks come before the first change, so a failed call leaves the graph intact.
  if (f2 != nullptr && f2->inputs[pin2] != q) return -1;
  f1->outputs[pin1] = nullptr;
  if (f2 != nullptr) f2->inputs[pin2] = nullptr;
  // Messages still waiting in the queue are discarded with it.
  ms_queue_destroy(q);
  return 0;
}

namespace {
void walk(MSFilter* f, MSList** out) {
  if (f->seen) return;
  // Marked before going on, so a loop in the graph, or the way back to the filter just left, ends
  // the recursion. For A to B to C started at B, the order is B, A, C.
  f->seen = 1;
  *out = ms_list_append(*out, f);
  for (int i = 0; i < f->desc->ninputs; ++i)
    if (MSQueue* q = f->inputs[i]) walk(q->prev.filter, out);
  for (int i = 0; i < f->desc->noutputs; ++i)
    if (MSQueue* q = f->outputs[i]) walk(q->next.filter, out);
}
}  // namespace

// Returns every filter connected to f, directly or through others, with f first; the caller frees
// the list. The marks live in the filters, so two walks over the same graph must not run at once.
MSList* ms_filter_find_neighbours(MSFilter* f) {
  MSList* out = nullptr;
  walk(f, &out);
  // Without clearing the marks, the next walk would stop at its first filter and return an empty
  // list.
  for (MSList* e = out; e != nullptr; e = e->next) static_cast<MSFilter*>(e->data)->seen = 0;
  return out;
}

void ms_connection_helper_start(MSConnectionHelper* h) {
  // With no last filter, the first link or unlink call only remembers its filter and output pin.
  h->last_filter = nullptr;
  h->last_pin = -1;
}

// Each call joins the previous filter's output to this one's inpin, so three calls for a source,
// an encoder and a sender make two links. The helper moves on even after an error, so check each
// result.
int ms_connection_helper_link(MSConnectionHelper* h, MSFilter* f, int inpin, int outpin) {
  int err = 0;
  if (h->last_filter != nullptr) err = ms_filter_link(h->last_filter, h->last_pin, f, inpin);
  h->last_filter = f;
  h->last_pin = outpin;
  return err;
}

int ms_connection_helper_unlink(MSConnectionHelper* h, MSFilter* f, int inpin, int outpin) {
  int err = 0;
  if (h->last_filter != nullptr) err = ms_filter_unlink(h->last_filter, h->last_pin, f, inpin);
  h->last_filter = f;
  h->last_pin = outpin;
  return err;
}

// ---- ticker hooks ----

void ms_filter_preprocess(MSFilter* f, MSTicker* t) {
  f->last_tick = 0;
  // Set before the hook, so that preprocess can already read the ticker.
  f->ticker = t;
  if (f->desc->preprocess != nullptr) f->desc->preprocess(f);
}

void ms_filter_process(MSFilter* f) {
  if (f->stats != nullptr) {
    uint64_t start = now_ns();
    f->desc->process(f);
    f->stats->count++;
    // Elapsed time in nanoseconds, including time spent waiting for locks or the disk; divided by
    // count it gives the average per call.
    f->stats->elapsed += now_ns() - start;
  } else {
    f->desc->process(f);
  }
}

void ms_filter_postprocess(MSFilter* f) {
  if (f->desc->postprocess != nullptr) f->desc->postprocess(f);
  // Cleared after the hook, which can therefore still use the ticker.
  f->ticker = nullptr;
}

int ms_filter_inputs_have_data(MSFilter* f) {
  for (int i = 0; i < f->desc->ninputs; ++i) {
    MSQueue* q = f->inputs[i];
    // Unlinked pins are skipped; one waiting message on one input is enough.
    if (q != nullptr && q->q.q_mcount > 0) return 1;
  }
  return 0;
}

// ---- statistics ----

void ms_filter_enable_statistics(int on) { g_stats_on = on != 0; }

// Entries are zeroed and kept, because living filters still point to them.
void ms_filter_reset_statistics() {
  for (MSList* e = g_stats; e != nullptr; e = e->next) {
    auto* s = static_cast<MSFilterStats*>(e->data);
    s->elapsed = 0;
    s->count = 0;
  }
}

const MSList* ms_filter_get_statistics() { return g_stats; }

namespace {
int by_elapsed_desc(const void* a, const void* b) {
  auto* sa = static_cast<const MSFilterStats*>(a);
  auto* sb = static_cast<const MSFilterStats*>(b);
  if (sa->elapsed == sb->elapsed) return 0;
  // Compared and not subtracted, since a difference in nanoseconds may not fit the int result.
  return sa->elapsed > sb->elapsed ? -1 : 1;
}
}  // namespace

void ms_filter_log_statistics() {
  // Ordered largest first; nothing is written (the engine keeps no statistics log).
  MSList* sorted = nullptr;
  // The sorted list points to the same entries as g_stats, so only its nodes are freed afterwards.
  for (MSList* e = g_stats; e != nullptr; e = e->next) sorted = ms_list_insert_sorted(sorted, e->data, by_elapsed_desc);
  ms_list_free(sorted);
}
