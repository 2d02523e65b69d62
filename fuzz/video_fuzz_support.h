// What the media fuzz targets share: a filter run alone on queues of its own, and (the video
// ones) input read as records of [size hi, size lo, flags] + payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"

// A filter of |desc| with an input and an output queue and a ticker of its own. The target
// preprocesses it on the ticker; it is postprocessed, its queues emptied and it is destroyed with
// the object.
struct LoneFilter {
  explicit LoneFilter(MSFilterDesc* desc) : f(ms_filter_new_from_desc(desc)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
  }
  ~LoneFilter() {
    ms_filter_postprocess(f);
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  LoneFilter(const LoneFilter&) = delete;
  LoneFilter& operator=(const LoneFilter&) = delete;

  MSTicker ticker{};
  MSQueue in, out;
  MSFilter* f;
};

// The next record from |data| at |*at|: its payload (the size modulo |max_len|, cut at the end of
// the input) in a new message, and its flags byte in |*flags|; nullptr when fewer than three
// bytes are left.
inline msgb* NextVideoRecord(const uint8_t* data, size_t size, size_t* at, size_t max_len, uint8_t* flags) {
  size_t i = *at;
  if (i + 3 > size) return nullptr;
  const size_t len = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % max_len;
  *flags = data[i + 2];
  i += 3;
  const size_t n = len < size - i ? len : size - i;
  msgb* m = msgb_alloc(static_cast<int>(n > 0 ? n : 1), 0);
  if (n > 0) memcpy(m->b_wptr, data + i, n);
  m->b_wptr += n;
  *at = i + n;
  return m;
}
