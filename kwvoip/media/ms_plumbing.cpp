// Plumbing filters: MSTee, MSJoin, MSVoidSink, MSChannelAdapter and the inter-ticker pair
// MSItcSink / MSItcSource.
#include "kwvoip/media/ms_filters.h"

#include <cstring>

namespace {

// ---- MSTee ----

constexpr int kTeeOutputs = 10;

// Indexed by output pin; a nonzero entry skips that output. The empty braces in tee_init zero the
// array, so every output starts unmuted.
struct TeeData {
  uint8_t muted[kTeeOutputs];
};

void tee_init(MSFilter* f) { f->data = new TeeData{}; }
void tee_uninit(MSFilter* f) { delete static_cast<TeeData*>(f->data); }

// Each connected, unmuted output gets its own duplicate of the chain, and the original is freed
// afterwards. The input is therefore drained even when all outputs are muted.
void tee_process(MSFilter* f) {
  auto* d = static_cast<TeeData*>(f->data);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    for (int i = 0; i < kTeeOutputs; ++i)
      if (f->outputs[i] != nullptr && !d->muted[i]) ms_queue_put(f->outputs[i], msgb_dup_chain(m));
    msgb_free_chain(m);
  }
}

// Shared by mute and unmute. The pin indexes the array directly, so anything outside 0 to 9 is
// refused with -1.
int tee_set_muted(MSFilter* f, void* arg, uint8_t value) {
  int pin = *static_cast<int*>(arg);
  if (pin < 0 || pin >= kTeeOutputs) return -1;
  static_cast<TeeData*>(f->data)->muted[pin] = value;
  return 0;
}
int tee_unmute(MSFilter* f, void* arg) { return tee_set_muted(f, arg, 0); }
int tee_mute(MSFilter* f, void* arg) { return tee_set_muted(f, arg, 1); }

MSFilterMethod tee_methods[] = {{MS_TEE_UNMUTE, tee_unmute}, {MS_TEE_MUTE, tee_mute}, {0, nullptr}};

// ---- MSJoin ----

constexpr uint32_t kJoinSecondInputMark = 0x3d8;  // payload type 123 in bits 3-9

// Input 0 is emptied before input 1, so within one tick its messages come out first. With no
// output connected, messages are freed rather than left to pile up.
void join_process(MSFilter* f) {
  MSQueue* out = f->outputs[0];
  if (f->inputs[0] != nullptr) {
    while (msgb* m = ms_queue_get(f->inputs[0])) {
      if (out != nullptr) ms_queue_put(out, m); else msgb_free_chain(m);
    }
  }
  if (f->inputs[1] != nullptr) {
    while (msgb* m = ms_queue_get(f->inputs[1])) {
      // 123 shifted left by 3 is 984, or 0x3d8. The OR keeps the other bits of b_meta2, so the
      // field reads exactly 123 only if it held no bits outside that value.
      m->b_meta2 |= kJoinSecondInputMark;
      if (out != nullptr) ms_queue_put(out, m); else msgb_free_chain(m);
    }
  }
}

// ---- MSVoidSink ----

void void_process(MSFilter* f) { ms_queue_flush(f->inputs[0]); }

// ---- MSChannelAdapter ----

struct AdapterData {
  int in_nch;
  int out_nch;
};

// Equal counts make adapter_process forward messages unchanged until one side is set differently.
void adapter_init(MSFilter* f) { f->data = new AdapterData{1, 1}; }
void adapter_uninit(MSFilter* f) { delete static_cast<AdapterData*>(f->data); }

void adapter_process(MSFilter* f) {
  auto* d = static_cast<AdapterData*>(f->data);
  MSQueue* out = f->outputs[0];
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    if (d->in_nch == d->out_nch) {
      if (out != nullptr) ms_queue_put(out, m); else msgb_free_chain(m);
      continue;
    }
    // The sizes count the whole chain, so the samples are read from one gathered block.
    msgb_pullup(m, -1);
    const int len = msgb_len(m);
    msgb* o = nullptr;
    // Keeps the first 16-bit sample of every 4-byte stereo frame and drops the second, with no
    // mixing: 640 bytes become 320. An incomplete frame at the end is ignored.
    if (d->in_nch == 2) {
      o = msgb_alloc(len / 2, 0);
      for (int i = 0; i + 4 <= len; i += 4) {
        memcpy(o->b_wptr, m->b_rptr + i, 2);
        o->b_wptr += 2;
      }
    } else if (d->out_nch == 2) {
      // Writes each 16-bit sample twice, once per channel, so 320 bytes become 640.
      o = msgb_alloc(len * 2, 0);
      for (int i = 0; i + 2 <= len; i += 2) {
        memcpy(o->b_wptr, m->b_rptr + i, 2);
        memcpy(o->b_wptr + 2, m->b_rptr + i, 2);
        o->b_wptr += 4;
      }
    }
    msgb_free_chain(m);
    // No block was made for this pair of channel counts, for instance 1 to 4, so the message is
    // dropped; its input has already been freed.
    if (o == nullptr) continue;
    if (out != nullptr) ms_queue_put(out, o); else msgb_free_chain(o);
  }
}

int adapter_set_in(MSFilter* f, void* arg) {
  static_cast<AdapterData*>(f->data)->in_nch = *static_cast<int*>(arg);
  return 0;
}
int adapter_get_in(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<AdapterData*>(f->data)->in_nch;
  return 0;
}
int adapter_set_out(MSFilter* f, void* arg) {
  static_cast<AdapterData*>(f->data)->out_nch = *static_cast<int*>(arg);
  return 0;
}
int adapter_get_out(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<AdapterData*>(f->data)->out_nch;
  return 0;
}

// The general channel ids act on the input side, while the output side has ids of its own.
MSFilterMethod adapter_methods[] = {
    {MS_FILTER_SET_NCHANNELS, adapter_set_in},
    {MS_FILTER_GET_NCHANNELS, adapter_get_in},
    {MS_CHANNEL_ADAPTER_SET_OUTPUT_NCHANNELS, adapter_set_out},
    {MS_CHANNEL_ADAPTER_GET_OUTPUT_NCHANNELS, adapter_get_out},
    {0, nullptr},
};

// ---- MSItcSource / MSItcSink ----

struct SourceData {
  // Guards fifo, which sink_process fills and source_process empties, possibly from different
  // ticker threads.
  std::mutex mutex;
  MSQueue fifo;
  int rate;
  int nchannels;
};

void source_init(MSFilter* f) {
  auto* d = new SourceData{};
  ms_queue_init(&d->fifo);
  // 44100 Hz mono is reported until a connected sink sets other values.
  d->rate = 44100;
  d->nchannels = 1;
  f->data = d;
}

void source_uninit(MSFilter* f) {
  auto* d = static_cast<SourceData*>(f->data);
  ms_queue_flush(&d->fifo);
  delete d;
}

void source_process(MSFilter* f) {
  auto* d = static_cast<SourceData*>(f->data);
  std::unique_lock<std::mutex> lk(d->mutex);
  while (msgb* m = ms_queue_get(&d->fifo)) {
    // The lock is released while the message is passed on, so a sink waits only for a queue
    // operation. It must be held again before the loop condition touches fifo.
    lk.unlock();
    if (f->outputs[0] != nullptr) ms_queue_put(f->outputs[0], m); else msgb_free_chain(m);
    lk.lock();
  }
}

int source_get_rate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<SourceData*>(f->data)->rate;
  return 0;
}
int source_get_nch(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<SourceData*>(f->data)->nchannels;
  return 0;
}

MSFilterMethod source_methods[] = {
    {MS_FILTER_GET_SAMPLE_RATE, source_get_rate},
    {MS_FILTER_GET_NCHANNELS, source_get_nch},
    {0, nullptr},
};

struct SinkData {
  // Not owned, and null until sink_connect. The source filter must outlive its use here, because
  // sink_process reaches into its data.
  MSFilter* source;
};

void sink_init(MSFilter* f) { f->data = new SinkData{nullptr}; }
void sink_uninit(MSFilter* f) { delete static_cast<SinkData*>(f->data); }

// The event is raised on the source filter, not on this one, so listeners of the receiving side
// hear that the sink is starting.
void sink_preprocess(MSFilter* f) {
  if (MSFilter* src = static_cast<SinkData*>(f->data)->source) ms_filter_notify_no_arg(src, MS_ITC_SOURCE_UPDATED);
}

void sink_process(MSFilter* f) {
  MSFilter* src = static_cast<SinkData*>(f->data)->source;
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    if (src == nullptr) {
      msgb_free_chain(m);  // not connected yet: nowhere to go
      continue;
    }
    // The cast relies on the connected filter being an MSItcSource; sink_connect stores whatever
    // pointer it is given.
    auto* sd = static_cast<SourceData*>(src->data);
    // Taken for each message, so the source can drain the queue between two of them.
    std::lock_guard<std::mutex> g(sd->mutex);
    ms_queue_put(&sd->fifo, m);
  }
}

int sink_connect(MSFilter* f, void* arg) {
  // A null argument disconnects the pair, after which sink_process frees what arrives.
  static_cast<SinkData*>(f->data)->source = static_cast<MSFilter*>(arg);
  return 0;
}

SourceData* connected(MSFilter* f) {
  MSFilter* src = static_cast<SinkData*>(f->data)->source;
  return src != nullptr ? static_cast<SourceData*>(src->data) : nullptr;
}

// The format is kept in the source's data, not in the sink: a rate of 16000 set on the sink is
// what source_get_rate then reports. Before a source is connected, the four format methods return
// -1.
int sink_set_nch(MSFilter* f, void* arg) {
  SourceData* s = connected(f);
  if (s == nullptr) return -1;
  s->nchannels = *static_cast<int*>(arg);
  return 0;
}
int sink_set_rate(MSFilter* f, void* arg) {
  SourceData* s = connected(f);
  if (s == nullptr) return -1;
  s->rate = *static_cast<int*>(arg);
  return 0;
}
int sink_get_nch(MSFilter* f, void* arg) {
  SourceData* s = connected(f);
  if (s == nullptr) return -1;
  *static_cast<int*>(arg) = s->nchannels;
  return 0;
}
int sink_get_rate(MSFilter* f, void* arg) {
  SourceData* s = connected(f);
  if (s == nullptr) return -1;
  *static_cast<int*>(arg) = s->rate;
  return 0;
}

MSFilterMethod sink_methods[] = {
    {MS_ITC_SINK_CONNECT, sink_connect},
    {MS_FILTER_SET_NCHANNELS, sink_set_nch},
    {MS_FILTER_SET_SAMPLE_RATE, sink_set_rate},
    {MS_FILTER_GET_NCHANNELS, sink_get_nch},
    {MS_FILTER_GET_SAMPLE_RATE, sink_get_rate},
    {0, nullptr},
};

}  // namespace

// The output count is the same constant that sizes muted and bounds the loop in tee_process, so
// all three change together.
MSFilterDesc ms_tee_desc = {MS_TEE_ID, "MSTee", "A filter that reads from input and copy to its multiple outputs.",
                            MS_FILTER_OTHER, nullptr, 1, kTeeOutputs, tee_init, nullptr, tee_process, nullptr,
                            tee_uninit, tee_methods, 0};
MSFilterDesc ms_join_desc = {MS_JOIN_ID, "MSJoin", "A filter that send several inputs to one output.", MS_FILTER_OTHER,
                             nullptr, 2, 1, nullptr, nullptr, join_process, nullptr, nullptr, nullptr, 0};
MSFilterDesc ms_void_sink_desc = {MS_VOID_SINK_ID, "MSVoidSink",
                                  "A filter that trashes its input (useful for terminating some graphs).",
                                  MS_FILTER_OTHER, nullptr, 1, 0, nullptr, nullptr, void_process, nullptr, nullptr,
                                  nullptr, 0};
MSFilterDesc ms_channel_adapter_desc = {MS_CHANNEL_ADAPTER_ID, "MSChannelAdapter",
                                        "A filter that converts from mono to stereo and vice versa.", MS_FILTER_OTHER,
                                        nullptr, 1, 1, adapter_init, nullptr, adapter_process, nullptr,
                                        adapter_uninit, adapter_methods, 0};
// The sink has no outputs and the source no inputs: the graph shows no link between them, as
// messages cross through SinkData::source and the source's fifo.
MSFilterDesc ms_itc_sink_desc = {MS_ITC_SINK_ID, "MSItcSink", "Inter ticker communication filter.", MS_FILTER_OTHER,
                                 nullptr, 1, 0, sink_init, sink_preprocess, sink_process, nullptr, sink_uninit,
                                 sink_methods, 0};
MSFilterDesc ms_itc_source_desc = {MS_ITC_SOURCE_ID, "MSItcSource", "Inter ticker communication filter.",
                                   MS_FILTER_OTHER, nullptr, 0, 1, source_init, nullptr, source_process, nullptr,
                                   source_uninit, source_methods, 0};
