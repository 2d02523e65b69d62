// The WAV header reader of the file player: finds the rate, channel count and first audio byte
// of a RIFF/WAVE file, or tells that the file must be played as raw samples.
#pragma once

#include <sys/types.h>

struct MSWavInfo {
  int rate;          // unchanged when the header gives none
  int channels;      // unchanged when the header gives none
  off_t data_offset; // 0 for a raw file
  bool wav;          // false: raw samples from byte 0
};

// Reads the header of the open file |fd| (positioned at its start) and leaves the file at the
// first audio byte. |info| holds the current rate and channel count on entry. Returns 0, or -1
// when the header names a rate or channel count the player cannot play (0, negative or absurd).
int ms_wav_read_header(int fd, MSWavInfo* info);
