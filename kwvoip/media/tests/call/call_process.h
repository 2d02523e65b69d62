// A zuna-audio-call (or other peer) process of a test: the peer process of the RTP tests with
// commands written to its standard input and its output kept as lines to search.
#pragma once

#include "kwvoip/rtp/tests/peer/peer_process.h"

namespace calltest {

class CallProcess : public rtptest::PeerProcess {
 public:
  explicit CallProcess(const std::vector<std::string>& argv)
      : PeerProcess(argv, true, std::chrono::milliseconds(5000)) {}

  const std::vector<std::string>& lines() const { return lines_; }

  // Reads whatever the process has written by now, without waiting.
  void drain() {
    while (readSome(0)) {
    }
    splitLines();
  }

  // Lines printed so far that contain |needle|.
  int count(const std::string& needle) {
    drain();
    int n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  // Reads lines until |times| lines seen so far contain |needle|; false when that did not
  // happen within |timeout| or the output ended. Every line read is kept in lines().
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout, int times = 1) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (count(needle) >= times) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return count(needle) >= times;
    }
  }

  // Everything printed so far, complete lines first.
  std::string output() {
    drain();
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + buf_;
  }

 private:
  void splitLines() {
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      lines_.push_back(buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
    }
  }

  std::vector<std::string> lines_;
};

}  // namespace calltest
