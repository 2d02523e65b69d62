// The sound settings that a started audio stream takes from the configuration store ("sound"
// section), worked out apart from the stream so that their rules can be checked on their own.
#pragma once

#include <cstdint>
#include <vector>

struct KWVoipConfig;

enum AudioSettingTarget {
  AUDIO_SETTING_MIC_GAIN = 0,  // audio_stream_set_mic_gain; no method id
  AUDIO_SETTING_SEND_VOLUME = 1,
  AUDIO_SETTING_RECV_VOLUME = 2,
  AUDIO_SETTING_EQUALIZER = 3,
};

// One call to make: a method of a filter of the stream (an int argument when is_int, else one
// float, or three for an equalizer band).
struct AudioSetting {
  int target;  // AudioSettingTarget
  uint32_t method;
  bool is_int;
  int ivalue;
  float fvalue[3];
};

// Which filters the stream has.
struct AudioSettingFilters {
  bool send_volume;
  bool recv_volume;
  bool equalizer;
};

// The calls in their order: microphone gain (0 when muted), the playback gain in dB when not 0,
// the send volume's DC removal, echo limiter and noise gate, the receive volume's noise gate
// (threshold = the echo limiter's, floor gain = 1 / microphone gain, 1 when that gain is 0 or
// less), the equalizer's switch and the bands of "eq_gains" up to the first malformed triple.
std::vector<AudioSetting> tovo_voip_audio_settings(KWVoipConfig* cfg, bool mic_muted, int playback_gain_db,
                                                   AudioSettingFilters filters);
