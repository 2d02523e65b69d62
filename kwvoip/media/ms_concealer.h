// A decoder's sample clock, with which a decoder learns how long a loss lasted.
#pragma once

#include <cstdint>

struct MSConcealerContext {
  uint64_t sample_time;     // all ones when unset
  uint64_t plc_start_time;  // all ones when no loss is running
  uint64_t total_number_for_plc;
  uint32_t max_plc_count;   // longest concealment to report
};

MSConcealerContext* ms_concealer_context_new(uint32_t max_plc_count);
void ms_concealer_context_destroy(MSConcealerContext* ctx);
// Advances the clock; when a loss start is recorded and |got_packet| is non-zero, ends the loss
// and returns its length (limited to the longest concealment), else 0.
uint32_t ms_concealer_inc_sample_time(MSConcealerContext* ctx, uint64_t now, uint32_t increment, int got_packet);
