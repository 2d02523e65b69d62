// The bufferizer: collects messages of any size and gives their bytes back in fixed-size reads.
// Not locked: used by one filter on its ticker thread.
#pragma once

#include <cstdint>

#include "kwvoip/rtp/msgb.h"

struct MSQueue;

struct MSBufferizer {
  _queue q;
  int size;  // bytes held
};

MSBufferizer* ms_bufferizer_new();
void ms_bufferizer_init(MSBufferizer* b);
// Takes ownership of the message.
void ms_bufferizer_put(MSBufferizer* b, msgb* m);
void ms_bufferizer_put_from_queue(MSBufferizer* b, MSQueue* q);
// Copies exactly n bytes and returns n, or copies nothing and returns 0 when fewer are held.
int ms_bufferizer_read(MSBufferizer* b, uint8_t* data, int n);
int ms_bufferizer_get_avail(const MSBufferizer* b);
void ms_bufferizer_flush(MSBufferizer* b);
void ms_bufferizer_uninit(MSBufferizer* b);
void ms_bufferizer_destroy(MSBufferizer* b);
