// RTP H.264 payloads (STAP-A, FU-A, single units, lost markers) through the unpacker and the
// decoder's Annex B rebuilding. Input: records of [size hi, size lo, flags] + payload, where
// flags bit 0 is the marker and bits 1-7 move the timestamp.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "video_fuzz_support.h"

// The codec libraries' answer is not part of this target.
int ms_codec_library_supported(const char*) { return 0; }

namespace {
size_t g_total = 0;
void on_unit(const uint8_t*, int, const uint8_t*, int, const uint8_t* bs, int len) {
  if (len <= 0 || len > MS_VIDEO_MAX_UNIT_BYTES) __builtin_trap();
  // Every unit starts with a start code.
  if (bs[0] != 0 || bs[1] != 0) __builtin_trap();
  g_total += static_cast<size_t>(len);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoneFilter lone(&ms_h264_dec_desc);
  MSFilter* f = lone.f;
  MSTicker& t = lone.ticker;
  ms_filter_preprocess(f, &t);
  MSH264ExternalDecoder ext{1, on_unit};
  ms_filter_call_method(f, MS_H264_DEC_SET_EXTERNAL, &ext);
  ms_filter_call_method(f, MS_FILTER_ADD_FMTP, const_cast<char*>("sprop-parameter-sets=Z0IAHpWoKA9puAgICBA=,aM48gA=="));
  uint32_t ts = 1000;
  size_t i = 0;
  uint8_t flags = 0;
  while (msgb* m = NextVideoRecord(data, size, &i, 2000, &flags)) {
    ts += flags >> 1;
    m->b_meta1 = ts;
    m->b_meta2 = flags & 1;
    ms_queue_put(&lone.in, m);
    ms_filter_process(f);
  }
  return 0;
}
