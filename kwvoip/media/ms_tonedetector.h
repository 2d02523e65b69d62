// MSToneDetector: passes audio unchanged and raises an event when the configured tone has been
// present (Goertzel test per 20 ms frame) for its minimum duration. Runs on its ticker's thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_tone_detector_desc;

struct MSToneDefinition {
  char tone_name[8];    // not necessarily terminated
  int frequency;        // Hz; 0: none
  int min_duration;     // ms
  float min_amplitude;  // Goertzel ratio, 0..1
};
static_assert(sizeof(MSToneDefinition) == 20);

struct MSToneReport {
  char tone_name[8];         // padded with zero bytes
  uint64_t tone_start_time;  // ticker ms
};
static_assert(sizeof(MSToneReport) == 16);

constexpr uint32_t MS_TONE_DETECTOR_ADD_SCAN = 0x500014;     // MSToneDefinition
constexpr uint32_t MS_TONE_DETECTOR_CLEAR_SCANS = 0x500100;  // no argument
constexpr uint32_t MS_TONE_DETECTOR_EVENT = 0x500010;        // MSToneReport
// Our own: MS_FILTER_SET_SAMPLE_RATE (int Hz, 8000 by default) sets the analysis rate; frames
// stay 20 ms long.
