// The call core record. Only the codec, bandwidth and video fields exist so far; the record
// grows with the calls, registrations and settings.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_list.h"

struct payload_profile;

struct KWVoipCodecsConfig {
  MSList* audio_codecs;  // payload_desc: the registered copies themselves
  MSList* video_codecs;
};

struct KWVoipNetConfig {
  int download_bw;  // kbit/s, <= 0 unlimited
  int upload_bw;    // kbit/s, <= 0 unlimited
};

struct KWVoipVideoConfig {
  bool capture;
  bool display;
};

struct KWVoip {
  payload_profile* profile;       // the RTP stack's "AV profile"
  const char* own_service_codecs;  // non-null: the own-service codec set (opus 16000 Hz, AMR)
  KWVoipCodecsConfig codecs_conf;
  KWVoipNetConfig net_conf;
  KWVoipVideoConfig video_conf;
  int audio_bw;  // kbit/s the current audio codec needs
};
