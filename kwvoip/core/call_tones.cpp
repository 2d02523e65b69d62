// Local DTMF tones: the current call's tone player (the DTMF generator on its audio stream's
// receive path) plays a digit for the user, for a fixed length or until stopped.
#include "kwvoip/core/call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_filter.h"

namespace {

// The current call's tone player. The core never starts a ring stream, so there is no other.
MSFilter* tone_player(KWVoip* core) {
  tovoCall* call = core->current_call;
  if (call == nullptr || call->audiostream == nullptr) return nullptr;
  return call->audiostream->dtmfgen;
}

}  // namespace

void tovo_voip_core_play_dtmf(KWVoip* core, char digit, int duration_ms) {
  MSFilter* gen = tone_player(core);
  if (gen == nullptr) return;
  // A positive duration plays the player's own fixed length; the value itself is not used.
  ms_filter_call_method(gen, duration_ms <= 0 ? MS_DTMF_GEN_START : MS_DTMF_GEN_PLAY, &digit);
}

void tovo_voip_core_stop_dtmf(KWVoip* core) {
  MSFilter* gen = tone_player(core);
  if (gen != nullptr) ms_filter_call_method_noarg(gen, MS_DTMF_GEN_STOP);
}

void tovo_voip_core_stop_ringing(KWVoip* core) {
  // The core never starts a ring stream; nothing to release.
  (void)core;
}
