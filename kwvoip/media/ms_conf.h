// MSConf: a conference mixer of up to 128 mono 16-bit pins; output n carries the sum of every
// input but n. Pin 0 paces the mixing. Runs on its ticker's thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_conf_desc;

constexpr int MS_CONF_MAX_PINS = 128;
constexpr int MS_CONF_MAX_GRAIN_SAMPLES = 2560;
constexpr int MS_CONF_MAX_RATE = 128000;  // rate / 50 samples must fit a grain

// Base-class ids with this kind's meanings (int arguments).
constexpr uint32_t MS_CONF_SET_DIRECT_MODE = 0x20e04;
constexpr uint32_t MS_CONF_ENABLE_VAD = 0x20f04;
constexpr uint32_t MS_CONF_SET_AGC_LEVEL = 0x21404;
constexpr uint32_t MS_CONF_SET_MAX_GAIN = 0x21904;
constexpr uint32_t MS_CONF_ENABLE_HALF_DUPLEX = 0x21604;
constexpr uint32_t MS_CONF_SET_VAD_PROB_START = 0x21704;
constexpr uint32_t MS_CONF_SET_VAD_PROB_CONTINUE = 0x21804;
// Statistics of one pin: the method's result is the count (-1 for a bad or unlinked pin).
constexpr uint32_t MS_CONF_GET_DISCARDED = 0x21004;
constexpr uint32_t MS_CONF_GET_MISSED = 0x21104;
constexpr uint32_t MS_CONF_GET_PROCESSED = 0x21304;

// Event: a channel's smoothed energy after a grain.
struct MSConfLevel {
  float energy;
  int pin;
};
constexpr uint32_t MS_CONF_CHANNEL_LEVEL = 0x200308;
