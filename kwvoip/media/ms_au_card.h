// The sound-card driver "AU": the cards every call captures from and plays to, and their two
// filters, MSAURead (capture source) and MSAUWrite (playback sink).
//
// On Linux a card's "unit" is one of two back ends driven by an I/O thread that wakes every
// 15 ms slice (20 ms at 11025 and 22050 Hz):
//   - ALSA: a PCM opened with snd_pcm (a sound device, or a plug-in such as "null");
//   - virtual: capture from a WAV file, a sine tone, a pipe of raw samples or silence;
//     playback into a WAV file or a ring buffer that tests read back.
// Between the I/O thread and the filters (on the ticker thread) sit a queue of captured blocks
// and a playback byte buffer under the card's lock.
//
// Cards made by the driver's detection (ms_init), in this order:
//   "Audio Unit Receiver"  capture and playback: the ALSA PCM of "sound.alsa.device" when snd_pcm
//                          opens it (and "sound.device" is not "virtual"), else the virtual back
//                          end; the manager's default card.
//   "Audio Unit Speaker"   the same back end, playback only: it never captures.
//   "Audio Unit Virtual"   always the virtual back end, capture and playback.
// Their id texts are "AU: " and the name ("AU: Audio Unit Virtual").
//
// zuna.conf keys (read at ms_init; see platform/zuna.conf.example):
//   sound.card              the card calls use, by name or id (empty: the manager's default)
//   sound.device            "auto" (default), "alsa" or "virtual": the back end of the two
//                           device cards
//   sound.alsa.device       the ALSA PCM of the device cards ("default" when empty)
//   sound.virtual.capture   "silence" (default), "sine:<Hz>", "wav:<path>" or "pipe:<path>"
//   sound.virtual.playback  "ring" (default) or "wav:<path>"; the file is made anew the first
//                           time the process plays into it, and later units (the next sound or
//                           call, a restarted engine's card) add to it at its first rate
//
// What the phone's audio unit and audio session become here:
//   voice-processing I/O unit       one back end (ALSA PCMs or the virtual sources) and the card's
//                                   I/O thread, which runs the render slice (play, then capture)
//   render callback / capture pull  au_unit_render on the I/O thread, same buffering rules
//   preferred buffer duration       the slice: 15 ms (20 ms at 11025 and 22050 Hz)
//   preferred hardware rate, format the back end is opened at the card's rate, 16-bit, its channels
//   audio session activation        a flag only (no session manager on Linux); category, speaker
//                                   route override and the session's own echo cancelling have no
//                                   counterpart: ALSA gives raw capture, so the graph must cancel
//                                   echo (ms_au_card_has_builtin_echo_canceller answers 0)
//   interruption listener           ALSA underrun, overrun or suspend reported by a read or write
//                                   (the interruption begins and ends at once), or the test seam
//                                   ms_au_card_interrupt; the capture filter restarts the unit on a
//                                   100 ms tick by opening the PCMs again
//   unit reset                      ALSA drop and prepare of that direction, applied by the I/O
//                                   thread before its next slice
//
// Threads: card creation and the virtual set-up run on the call engine's thread before the
// card's filters are attached; the filters run on the ticker thread; the I/O thread is the card's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_au_read_desc;
extern MSFilterDesc ms_au_write_desc;
// The driver registered by ms_init in the "AU" slot.
extern MSSoundCardDesc au_card_desc;

inline constexpr const char* MS_AU_RECEIVER_NAME = "Audio Unit Receiver";
inline constexpr const char* MS_AU_SPEAKER_NAME = "Audio Unit Speaker";
inline constexpr const char* MS_AU_VIRTUAL_NAME = "Audio Unit Virtual";

// Captured blocks handed to the graph since a unit was last set up.
extern std::atomic<uint32_t> ms_au_captured_blocks;

// Where a virtual card's capture comes from and its playback goes. Texts as the zuna.conf keys.
struct MSVirtualCardParams {
  std::string capture = "silence";  // "silence", "sine:<Hz>", "wav:<path>", "pipe:<path>"
  std::string playback = "ring";    // "ring", "wav:<path>"
  bool loop = false;                // a WAV capture starts again at its end (else silence)
  // Test seams: no I/O thread (the test runs slices with ms_au_card_render), and the number of
  // unit starts that fail before one succeeds.
  bool manual = false;
  int failing_starts = 0;
  // The device reports an interruption (as an ALSA underrun does) at this capture slice of
  // the unit, once; 0: never.
  int interrupt_at_slice = 0;
};

// Back ends of a card.
enum MSAuBackend { MS_AU_BACKEND_VIRTUAL = 0, MS_AU_BACKEND_ALSA = 1 };

// Detection: adds the three cards to the manager (logs "au_detect").
void au_detect(MSSoundCardManager* m, MSSoundCardDesc* d);

// A new card of the "AU" driver on the virtual back end (not yet in any manager; add it with
// ms_sound_card_manager_add_card, which then owns it, or free it with ms_sound_card_destroy).
// A name of "Audio Unit Speaker" makes it playback only.
MSSoundCard* ms_virtual_card_new(const char* name, const MSVirtualCardParams* params);
// A new card of the "AU" driver on the ALSA PCM |pcm| (opened only when its unit starts).
MSSoundCard* ms_alsa_card_new(const char* name, const char* pcm);
// Changes a virtual card's sources; takes effect when its unit is next set up. -1 when the card
// is not a virtual "AU" card.
int ms_virtual_card_configure(MSSoundCard* c, const MSVirtualCardParams* params);

// The card calls use: "sound.card" of zuna.conf (a name or an id) when such a card exists, else
// the manager's default card.
MSSoundCard* ms_au_card_for_calls();
// The card's back end, or -1 when the card is not of this driver.
int ms_au_card_backend(MSSoundCard* c);
// 1 when the card cancels echo on its own (the virtual card: its capture holds no echo of its
// playback), 0 when the graph must (ALSA), -1 when the card is not of this driver.
int ms_au_card_has_builtin_echo_canceller(MSSoundCard* c);
// A one-line description of the card's back end for listings ("ALSA PCM default", "virtual:
// capture wav:/tmp/a.wav, playback ring").
std::string ms_au_card_describe(MSSoundCard* c);

// The manager's cards, one per line: id, capabilities, back end, and marks for the default card
// and the card calls use ("zuna --media-devices").
std::string ms_sound_cards_listing();

// Direct clients of a card's unit, without a filter graph (the voice clip engines' audio units).
// Each slice (I/O thread, or ms_au_card_render) asks the render client to fill the playback
// slice and hands the captured slice to the capture client, mono 16-bit at the client's rate; a
// render client takes the place of the playback filter. Attaching starts the unit (restarting it
// at the client's rate); detaching waits for a call in progress, so the client's objects may go
// once it returns, and releases an idle unit. 0, or -1 when the card is not of this driver or
// (capture) plays only.
using MSAuRenderFn = std::function<void(int16_t* samples, int frames)>;
using MSAuCaptureFn = std::function<void(const int16_t* samples, int frames)>;
int ms_au_card_attach_render(MSSoundCard* c, unsigned rate, MSAuRenderFn fn);
int ms_au_card_attach_capture(MSSoundCard* c, unsigned rate, MSAuCaptureFn fn);
void ms_au_card_detach_render(MSSoundCard* c);
void ms_au_card_detach_capture(MSSoundCard* c);

// Test seams.
// Runs one slice of |frames| frames as the I/O thread does (render callback). -1 when the card
// is not of this driver.
int ms_au_card_render(MSSoundCard* c, int frames);
// The audio session's interruption listener: |begin| 1 when an interruption begins (the unit
// stops), 0 when it ends (the capture filter restarts the unit on a 100 ms tick).
void ms_au_card_interrupt(MSSoundCard* c, int begin);
// Reads up to |max_bytes| of the virtual card's played ring; returns the bytes read.
int ms_virtual_card_read_ring(MSSoundCard* c, uint8_t* out, int max_bytes);

// Fields of a card for tests and the call statistics.
struct MSAuCardState {
  int unit_started;
  int reading;
  int writing;
  int restart_pending;
  int playback_only;
  uint32_t silent_frames;
  uint32_t late_flushed_bytes;  // playback dropped because the ticker fell behind
  int playback_bytes;  // held in the playback buffer
  int capture_blocks;  // waiting in the capture queue
  int unit_starts;     // units created and started since the card was made
  int unit_releases;   // units released since the card was made
  int unit_restarts;   // restarts after an interruption
  int session_active;
  unsigned unit_rate;  // the rate the running unit plays at; 0 when none runs
};
int ms_au_card_get_state(MSSoundCard* c, MSAuCardState* out);
