// The playout filter "antijitter": releases one 20 ms block every second tick from the
// decoded audio of the receive chain, keeps the backlog between a low and a high target by
// removing quiet blocks, conceals gaps with smoothed noise and asks the opus decoder to catch
// up before the queue runs dry.
//
// Thread: runs on the audio ticker thread; ms_antijitter_set_codec is called before the graph
// is attached. The process-wide limits below are shared by every instance (one call at a time).
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_antijitter_desc;

// Peak below which a block may go when the backlog is far above target (2000 or 1800 by path).
extern int ms_antijitter_trim_peak_limit;
// Peak below which a block may go in drop mode.
extern int ms_antijitter_silence_peak_limit;
// The backlog at which blocks go regardless of content is this + 70.
extern int ms_antijitter_flush_margin;

// The stream's "newv" value and codec kind (1 AMR, 2 speex, 3 PCMA, 4 PCMU, 5 x-udpftp, 6 opus).
void ms_antijitter_set_codec(MSFilter* f, int codec_version, int codec_kind);

// The filter's state for tests and statistics.
struct MSAntijitterState {
  uint32_t tick_count;
  int low_target;
  int high_target;
  int block_size;
  int underrun;
  int drop_mode;
  int drop_budget;
  int concealment_run;
};
MSAntijitterState ms_antijitter_get_state(MSFilter* f);
