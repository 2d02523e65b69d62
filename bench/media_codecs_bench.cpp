// Speech codec cost: one second of audio (a tone with a little noise) encoded and decoded
// through the filters (messages in, process calls as the ticker makes them, messages out) and
// with the bare library calls on the same frames and the same settings. The "Filters" and
// "Bare" runs of one codec and mode are meant to be compared: the filters should stay within
// 1.15x of the bare calls.
#include <benchmark/benchmark.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"

namespace {

// The fixed seed gives the filter and bare runs of one rate identical samples. The peak stays near
// 6,200, far inside the 16-bit range.
std::vector<int16_t> second(int rate) {
  std::vector<int16_t> v(static_cast<size_t>(rate));
  srand(3);
  for (int i = 0; i < rate; ++i)
    v[static_cast<size_t>(i)] =
        static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * i / rate) + rand() % 400 - 200);
  return v;
}

// An encoder and a decoder filter linked by hand, run tick by tick on a stand-in ticker.
struct Pair {
  MSFilter* enc;
  MSFilter* dec;
  // The encoder reads in and writes mid; the decoder reads mid and writes out. The filters hold
  // pointers to these queues and to the fields below, so a Pair must stay where it was built.
  MSQueue in, mid, out;
  MSTicker ticker{};
  int32_t lo, re = 3;
  int32_t ice_in_use = 1;
  int32_t stats[RTP_STAT_BLOCK_SIZE] = {};
  Pair(MSFilterDesc* e, MSFilterDesc* d, int rate, int local)
      : enc(ms_filter_new_from_desc(e)), dec(ms_filter_new_from_desc(d)), lo(local) {
    ms_queue_init(&in);
    ms_queue_init(&mid);
    ms_queue_init(&out);
    // The pins are set directly instead of through ms_filter_link, so that run() can feed and
    // drain the queues itself.
    enc->inputs[0] = &in;
    enc->outputs[0] = &mid;
    dec->inputs[0] = &mid;
    dec->outputs[0] = &out;
    for (MSFilter* f : {enc, dec}) {
      f->local_net_type = &lo;
      f->remote_net_type = &re;
      f->ice_in_use = &ice_in_use;
      f->session_stats = stats;
      f->codec_version = 1;
      f->ice = reinterpret_cast<ICETransport*>(this);  // only compared with null
      ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    }
    // Matches the 10 ms by which run() advances the ticker's time.
    ticker.interval = 10;
  }
  // Kept apart from the constructor so that a caller can still configure the filters first, as
  // AmrFilters does with the network mode.
  void start() {
    ms_filter_preprocess(enc, &ticker);
    ms_filter_preprocess(dec, &ticker);
  }
  // Undoes start(), so start() must have been called. The queues are members of this object, so
  // the pins are cleared before the filters are destroyed.
  ~Pair() {
    ms_filter_postprocess(enc);
    ms_filter_postprocess(dec);
    for (MSQueue* q : {&in, &mid, &out}) ms_queue_flush(q);
    enc->inputs[0] = enc->outputs[0] = dec->inputs[0] = dec->outputs[0] = nullptr;
    ms_filter_destroy(enc);
    ms_filter_destroy(dec);
  }
  // One second: a 20 ms message every other tick, each filter processed as the ticker would.
  int64_t run(const std::vector<int16_t>& pcm, int frame) {
    int64_t got = 0;
    for (size_t at = 0; at + static_cast<size_t>(frame) <= pcm.size();
         at += static_cast<size_t>(frame)) {
      // Two bytes per sample: a frame of 320 samples needs 640. Moving b_wptr past the copied data
      // is what marks it as filled.
      msgb* m = msgb_alloc(frame * 2, 0);
      memcpy(m->b_wptr, pcm.data() + at, static_cast<size_t>(frame) * 2);
      m->b_wptr += frame * 2;
      ms_queue_put(&in, m);
      // Two ticks of 10 ms make up one 20 ms frame. The encoder is called in the first; by the
      // second its input queue is empty.
      for (int t = 0; t < 2; ++t) {
        ticker.time += 10;
        while (!ms_queue_empty(&in)) ms_filter_process(enc);
        // A pump decoder is called once per tick even with nothing queued; any other runs until
        // its input is empty, so its process call must consume messages.
        if ((dec->desc->flags & MS_FILTER_IS_PUMP) != 0) {
          ms_filter_process(dec);
        } else {
          while (!ms_queue_empty(&mid)) ms_filter_process(dec);
        }
        while (msgb* o = ms_queue_get(&out)) {
          got += o->b_wptr - o->b_rptr;
          msgb_free_chain(o);
        }
      }
    }
    return got;
  }
};

// ---------------------------------------------------------------- opus

void OpusFilters(benchmark::State& state) {
  const int local = static_cast<int>(state.range(0));  // 3: 20 ms, 2: 40 ms, 1: 80 ms
  auto pcm = second(16000);
  Pair p(&ms_opus_enc_desc, &ms_opus_dec_desc, 16000, local);
  p.start();
  // An iteration is one second of audio, 50 frames. Codec state and ticker time carry on from one
  // iteration to the next.
  for (auto _ : state) benchmark::DoNotOptimize(p.run(pcm, 320));
  // The label shows the packet time the encoder reports, to be checked against the one OpusBare
  // uses for the same argument.
  state.SetLabel(std::to_string(ms_opus_enc_get_ptime(p.enc)) + " ms");
}

void OpusBare(benchmark::State& state) {
  const int local = static_cast<int>(state.range(0));
  // Argument 3 means 20 ms at 36 kbit/s, 2 means 40 ms at 20 kbit/s and 1 means 80 ms at 10
  // kbit/s.
  const int ptime = local >= 3 ? 20 : (local == 2 ? 40 : 80);
  const int bitrate = local >= 3 ? 36000 : (local == 2 ? 20000 : 10000);
  auto pcm = second(16000);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc, OPUS_SET_DTX(1));
  opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(1));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  // Of the three bit rates only 10000 falls below the limit and gets narrowband; 20000 and 36000
  // get wideband.
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(bitrate < 12000 ? OPUS_BANDWIDTH_NARROWBAND
                                                               : OPUS_BANDWIDTH_WIDEBAND));
  OpusRepacketizer* rp = opus_repacketizer_create();
  const int frames = ptime / 20;
  std::vector<int16_t> outpcm(5760);
  // The repacketizer keeps pointers to the frames it is given and does not copy them, so each
  // frame of a packet needs a buffer of its own until the packet is written.
  uint8_t coded[11][500], packet[6000];
  for (auto _ : state) {
    int64_t got = 0;
    // Whole packets only: at 80 ms a packet takes 1,280 samples, so 12 of them cover 15,360 of the
    // 16,000.
    for (size_t at = 0; at + static_cast<size_t>(320 * frames) <= pcm.size();
         at += static_cast<size_t>(320 * frames)) {
      // Without this reset the new frames would be added to those of the packet before.
      opus_repacketizer_init(rp);
      for (int i = 0; i < frames; ++i) {
        int n =
            opus_encode(enc, pcm.data() + at + static_cast<size_t>(i) * 320, 320, coded[i], 500);
        opus_repacketizer_cat(rp, coded[i], n);
      }
      int len = opus_repacketizer_out(rp, packet, sizeof(packet));
      // The output size is a limit, not a request: 5760 samples is far more than the 1,280 of an
      // 80 ms packet at 16 kHz.
      got += opus_decode(dec, packet, len, outpcm.data(), 5760, 0);
    }
    benchmark::DoNotOptimize(got);
  }
  opus_repacketizer_destroy(rp);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
}

// ---------------------------------------------------------------- speex

void SpeexFilters(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  auto pcm = second(rate);
  Pair p(&ms_speex_enc_desc, &ms_speex_dec_desc, rate, 3);
  p.start();
  // rate / 50 is 20 ms of samples: 160 at 8 kHz, 320 at 16 kHz.
  for (auto _ : state) benchmark::DoNotOptimize(p.run(pcm, rate / 50));
}

void SpeexBare(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  auto pcm = second(rate);
  const SpeexMode* mode = rate == 16000 ? &speex_wb_mode : &speex_nb_mode;
  void* enc = speex_encoder_init(mode);
  void* dec = speex_decoder_init(mode);
  // Narrowband is set by bit rate, wideband by quality.
  if (rate == 8000) {
    int br = 8000;
    speex_encoder_ctl(enc, SPEEX_SET_BITRATE, &br);
  } else {
    int q = 5;
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
  }
  int on = 1;
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &on);
  int fs = 0;
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &fs);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> in(static_cast<size_t>(fs)), out(static_cast<size_t>(fs));
  char buf[2000];
  for (auto _ : state) {
    for (size_t at = 0; at + static_cast<size_t>(fs) <= pcm.size(); at += static_cast<size_t>(fs)) {
      speex_bits_reset(&bits);
      // speex_encode_int takes a non-const buffer, so it gets a copy and the source stays the same
      // for later iterations.
      memcpy(in.data(), pcm.data() + at, static_cast<size_t>(fs) * 2);
      speex_encode_int(enc, in.data(), &bits);
      // The terminator lets a decoder tell the end of the packet from another frame.
      speex_bits_insert_terminator(&bits);
      int n = speex_bits_write(&bits, buf, sizeof(buf));
      speex_bits_read_from(&bits, buf, n);
      // Decodes whatever frames the packet holds; 10 bits or fewer are taken as padding, not as a
      // frame.
      while (speex_bits_remaining(&bits) > 10)
        if (speex_decode_int(dec, &bits, out.data()) != 0) break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  speex_decoder_destroy(dec);
}

// ---------------------------------------------------------------- AMR-NB

int amrLocal(int mode) {
  // Gives the local network type to use for an AMR mode: 2 gives 1, 5 gives 2, and 6 gives 3.
  return mode == 2 ? 1 : (mode == 5 ? 2 : 3);
}

void AmrFilters(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  auto pcm = second(8000);
  Pair p(&ms_amr_nb_enc_desc, &ms_amr_nb_dec_desc, 8000, amrLocal(mode));
  // Set before start(), so the encoder is prepared with the mode's network type already in place.
  ms_amr_enc_set_network_mode(p.enc, amrLocal(mode), 0, 0);
  p.start();
  for (auto _ : state) benchmark::DoNotOptimize(p.run(pcm, 160));
}

void AmrBare(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  auto pcm = second(8000);
  // The argument turns DTX on.
  void* enc = Encoder_Interface_init(1);
  void* dec = Decoder_Interface_init();
  int16_t in[160], out[160];
  uint8_t frame[64];
  for (auto _ : state) {
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
      // The library filters its input in place: encode a copy, as the filter does.
      memcpy(in, pcm.data() + at, sizeof(in));
      Encoder_Interface_Encode(enc, static_cast<Mode>(mode), in, frame, 0);
      // No length is passed: the first byte of the frame carries its type, from which the decoder
      // knows the size. The final 0 marks the frame as good.
      Decoder_Interface_Decode(dec, frame, out, 0);
    }
    benchmark::DoNotOptimize(out);
  }
  Encoder_Interface_exit(enc);
  Decoder_Interface_exit(dec);
}

}  // namespace

BENCHMARK(OpusFilters)->Arg(3)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpusBare)->Arg(3)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpeexFilters)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpeexBare)->Arg(8000)->Arg(16000)->Unit(benchmark::kMicrosecond);
// The arguments are AMR mode numbers, the same in both lists, so each filter run has a bare run to
// compare with.
BENCHMARK(AmrFilters)->Arg(2)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(AmrBare)->Arg(2)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
