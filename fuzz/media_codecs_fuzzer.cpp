// The speech decoders on arbitrary payloads. The first byte picks the decoder (opus, speex
// narrowband or wideband, AMR-NB); the rest is cut into packets, each led by a length byte and
// a sequence-number byte; every packet is processed as the ticker would, ticking the clock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"
#include "video_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MSFilterDesc* descs[] = {&ms_opus_dec_desc, &ms_speex_dec_desc, &ms_speex_dec_desc,
                           &ms_amr_nb_dec_desc};
  const int pick = data[0] % 4;
  int32_t stats[RTP_STAT_BLOCK_SIZE] = {};  // before the filter: its postprocess may read them
  stats[RTP_STAT_OPUS_FRAMES_PER_PACKET] = 1;
  LoneFilter lone(descs[pick]);
  MSFilter* f = lone.f;
  if (pick == 1 || pick == 2) {
    int rate = pick == 1 ? 8000 : 16000;
    ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    ms_filter_call_method(f, MS_FILTER_ADD_FMTP, const_cast<char*>("plc=1"));
  }
  f->session_stats = stats;
  MSTicker& t = lone.ticker;
  t.interval = 10;
  ms_filter_preprocess(f, &t);
  size_t at = 1;
  uint16_t seq = 100;
  while (at + 2 <= size) {
    size_t len = data[at];
    seq = static_cast<uint16_t>(seq + (data[at + 1] & 7));
    at += 2;
    if (len > size - at) len = size - at;
    msgb* m = msgb_alloc(static_cast<int>(len > 0 ? len : 1), 0);
    if (len > 0) memcpy(m->b_wptr, data + at, len);
    m->b_wptr += len;
    m->b_meta2 = static_cast<uint32_t>(seq) << 16;
    at += len;
    ms_queue_put(&lone.in, m);
    t.time += 10;
    while (!ms_queue_empty(&lone.in)) ms_filter_process(f);
    ms_filter_process(f);  // one more tick: concealment without input
    for (msgb* o = ms_queue_get(&lone.out); o != nullptr; o = ms_queue_get(&lone.out)) {
      if (o->b_wptr < o->b_rptr) __builtin_trap();
      msgb_free_chain(o);
    }
  }
  return 0;
}
