// The decoder sample clock.
#include "kwvoip/media/ms_concealer.h"

namespace {
// A context's clock starts at the first time passed in and advances by each increment, while a
// loss is measured between the caller's times.
constexpr uint64_t kUnset = ~0ull;
}

MSConcealerContext* ms_concealer_context_new(uint32_t max_plc_count) {
  return new MSConcealerContext{kUnset, kUnset, 0, max_plc_count};
}

void ms_concealer_context_destroy(MSConcealerContext* ctx) { delete ctx; }

uint32_t ms_concealer_inc_sample_time(MSConcealerContext* ctx, uint64_t now, uint32_t increment, int got_packet) {
  if (ctx->sample_time == kUnset) ctx->sample_time = now;
  ctx->sample_time += increment;
  if (ctx->plc_start_time != kUnset && got_packet != 0) {
    // A time before the loss start counts as zero; the unsigned subtraction would wrap.
    uint64_t len = now >= ctx->plc_start_time ? now - ctx->plc_start_time : 0;
    ctx->plc_start_time = kUnset;
    return len > ctx->max_plc_count ? ctx->max_plc_count : static_cast<uint32_t>(len);
  }
  return 0;
}
