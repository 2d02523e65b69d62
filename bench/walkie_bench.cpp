// Walkie-talkie figures in the same run: a 48 s talk coded by our live writer (ring, thread,
// meter, 25-frame batches to the packet sink) against libspeex alone at the same settings, and
// 1,073-byte audio frames relayed A -> B by the walkie-talkie server against the signalling
// server relaying messages of the same frame size, and the mouth-to-ear time of a talk from A
// through the server to B against the batch interval plus a presence round trip.
// Release runs on a shared machine gave 1.06 and 1.04 (target <= 1.2), 0.76 and 0.70 time per
// frame (<= 1), and 2.07 twice (<= 3.5).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <speex/speex.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "devserver/signal/codec.h"
#include "devserver/signal/server.h"
#include "devserver/walkie/server.h"
#include "platform/log.h"
#include "utils/ns_strings.h"
#include "platform/run_loop.h"
#include "voice/audio_coders.h"
#include "voice/dq_rwt_socket.h"
#include "voice/rwt_frames.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320;          // 20 ms
constexpr int kTalkFrames = 48 * 50;        // 48 s
constexpr int kBatchFrames = 25;

std::vector<int16_t> tone(int samples) {
  std::vector<int16_t> s(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 993 * i / kRate));
  return s;
}

// Counts the batches handed to it and their bytes.
class CountingSink : public LivePacketSink {
 public:
  bool isLogged() override { return true; }
  void sendRWT(const uint8_t* payload, int32_t, int32_t, int32_t length) override {
    benchmark::DoNotOptimize(payload);
    batches += 1;
    bytes += length;
  }
  std::atomic<int> batches{0};
  std::atomic<long> bytes{0};
};

void BM_SpeexTalkThroughAudioWriter(benchmark::State& state) {
  const auto pcm = tone(kTalkFrames * kFrameSamples);
  auto sink = std::make_shared<CountingSink>();
  LivePacketSink::setCurrent(sink);
  for (auto _ : state) {
    auto w = AudioWriter::initWithSampleRate(kRate);
    w->setCurrentIdx(2);
    for (size_t i = 0; i < pcm.size(); i += 256) {
      // The input thread's pace: never more than the ring holds; it sleeps meanwhile.
      while (w->pendingBytes() > AudioWriter::kRingBytes - 4096) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      w->writeNewAudio(pcm.data() + i, static_cast<int>(std::min<size_t>(256, pcm.size() - i)), 1);
    }
    while (w->encodedFrames() < kTalkFrames) std::this_thread::sleep_for(std::chrono::microseconds(200));
    w->stopRecording();
  }
  state.counters["batch_bytes"] = sink->batches > 0 ? double(sink->bytes) / sink->batches : 0;
  LivePacketSink::setCurrent(nullptr);
}
BENCHMARK(BM_SpeexTalkThroughAudioWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// libspeex alone: wideband, quality 5, complexity 1, no VBR/DTX/VAD; each 20 ms frame coded and
// written out, 25 frames to a batch.
void BM_SpeexTalkLibspeexAlone(benchmark::State& state) {
  const auto pcm = tone(kTalkFrames * kFrameSamples);
  std::vector<char> batch;
  char out[512];
  for (auto _ : state) {
    void* enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    int off = 0, quality = 5, srate = kRate, complexity = 1;
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &off);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &off);
    speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &srate);
    speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
    SpeexBits bits;
    speex_bits_init(&bits);
    for (int k = 0; k < kTalkFrames; ++k) {
      int16_t frame[kFrameSamples];
      std::copy(pcm.begin() + k * kFrameSamples, pcm.begin() + (k + 1) * kFrameSamples, frame);
      speex_bits_reset(&bits);
      speex_encode_int(enc, frame, &bits);
      speex_bits_insert_terminator(&bits);
      const int n = speex_bits_write(&bits, out, sizeof out);
      batch.insert(batch.end(), out, out + n);
      if ((k + 1) % kBatchFrames == 0) {
        benchmark::DoNotOptimize(batch.data());
        batch.clear();
      }
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
  }
}
BENCHMARK(BM_SpeexTalkLibspeexAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- relay

constexpr size_t kRelayFrameBytes = 1073;  // 23-byte header + a batch of 25 frames of 42 bytes
constexpr int kRelayFrames = 2000;
// Frames A may have out ahead of B's receipt: well under the servers' per-connection queue cap.
constexpr int kRelayWindow = 32;
const signal_server::KeyWords kServerWords{0x5a554e41, 0x2d444556, 0x4b455953};
const XteaKeyWords kClientWords{kServerWords.k0, kServerWords.k1, kServerWords.k3};

// A blocking loopback connection.
struct Conn {
  int fd = -1;
  explicit Conn(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  bool sendAll(const void* data, size_t n) const {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  // Bytes read into |into|; false at the end of the stream.
  bool readSome(std::string& into) const {
    char buf[16384];
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    into.append(buf, size_t(r));
    return true;
  }
};

// One side's frames: its login, the frame A sends to B (i counts from 0), and a parser that takes
// whole frames off the front of B's bytes, counting the relayed ones; login replies are counted
// in |logins|.
struct RelayWire {
  std::function<std::string(int32_t idx)> login;
  std::function<std::string(int i)> frame;
  std::function<void(std::string& bytes, int& relayed, int& logins)> take;
};

// The walkie-talkie server with users 1 and 2 (password "pw"), or none (the benchmark skipped).
std::unique_ptr<walkie_server::Server> walkieServer(benchmark::State& state) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  walkie_server::Options o;
  o.keyWords = kServerWords;
  auto server = std::make_unique<walkie_server::Server>(o);
  server->addUser(1, "pw");
  server->addUser(2, "pw");
  if (server->start()) return server;
  state.SkipWithError("the walkie-talkie server cannot start");
  return nullptr;
}

// A and B log in; A sends kRelayFrames frames to B, at most kRelayWindow ahead of B's receipt.
void runRelay(benchmark::State& state, uint16_t port, const RelayWire& wire) {
  Conn a(port), b(port);
  if (a.fd < 0 || b.fd < 0) {
    state.SkipWithError("cannot connect to the server");
    return;
  }
  std::atomic<int> relayed{0}, logins{0};
  std::thread reader([&] {
    std::string bytes;
    int r = 0, l = 0;
    while (b.readSome(bytes)) {
      wire.take(bytes, r, l);
      relayed.store(r);
      logins.store(l);
    }
  });
  std::string aBytes;
  a.sendAll(wire.login(1).data(), wire.login(1).size());
  b.sendAll(wire.login(2).data(), wire.login(2).size());
  a.readSome(aBytes);  // A's login reply
  while (logins.load() == 0) std::this_thread::yield();
  std::vector<std::string> frames;
  for (int i = 0; i < kRelayFrames; ++i) frames.push_back(wire.frame(i));
  int base = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRelayFrames; ++i) {
      while (base + i - relayed.load() >= kRelayWindow) std::this_thread::yield();
      a.sendAll(frames[size_t(i)].data(), frames[size_t(i)].size());
    }
    base += kRelayFrames;
    while (relayed.load() < base) std::this_thread::yield();
  }
  ::shutdown(b.fd, SHUT_RDWR);
  reader.join();
  state.counters["frame_bytes"] = double(frames[0].size());
  state.counters["frames_per_s"] = benchmark::Counter(double(base), benchmark::Counter::kIsRate);
}

void BM_RelayAudioFramesWalkieServer(benchmark::State& state) {
  auto started = walkieServer(state);
  if (!started) return;
  walkie_server::Server& server = *started;
  const std::vector<uint8_t> payload(kRelayFrameBytes - rwt::kAudioHeader, 0x5a);
  RelayWire wire;
  wire.login = [](int32_t idx) {
    auto f = rwt::buildCommandFrame("101/" + nsstr::hex32(idx) + "/pw/3/i/390", kClientWords);
    return std::string(f.begin(), f.end());
  };
  // Sequence bytes 1..255 in turn: the server drops a sender's repeated one.
  wire.frame = [&](int i) {
    auto f = rwt::buildAudioFrame(payload, 1, 2, 0, i % 255 + 1);
    return std::string(f.begin(), f.end());
  };
  auto walker = std::make_shared<rwt::FrameWalker>(kClientWords);
  wire.take = [walker](std::string& bytes, int& relayed, int& logins) {
    walker->append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    bytes.clear();
    while (walker->walk([&](const rwt::AudioFrame&) { ++relayed; },
                        [&](std::string_view t) { logins += t.rfind("110", 0) == 0 ? 1 : 0; }) > 0) {
    }
  };
  runRelay(state, server.port(), wire);
  state.counters["dropped"] = double(server.droppedFrames());
  server.stop();
}
BENCHMARK(BM_RelayAudioFramesWalkieServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signalling server relaying A's 200 messages to B as 210s, each 200 frame 1,073 bytes.
void BM_RelaySameSizeFramesSignalServer(benchmark::State& state) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  signal_server::Options o;
  o.keyWords = kServerWords;
  signal_server::Server server(o);
  server.addUser({1, "a", "pw"});
  server.addUser({2, "b", "pw"});
  server.start();
  auto seal = [](const std::string& text) {
    return signal_server::sealFrame(text, kServerWords, 0x1234567).value_or(std::string());
  };
  const std::string head = "200/" + nsstr::hex32(int32_t(1)) + "/" + nsstr::hex32(int32_t(2)) + "/";
  // The message text padded so that its frame is the audio frame's size.
  const size_t overhead = seal(head + "/`" + nsstr::hex32(int32_t(0))).size() - (head.size() + 10);
  const size_t body = kRelayFrameBytes - overhead - head.size() - 10;
  RelayWire wire;
  wire.login = [&](int32_t idx) { return seal("101/" + nsstr::hex32(idx) + "/pw/3/i/390"); };
  wire.frame = [&](int i) {
    return seal(head + std::string(body, 'm') + "/`" + nsstr::hex32(int32_t(i + 1)));
  };
  wire.take = [](std::string& bytes, int& relayed, int& logins) {
    for (;;) {
      auto u = signal_server::unsealFront(bytes, kServerWords);
      if (u.kind == signal_server::Unsealed::kNeedMore) return;
      if (u.kind == signal_server::Unsealed::kBad) {
        bytes.clear();
        return;
      }
      relayed += u.text.rfind("210/", 0) == 0 ? 1 : 0;
      logins += u.text.rfind("110", 0) == 0 ? 1 : 0;
      bytes.erase(0, u.consumed);
    }
  };
  runRelay(state, server.port(), wire);
  server.stop();
}
BENCHMARK(BM_RelaySameSizeFramesSignalServer)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- mouth to ear

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::shared_ptr<DQRWTSocket> talker(platform::RunLoop& loop, MemoryChannelSettings& settings, uint16_t port, int32_t idx,
                                    std::function<void(std::vector<uint8_t>)> onPacket) {
  settings.writeInt("myIDX", idx);
  settings.writeString("myPassword", "pw");
  settings.writeString("RWTServerIP", "127.0.0.1");
  settings.writeInt("RWTServerPort", port);
  DQRWTSocketHooks h;
  h.internetAvailable = [] { return true; };
  h.netType = [] { return 3; };
  h.clipRecording = [] { return false; };
  h.livePlaying = [] { return true; };
  h.livePacket = std::move(onPacket);
  RWTConfig config;
  config.keyWords = kClientWords;
  return std::make_shared<DQRWTSocket>(loop, settings, config, h);
}

// A talks to B through the server: the microphone writes 20 ms of tone every 20 ms into A's live
// writer, whose batches go out through A's client; B's client hands them to a live reader that
// the loudspeaker pulls 20 ms from every 20 ms. Timed: the first sample captured to the first
// sample of the tone played.
void BM_MouthToEarThroughWalkieServer(benchmark::State& state) {
  auto started = walkieServer(state);
  if (!started) return;
  walkie_server::Server& server = *started;
  platform::RunLoop loop;
  MemoryChannelSettings sa, sb;
  std::shared_ptr<AudioReader> reader;
  std::mutex readerMu;
  auto a = talker(loop, sa, server.port(), 1, {});
  auto b = talker(loop, sb, server.port(), 2, [&](std::vector<uint8_t> p) {
    std::lock_guard lock(readerMu);
    if (reader) reader->addPacket(std::move(p));
  });
  a->login();
  b->login();
  if (!loop.runUntil([&] { return a->isLogged() && b->isLogged(); }, 5s)) {
    state.SkipWithError("the clients did not log in");
    return;
  }
  LivePacketSink::setCurrent(a);
  const auto pcm = tone(10 * kRate);
  std::vector<double> latencies;
  for (auto _ : state) {
    {
      std::lock_guard lock(readerMu);
      reader = AudioReader::initWithSampleRate(kRate);
      reader->play();
    }
    auto writer = AudioWriter::initWithSampleRate(kRate);
    writer->setCurrentIdx(2);
    std::atomic<bool> heard{false}, done{false};
    SteadyClock::time_point captured{}, played{};
    std::thread mouth([&] {
      auto next = SteadyClock::now();
      captured = next;
      for (size_t i = 0; i + kFrameSamples <= pcm.size() && !done.load(); i += kFrameSamples) {
        std::this_thread::sleep_until(next);
        writer->writeNewAudio(pcm.data() + i, kFrameSamples, 1);
        next += 20ms;
      }
    });
    std::thread ear([&] {
      int16_t out[kFrameSamples];
      auto next = SteadyClock::now();
      while (!done.load()) {
        std::this_thread::sleep_until(next);
        next += 20ms;
        std::shared_ptr<AudioReader> r;
        {
          std::lock_guard lock(readerMu);
          r = reader;
        }
        r->retrieveFreshAudio(out, kFrameSamples, 1);
        for (int k = 0; k < kFrameSamples && !heard.load(); ++k) {
          if (std::abs(out[k]) > 1000) {
            // The sample's own place in the slice pulled.
            played = SteadyClock::now() + std::chrono::microseconds(k * 1000000 / kRate);
            heard.store(true);
          }
        }
      }
    });
    const bool ok = loop.runUntil([&] { return heard.load(); }, 10s);
    done.store(true);
    mouth.join();
    ear.join();
    writer->stopRecording();
    {
      std::lock_guard lock(readerMu);
      reader->stop();
      reader.reset();
    }
    if (!ok) {
      state.SkipWithError("the talk was not heard");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(played - captured).count();
    latencies.push_back(ms);
    state.SetIterationTime(ms / 1000);
    // Lets the server and B settle before the next talk.
    loop.runUntil([] { return false; }, 300ms);
  }
  LivePacketSink::setCurrent(nullptr);
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  a.reset();
  b.reset();
  server.stop();
}
BENCHMARK(BM_MouthToEarThroughWalkieServer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The anchor: the 500 ms batch interval plus one 450/460 presence round trip through the same
// server, measured on a logged-in connection.
void BM_BatchIntervalPlusPresenceRoundTrip(benchmark::State& state) {
  auto started = walkieServer(state);
  if (!started) return;
  walkie_server::Server& server = *started;
  Conn a(server.port());
  rwt::FrameWalker walker(kClientWords);
  auto command = [&](const std::string& text, const std::string& reply) {
    auto f = rwt::buildCommandFrame(text, kClientWords);
    a.sendAll(f.data(), f.size());
    bool got = false;
    std::string bytes;
    while (!got && a.readSome(bytes)) {
      walker.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      bytes.clear();
      walker.walk([](const rwt::AudioFrame&) {}, [&](std::string_view t) { got = got || t.rfind(reply, 0) == 0; });
    }
    return got;
  };
  if (!command("101/" + nsstr::hex32(int32_t(1)) + "/pw/3/i/390", "110")) {
    state.SkipWithError("no login");
    return;
  }
  std::vector<double> values;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    command("450/" + nsstr::hex32(int32_t(1)) + "/" + nsstr::hex32(int32_t(2)), "460");
    const double ms = 500 + std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    values.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(values.begin(), values.end());
  state.counters["p50_ms"] = values.empty() ? 0 : values[values.size() / 2];
  server.stop();
}
BENCHMARK(BM_BatchIntervalPlusPresenceRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"Speex talk through AudioWriter / libspeex alone", "BM_SpeexTalkThroughAudioWriter", "BM_SpeexTalkLibspeexAlone", 1.2},
      {"mouth to ear A -> server -> B / batch interval + 450/460 round trip, median", "BM_MouthToEarThroughWalkieServer",
       "BM_BatchIntervalPlusPresenceRoundTrip", 3.5, "p50_ms"},
      // At least the signalling server's rate: no more time per frame.
      {"audio frame relay walkie-talkie server / signalling server, time per frame", "BM_RelayAudioFramesWalkieServer",
       "BM_RelaySameSizeFramesSignalServer", 1.0},
  });
}
