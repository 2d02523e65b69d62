// Pieces of the audio stream shared by its files and its tests.
#pragma once

#include "kwvoip/media/ms_filter.h"

// The decoder-side resampler of the audio stream: codec rate -> output rate (0x20004 and
// 0x20d04), re-cut into 20 ms blocks of the output rate; each block carries the metadata words
// (b_meta1..b_meta6) of the last input block that fed it. Not registered: the stream creates it
// from this descriptor.
extern MSFilterDesc ms_audio_stream_recut_desc;
constexpr uint32_t MS_AUDIO_STREAM_RECUT_ID = 0x10001;

struct AudioStream;
// Unlinks the send and receive chains in the order the start linked them.
void audio_stream_unlink_graph(AudioStream* st);
