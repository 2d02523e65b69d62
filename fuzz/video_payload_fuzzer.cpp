// Received payloads of the older video codecs through their decoders. Input: a selector byte
// (decoder), then records of [size hi, size lo, flags] + payload; flags bit 0 is the marker.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/media/ms_ffmpeg_video.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "video_fuzz_support.h"

int ms_codec_library_supported(const char*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MSFilterDesc* const decs[] = {&ms_h263_dec_desc,  &ms_h263_old_dec_desc, &ms_mpeg4_dec_desc,
                                &ms_snow_dec_desc,  &ms_jpeg_dec_desc,     &ms_mjpeg_dec_desc};
  MSFilterDesc* d = decs[data[0] % 6];
  LoneFilter lone(d);
  MSFilter* f = lone.f;
  if (d == &ms_mpeg4_dec_desc) ms_filter_call_method(f, MS_FILTER_ADD_FMTP, const_cast<char*>("config=000001b001"));
  MSTicker& t = lone.ticker;
  ms_filter_preprocess(f, &t);
  size_t i = 1;
  uint8_t flags = 0;
  while (msgb* m = NextVideoRecord(data, size, &i, 3000, &flags)) {
    m->b_meta2 = flags & 1;
    t.time += 40;
    ms_queue_put(&lone.in, m);
    ms_filter_process(f);
    ms_queue_flush(&lone.out);
  }
  return 0;
}
