// MSSpeexEC: the echo-canceller stage between the far-end (pin 0) and microphone (pin 1) chains.
// Far-end audio passes unchanged; microphone audio goes through an optional speexdsp echo
// canceller (for cards without cancelling of their own), then a fixed low-pass and a 1.5 gain.
// Runs on its ticker's thread; methods may be called from another thread.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_speex_ec_desc;

// Echo-canceller interface (class 0x4004), int arguments unless noted.
constexpr uint32_t MS_ECHO_CANCELLER_SET_DELAY = 0x40040004;        // ms the far end leads the echo
constexpr uint32_t MS_ECHO_CANCELLER_SET_FRAMESIZE = 0x40040104;    // samples per cancelling step
constexpr uint32_t MS_ECHO_CANCELLER_SET_TAIL_LENGTH = 0x40040204;  // ms of echo path modelled
constexpr uint32_t MS_ECHO_CANCELLER_OPTION_3 = 0x40040301;         // one byte: accepted, ignored
constexpr uint32_t MS_ECHO_CANCELLER_OPTION_4 = 0x40040401;         // one byte: accepted, ignored

// Our own: int, non-zero runs speexdsp's canceller before the low-pass (default 0: the card
// cancels echo itself). Takes effect at the next processed block.
constexpr uint32_t MS_SPEEX_EC_ENABLE_CANCELLER = 0x1c0004;
// Our own: int out, 1 while the canceller is switched on.
constexpr uint32_t MS_SPEEX_EC_GET_CANCELLER = 0x1c0104;
// Our own: int, non-zero (the default) gives microphone audio the low-pass and the 1.5 gain; 0
// passes it as it is (audio played from a file in place of a microphone).
constexpr uint32_t MS_SPEEX_EC_ENABLE_MIC_SHAPING = 0x1c0204;

// Defaults of the canceller when the stream gives 0 (or nothing).
constexpr int MS_SPEEX_EC_DEFAULT_TAIL_MS = 250;
constexpr int MS_SPEEX_EC_DEFAULT_FRAME_MS = 10;  // the ticker's step: the least delay added
// Samples the low-pass handles in one piece; larger messages are filtered piece by piece.
constexpr int MS_SPEEX_EC_MAX_PIECE = 640;

// The stream's session details; stored for the debug page only, they change no processing.
void ms_speex_ec_set_session_info(MSFilter* f, int enable_dump, int no_ice_transport);

// Microphone messages processed by the most recently created MSSpeexEC (the call engine's
// statistics read it from any thread).
int ms_speex_ec_get_mic_count();
