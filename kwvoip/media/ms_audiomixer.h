// MSAudioMixer: adds up to 20 interleaved 16-bit inputs, each with its own gain, into one
// output block per tick (a pump: silence when nothing arrives). Runs on its ticker's thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_audio_mixer_desc;

constexpr int MS_AUDIO_MIXER_MAX_INPUTS = 20;

struct MSMixerPinGain {
  int pin;
  float gain;  // linear
};

constexpr uint32_t MS_AUDIO_MIXER_SET_INPUT_GAIN = 0x420008;  // MSMixerPinGain
// Format: MS_FILTER_SET_NCHANNELS / GET_NCHANNELS / SET_SAMPLE_RATE / GET_SAMPLE_RATE, taking
// effect at the next preprocess.
