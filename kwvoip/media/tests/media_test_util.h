// Helpers of the media engine's tests: a ticker stand-in whose time the test sets, filters on
// queues of their own, message helpers, a scratch directory and a runner for command-line peers such as sox.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/msgb.h"

namespace mstest {

// A ticker that never runs a thread: tests call the filters' hooks and set the time.
struct FakeTicker {
  MSTicker t{};
  FakeTicker() { t.interval = 10; }
  void attach(MSFilter* f) { ms_filter_preprocess(f, &t); }
  void detach(MSFilter* f) { ms_filter_postprocess(f); }
};

// A filter on queues of its own: its first input, a second one where it has two, and its output.
struct Node {
  MSFilter* f;
  MSQueue in{}, in2{}, out{};
  explicit Node(MSFilterDesc* d) : f(ms_filter_new_from_desc(d)) {
    ms_queue_init(&in);
    ms_queue_init(&in2);
    ms_queue_init(&out);
    if (d->ninputs > 0) f->inputs[0] = &in;
    if (d->ninputs > 1) f->inputs[1] = &in2;
    if (d->noutputs > 0) f->outputs[0] = &out;
  }
  ~Node() {
    ms_queue_flush(&in);
    ms_queue_flush(&in2);
    ms_queue_flush(&out);
    ms_filter_destroy(f);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

// Peak signal-to-noise ratio of picture b against picture a over all three planes, in dB
// (99 for identical pictures).
inline double psnr(const YuvPicture& a, const YuvPicture& b) {
  double se = 0;
  double n = 0;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? a.w : a.w / 2;
    const int h = p == 0 ? a.h : a.h / 2;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        const double d = a.planes[p][i * a.strides[p] + j] - b.planes[p][i * b.strides[p] + j];
        se += d * d;
        n += 1;
      }
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

inline msgb* makeMsg(const void* data, int len) {
  msgb* m = msgb_alloc(len > 0 ? len : 1, 0);
  if (len > 0) memcpy(m->b_wptr, data, static_cast<size_t>(len));
  m->b_wptr += len;
  return m;
}

inline msgb* makeMsg(const std::vector<uint8_t>& v) { return makeMsg(v.data(), static_cast<int>(v.size())); }

inline std::vector<uint8_t> bytesOf(msgb* m) {
  std::vector<uint8_t> out;
  for (msgb* b = m; b != nullptr; b = b->b_cont) out.insert(out.end(), b->b_rptr, b->b_wptr);
  return out;
}

inline std::vector<msgb*> drain(MSQueue* q) {
  std::vector<msgb*> out;
  while (msgb* m = ms_queue_get(q)) out.push_back(m);
  return out;
}

inline void freeAll(std::vector<msgb*>& v) {
  for (msgb* m : v) msgb_free_chain(m);
  v.clear();
}

// A scratch directory removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ms_test_XXXXXX";
    char* p = mkdtemp(tmpl);
    path_ = p != nullptr ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command; returns its exit code and its standard error (sox prints there).
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  std::string text;
  while (size_t n = fread(buf, 1, sizeof(buf), p)) text.append(buf, n);
  int st = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), f)) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace mstest
