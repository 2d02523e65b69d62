// MSSpeexEC on sox-made files: the far end and a microphone file holding its delayed,
// attenuated echo go file player -> MSSpeexEC -> recorder; sox measures how much quieter the
// recording is with speexdsp's canceller than without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "../media_test_util.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_speexec.h"

namespace {

using mstest::run;

// "RMS     amplitude" of sox's stat over the file from |from_s| seconds on.
double soxRms(const std::string& path, double from_s) {
  std::string out;
  run("sox " + path + " -n trim " + std::to_string(from_s) + " stat", &out);
  const size_t at = out.find("RMS     amplitude");
  if (at == std::string::npos) return -1;
  return std::atof(out.c_str() + out.find(':', at) + 1);
}

// Plays |far| and |mic| through one MSSpeexEC into |out|, stepping the graph tick by tick.
void runGraph(const std::string& far, const std::string& mic, const std::string& out, bool cancel,
              int ticks) {
  MSFilter* pfar = ms_filter_new_from_desc(&ms_file_player_desc);
  MSFilter* pmic = ms_filter_new_from_desc(&ms_file_player_desc);
  MSFilter* ec = ms_filter_new_from_desc(&ms_speex_ec_desc);
  MSFilter* sink = ms_filter_new_from_desc(&ms_void_sink_desc);
  MSFilter* rec = ms_filter_new_from_desc(&ms_file_rec_desc);
  ASSERT_EQ(ms_filter_call_method(pfar, MS_FILE_PLAYER_OPEN, const_cast<char*>(far.c_str())), 0);
  ASSERT_EQ(ms_filter_call_method(pmic, MS_FILE_PLAYER_OPEN, const_cast<char*>(mic.c_str())), 0);
  int rate = 16000, on = cancel ? 1 : 0;
  ms_filter_call_method(ec, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ms_filter_call_method(ec, MS_SPEEX_EC_ENABLE_CANCELLER, &on);
  ms_filter_call_method(rec, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ASSERT_EQ(ms_filter_call_method(rec, MS_FILE_REC_OPEN, const_cast<char*>(out.c_str())), 0);
  ms_filter_link(pfar, 0, ec, 0);
  ms_filter_link(pmic, 0, ec, 1);
  ms_filter_link(ec, 0, sink, 0);
  ms_filter_link(ec, 1, rec, 0);
  mstest::FakeTicker ticker;
  MSFilter* order[] = {pfar, pmic, ec, sink, rec};
  for (MSFilter* f : order) ticker.attach(f);
  ms_filter_call_method_noarg(pfar, MS_FILE_PLAYER_START);
  ms_filter_call_method_noarg(pmic, MS_FILE_PLAYER_START);
  ms_filter_call_method_noarg(rec, MS_FILE_REC_START);
  for (int t = 0; t < ticks; ++t) {
    ticker.t.time = 10 * static_cast<uint64_t>(t);
    for (MSFilter* f : order) ms_filter_process(f);
  }
  ms_filter_call_method_noarg(rec, MS_FILE_REC_CLOSE);
  for (MSFilter* f : order) ticker.detach(f);
  ms_filter_unlink(pfar, 0, ec, 0);
  ms_filter_unlink(pmic, 0, ec, 1);
  ms_filter_unlink(ec, 0, sink, 0);
  ms_filter_unlink(ec, 1, rec, 0);
  for (MSFilter* f : order) ms_filter_destroy(f);
}

TEST(SpeexEcSox, EchoInTheMicrophoneFileIsTenDecibelsQuieterOnceConverged) {
  ASSERT_EQ(run("sox --version"), 0) << "sox is needed (Debian package sox)";
  mstest::TempDir dir;
  const std::string far = dir.file("far.wav"), mic = dir.file("mic.wav");
  // Speech-like far end: pink noise with a 3 Hz swell; the room returns it 40 ms later, 8 dB
  // down and dulled.
  ASSERT_EQ(run("sox -R -n -r 16000 -b 16 -c 1 " + far + " synth 8 pinknoise tremolo 3 60 gain -6"),
            0);
  ASSERT_EQ(run("sox -R " + far + " " + mic + " lowpass 3500 delay 0.04 gain -8 trim 0 8"), 0);
  const std::string plain = dir.file("plain.wav"), cancelled = dir.file("cancelled.wav");
  runGraph(far, mic, plain, false, 800);
  runGraph(far, mic, cancelled, true, 800);
  const double before = soxRms(plain, 5), after = soxRms(cancelled, 5);
  ASSERT_GT(before, 0.01) << "the echo should be audible without the canceller";
  ASSERT_GE(after, 0);
  const double reduction = 20 * std::log10(before / std::max(after, 1.0 / 32768));
  printf("echo rms %.5f -> %.5f: %.1f dB less\n", before, after, reduction);
  EXPECT_GE(reduction, 10.0);
}

}  // namespace
