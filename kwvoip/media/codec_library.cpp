// Codec support answered by creating one encoder and one decoder of each codec library once.
#include "kwvoip/media/codec_library.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opus/opus.h>
#include <speex/speex.h>
#include <strings.h>

namespace {

bool opus_works() {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  bool ok = enc != nullptr && dec != nullptr;
  if (enc != nullptr) opus_encoder_destroy(enc);
  if (dec != nullptr) opus_decoder_destroy(dec);
  return ok;
}

bool speex_works() {
  void* enc = speex_encoder_init(&speex_nb_mode);
  void* dec = speex_decoder_init(&speex_nb_mode);
  bool ok = enc != nullptr && dec != nullptr;
  if (enc != nullptr) speex_encoder_destroy(enc);
  if (dec != nullptr) speex_decoder_destroy(dec);
  return ok;
}

bool amr_works() {
  void* enc = Encoder_Interface_init(0);
  void* dec = Decoder_Interface_init();
  bool ok = enc != nullptr && dec != nullptr;
  if (enc != nullptr) Encoder_Interface_exit(enc);
  if (dec != nullptr) Decoder_Interface_exit(dec);
  return ok;
}

}  // namespace

int ms_codec_library_supported(const char* encoding) {
  if (encoding == nullptr) return 0;
  if (strcasecmp(encoding, "PCMU") == 0 || strcasecmp(encoding, "PCMA") == 0) return 1;
  // Each library is tried once per process (thread-safe static initialisation).
  if (strcasecmp(encoding, "opus") == 0) {
    static const bool ok = opus_works();
    return ok ? 1 : 0;
  }
  if (strcasecmp(encoding, "speex") == 0) {
    static const bool ok = speex_works();
    return ok ? 1 : 0;
  }
  if (strcasecmp(encoding, "AMR") == 0) {
    static const bool ok = amr_works();
    return ok ? 1 : 0;
  }
  return 0;
}
