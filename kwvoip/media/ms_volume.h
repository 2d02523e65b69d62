// MSVolume: level measurement, static gain, echo limiter, automatic gain control, noise gate,
// DC removal and mute for 16-bit mono audio. Runs on its ticker's thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_volume_desc;

constexpr uint32_t MS_VOLUME_GET = 0x290004;                // float out: energy in dB
constexpr uint32_t MS_VOLUME_GET_LINEAR = 0x290104;         // float out
constexpr uint32_t MS_VOLUME_SET_GAIN = 0x290204;           // float, linear
constexpr uint32_t MS_VOLUME_SET_PEER = 0x2904c8;           // MSFilter* (an MSVolume) or null
constexpr uint32_t MS_VOLUME_SET_EA_THRESHOLD = 0x290504;   // float, 0..1
constexpr uint32_t MS_VOLUME_SET_EA_SPEED = 0x290604;       // float, 0..0.5 (rise rate)
constexpr uint32_t MS_VOLUME_SET_EA_FORCE = 0x290704;       // float
constexpr uint32_t MS_VOLUME_ENABLE_AGC = 0x290804;         // int
constexpr uint32_t MS_VOLUME_ENABLE_NOISE_GATE = 0x290904;  // int
constexpr uint32_t MS_VOLUME_SET_NOISE_GATE_THRESHOLD = 0x290a04;   // float
constexpr uint32_t MS_VOLUME_SET_EA_SUSTAIN = 0x290b04;             // int, ms
constexpr uint32_t MS_VOLUME_SET_NOISE_GATE_FLOORGAIN = 0x290c04;   // float
constexpr uint32_t MS_VOLUME_SET_DB_GAIN = 0x290d04;                // float, dB
constexpr uint32_t MS_VOLUME_GET_GAIN = 0x290e04;                   // float out, linear
constexpr uint32_t MS_VOLUME_GET_GAIN_DB = 0x290f04;                // float out, dB
constexpr uint32_t MS_VOLUME_REMOVE_DC = 0x291004;                  // int
constexpr uint32_t MS_VOLUME_SET_EA_TRANSMIT_THRESHOLD = 0x291104;  // float
constexpr uint32_t MS_VOLUME_SET_MUTE = 0x291204;                   // int
