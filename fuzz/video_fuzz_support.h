// What the video fuzz targets share: input read as records of [size hi, size lo, flags] + payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kwvoip/rtp/msgb.h"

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
