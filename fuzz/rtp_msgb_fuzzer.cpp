// Drives random sequences of append, pullup, dup, concat, copy, queue and free on message
// blocks; ASan catches over-reads and leaks. What the live chains and the queue hold is bounded
// (bytes and blocks), so repeated dup and concat cannot double the chains until memory runs out
// and the target keeps exploring instead.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kwvoip/rtp/msgb.h"

namespace {
constexpr size_t kMaxBytes = size_t{1} << 18;
constexpr size_t kMaxBlocks = size_t{1} << 10;

struct Footprint {
  size_t bytes = 0;
  size_t blocks = 0;
  void add(const msgb* m) {
    for (const msgb* b = m; b != nullptr; b = b->b_cont) {
      bytes += static_cast<size_t>(msgb_capacity(b));
      ++blocks;
    }
  }
  // Room left for one more chain of this footprint (plus one block of the largest size an
  // operation may allocate).
  bool fits(const Footprint& more) const {
    return bytes + more.bytes + 512 <= kMaxBytes && blocks + more.blocks + 2 <= kMaxBlocks;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<msgb*> live;
  _queue q;
  msgb_queue_init(&q);
  size_t i = 0;
  auto next = [&](uint8_t dflt) -> uint8_t { return i < size ? data[i++] : dflt; };
  auto held = [&] {
    Footprint f;
    for (msgb* m : live) f.add(m);
    for (msgb* m = msgb_queue_first(&q); m != nullptr && !msgb_queue_is_end(&q, m); m = m->b_next) f.add(m);
    return f;
  };
  auto chain = [](const msgb* m) {
    Footprint f;
    f.add(m);
    return f;
  };
  while (i < size && live.size() < 64) {
    uint8_t op = next(0) % 9;
    size_t pick = live.empty() ? 0 : next(0) % live.size();
    const Footprint now = held();
    switch (op) {
      case 0:
        if (now.fits(Footprint{})) live.push_back(msgb_alloc(next(16), 0));
        break;
      case 1:
        if (!live.empty() && now.fits(Footprint{})) {
          uint8_t n = next(0);
          uint8_t buf[256];
          for (int k = 0; k < n; ++k) buf[k] = next(0);
          msgb_append(live[pick], buf, n, next(0) & 1);
        }
        break;
      case 2:
        if (!live.empty() && now.fits(chain(live[pick]))) {
          int len = next(0);
          msgb_pullup(live[pick], len == 255 ? -1 : static_cast<int>(len % (msgb_chain_size(live[pick]) + 1)));
        }
        break;
      case 3:
        if (!live.empty() && now.fits(chain(live[pick]))) live.push_back(msgb_dup_chain(live[pick]));
        break;
      case 4:
        if (live.size() >= 2) {
          size_t other = next(0) % live.size();
          if (other != pick) {
            msgb_concat(live[pick], live[other]);
            live.erase(live.begin() + static_cast<long>(other));
          }
        }
        break;
      case 5:
        if (!live.empty() && now.fits(chain(live[pick]))) live.push_back(msgb_copy_chain(live[pick]));
        break;
      case 6:
        if (!live.empty()) {
          msgb_free_chain(live[pick]);
          live.erase(live.begin() + static_cast<long>(pick));
        }
        break;
      case 7:
        if (!live.empty()) {
          msgb_queue_put(&q, live[pick]);
          live.erase(live.begin() + static_cast<long>(pick));
        }
        break;
      case 8:
        if (msgb* m = msgb_queue_get(&q)) live.push_back(m);
        break;
    }
    // Every chain stays readable end to end.
    for (msgb* m : live) {
      volatile uint8_t sink = 0;
      for (msgb* b = m; b != nullptr; b = b->b_cont)
        for (uint8_t* p = b->b_rptr; p < b->b_wptr; ++p) sink = sink ^ *p;
      (void)sink;
    }
  }
  for (msgb* m : live) msgb_free_chain(m);
  msgb_queue_flush(&q);
  return 0;
}
