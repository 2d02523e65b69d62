// The audio stream's start: session set-up from the negotiated media, the codec and processing
// filters, the two chains at 16000 Hz, and the ticker "Audio MSTicker"; the handlers of the
// session's telephone-event and payload-type signals.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/audio_stream_internal.h"
#include "kwvoip/media/ms_antijitter.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_speexec.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// Turns a created stream into a running two-way graph and changes its codecs while it runs. The
// start sets up the session from the negotiated payload, creates and configures the filters, links
// capture to sender and receiver to playback, and only then attaches both heads to the ticker.
// Between the card side and the codecs audio runs at this rate, with resamplers where a codec or
// card differs. Later changes replace only the codec end of a chain: swap_decoder for receiving,
// audio_stream_change_send_payload for sending.
constexpr int kGraphRate = 16000;

// The statistics and profile blocks are handed over as pointers, so the filter sees later changes
// to them. The transport and newv are copied as they are now, so newv must be set in the session
// first.
void fill_session_fields(MSFilter* f, rtp_session* s) {
  if (f == nullptr) return;
  f->ice = s->ice.load();
  f->ice_in_use = s->ice_in_use;
  f->local_net_type = s->local_net_type;
  f->remote_net_type = s->remote_net_type;
  f->session_stats = s->stat_block;
  f->profile_block = s->profile_block;
  f->codec_version = s->newv;
}

int codec_kind_of(const char* mime) {
  if (mime == nullptr) return 0;
  if (strcmp(mime, "AMR") == 0) return RTP_CODEC_AMR;
  if (strcmp(mime, "speex") == 0) return RTP_CODEC_SPEEX;
  if (strcmp(mime, "PCMA") == 0) return RTP_CODEC_PCMA;
  if (strcmp(mime, "PCMU") == 0) return RTP_CODEC_PCMU;
  if (strcmp(mime, "x-udpftp") == 0) return RTP_CODEC_UDPFTP;
  if (strcmp(mime, "opus") == 0) return RTP_CODEC_OPUS;
  return 0;
}

// RTP payload numbers have 7 bits, so 0 to 127 covers the whole profile. The answer decides
// whether G.711 needs tones in the audio itself.
bool has_telephone_event(const payload_profile* prof) {
  for (int i = 0; i < 128; ++i) {
    const payload_desc* d = payload_profile_get(prof, i);
    if (d != nullptr && d->mime_type != nullptr && strcasecmp(d->mime_type, "telephone-event") == 0) return true;
  }
  return false;
}

// The PCM rate a codec filter works at once told the payload's clock rate: its own answer,
// else the clock rate (G.711 and AMR-NB have no rate method and run at 8000 Hz).
int pcm_rate_of(MSFilter* codec, int clock_rate) {
  int rate = 0;
  // A failed query and an answer of 0 or less are treated alike.
  if (ms_filter_call_method(codec, MS_FILTER_GET_SAMPLE_RATE, &rate) != 0 || rate <= 0) rate = clock_rate;
  return rate;
}

MSFilter* make_resampler(int in_rate, int out_rate) {
  MSFilter* r = ms_filter_new(MS_RESAMPLE_ID);
  if (r == nullptr) return nullptr;
  ms_filter_call_method(r, MS_FILTER_SET_SAMPLE_RATE, &in_rate);
  ms_filter_call_method(r, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out_rate);
  return r;
}

MSFilter* make_recut(int in_rate, int out_rate) {
  MSFilter* r = ms_filter_new_from_desc(&ms_audio_stream_recut_desc);
  ms_filter_call_method(r, MS_FILTER_SET_SAMPLE_RATE, &in_rate);
  ms_filter_call_method(r, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out_rate);
  return r;
}

// Tells a decoder what the start tells it: sample rate, receive fmtp, session fields, and
// returns its PCM rate.
int configure_decoder(MSFilter* dec, const payload_desc* pd, rtp_session* s) {
  int clock = pd->clock_rate;
  ms_filter_call_method(dec, MS_FILTER_SET_SAMPLE_RATE, &clock);
  if (pd->recv_fmtp != nullptr) ms_filter_call_method(dec, MS_FILTER_ADD_FMTP, pd->recv_fmtp);
  fill_session_fields(dec, s);
  // Asked last, after the codec has been given both the clock rate and the fmtp.
  return pcm_rate_of(dec, clock);
}

int configure_encoder(MSFilter* enc, const payload_desc* pd, rtp_session* s) {
  int clock = pd->clock_rate;
  ms_filter_call_method(enc, MS_FILTER_SET_SAMPLE_RATE, &clock);
  if (pd->send_fmtp != nullptr) ms_filter_call_method(enc, MS_FILTER_ADD_FMTP, pd->send_fmtp);
  fill_session_fields(enc, s);
  return pcm_rate_of(enc, clock);
}

// The payload picker of the decoders that take one: a later packet of the session by sequence
// number, or null.
msgb* pick_payload(void* ctx, uint16_t seq) {
  return rtpsess_find_queued_seq(static_cast<AudioStream*>(ctx)->session, seq);
}

void install_picker(MSFilter* dec, AudioStream* st) {
  if (!ms_filter_has_method(dec, MS_FILTER_SET_PAYLOAD_PICKER)) return;
  // The context comes first and the function second; the context is the stream that pick_payload
  // casts back.
  void* words[2] = {st, reinterpret_cast<void*>(&pick_payload)};
  ms_filter_call_method(dec, MS_FILTER_SET_PAYLOAD_PICKER, words);
}

void on_telephone_event(rtp_session*, uintptr_t event, uintptr_t, void* ud) {
  static const char kDigits[] = "0123456789*#ABCD";
  auto* st = static_cast<AudioStream*>(ud);
  // Events 0 to 15 index the digit table, so event 10 plays '*' and event 12 plays 'A'. Higher
  // events have no digit and are dropped, and play_dtmfs is read for each event, so switching it
  // takes effect at the next one.
  if (event > 15 || st->dtmfgen == nullptr || !st->play_dtmfs) return;
  char digit = kDigits[event];
  ms_filter_call_method(st->dtmfgen, MS_DTMF_GEN_PLAY, &digit);
}

// Replaces the decoder (and its resampler) between the receiver and the tone player. Runs on
// the ticker thread inside the receiver's processing, or on the caller's thread under the
// ticker's lock.
void swap_decoder(AudioStream* st, int pt) {
  rtp_session* s = st->session;
  const payload_desc* pd = payload_profile_get(s->recv_profile, pt);
  if (pd == nullptr || pd->mime_type == nullptr) return;
  // Created before anything is unlinked, so an unknown codec leaves the running decoder in place.
  MSFilter* dec = ms_filter_create_decoder(pd->mime_type);
  if (dec == nullptr) return;
  if (st->decoder != nullptr && st->decoder->desc == dec->desc) {
    ms_filter_destroy(dec);  // the same codec: keep the running one
    return;
  }
  // The old pieces are cut out of the chain before they are destroyed, so the receiver and the
  // tone player keep no link to a freed filter.
  ms_filter_unlink(st->rtprecv, 0, st->decoder, 0);
  if (st->dec_resampler != nullptr) {
    ms_filter_unlink(st->decoder, 0, st->dec_resampler, 0);
    ms_filter_unlink(st->dec_resampler, 0, st->dtmfgen, 0);
    // The graph stays attached during the swap, so the ticker does not postprocess the filters
    // that leave; it is done by hand before each is destroyed.
    ms_filter_postprocess(st->dec_resampler);
    ms_filter_destroy(st->dec_resampler);
    st->dec_resampler = nullptr;
  } else {
    ms_filter_unlink(st->decoder, 0, st->dtmfgen, 0);
  }
  ms_filter_postprocess(st->decoder);
  ms_filter_destroy(st->decoder);
  st->decoder = dec;
  // Packets of the old payload still queued must not reach the new decoder, and the new
  // payload's clock starts its own timing: resynchronise the receive side on this packet.
  rtpsess_resync(s);
  rtpsess_set_recv_payload_type(s, pt);
  ms_filter_call_method(st->rtprecv, MS_RTP_RECV_SET_SESSION, s);
  install_picker(dec, st);
  // The codec's PCM rate decides the new links: at 8000 Hz a resampler goes between decoder and
  // tone player, at 16000 Hz the two are joined directly.
  const int rate = configure_decoder(dec, pd, s);
  ms_filter_link(st->rtprecv, 0, dec, 0);
  if (rate != kGraphRate) {
    st->dec_resampler = make_recut(rate, kGraphRate);
    ms_filter_link(dec, 0, st->dec_resampler, 0);
    ms_filter_link(st->dec_resampler, 0, st->dtmfgen, 0);
    ms_filter_preprocess(st->dec_resampler, st->ticker);
  } else {
    ms_filter_link(dec, 0, st->dtmfgen, 0);
  }
  // Attaching to the ticker is what normally preprocesses filters. These join a graph that is
  // already attached, so they are prepared here before their first tick.
  ms_filter_preprocess(dec, st->ticker);
  rtp_log(RTP_MESSAGE, "audio stream: decoder now %s (payload %d)", pd->mime_type, pt);
}

void on_payload_type_changed(rtp_session* s, uintptr_t arg, uintptr_t, void* ud) {
  auto* st = static_cast<AudioStream*>(ud);
  // Until the start has created the ticker there is no running chain to change, and the signal is
  // ignored.
  if (st->ticker == nullptr || st->decoder == nullptr) return;
  // A zero argument takes the payload number from the session's last_pt instead.
  const int pt = arg != 0 ? static_cast<int>(arg) : s->last_pt;
  swap_decoder(st, pt);
}

}  // namespace

// Returns 0 with the graph running, or -1 when the payload, the sender's session or a codec is
// missing. On -1 the filters created so far stay in the stream and the ticker is still null;
// audio_stream_stop releases them and skips the unlinking.
int audio_stream_start_full(const AudioStreamStartParams* p) {
  AudioStream* st = p->stream;
  rtp_session* s = st->session;
  // 1-3: the session.
  s->relay.start_time.store(static_cast<int64_t>(time(nullptr)));
  rtpsess_set_profile(s, p->profile);
  if (p->remote_rtp_port > 0) rtpsess_set_remote(s, p->remote_addr, p->remote_rtp_port, p->remote_rtcp_port);
  rtpsess_set_payload_type(s, p->payload_type);
  rtpsess_reset_jitter(s, p->jitter_comp);
  // 4-6: the RTP filters and the tone player.
  if (p->remote_rtp_port > 0) ms_filter_call_method(st->rtpsend, MS_RTP_SEND_SET_SESSION, s);
  st->rtprecv = ms_filter_new(MS_RTP_RECV_ID);
  ms_filter_call_method(st->rtprecv, MS_RTP_RECV_SET_SESSION, s);
  st->dtmfgen = ms_filter_new(MS_DTMF_GEN_ID);
  rtpsess_connect_signal(s, "telephone-event", on_telephone_event, st);
  rtpsess_connect_signal(s, "payload_type_changed", on_payload_type_changed, st);
  // 7-8: capture and playback.
  if (p->captcard != nullptr) {
    st->soundread = ms_sound_card_create_reader(p->captcard);
  } else {
    st->soundread = ms_filter_new(MS_FILE_PLAYER_ID);
    // Created before the file is opened, because audio_stream_play_file sets this resampler from
    // the file's rate.
    st->read_resampler = ms_filter_new(MS_RESAMPLE_ID);
    if (p->infile != nullptr) audio_stream_play_file(st, p->infile);
  }
  if (p->playcard != nullptr) {
    st->soundwrite = ms_sound_card_create_writer(p->playcard);
  } else {
    st->soundwrite = ms_filter_new(MS_FILE_REC_ID);
    if (p->outfile != nullptr) {
      int rate = kGraphRate;
      // The recorder is told its rate before audio_stream_record_file opens and starts the file.
      ms_filter_call_method(st->soundwrite, MS_FILTER_SET_SAMPLE_RATE, &rate);
      audio_stream_record_file(st, p->outfile);
    }
  }
  // 9-11: the payload.
  const payload_desc* pd = payload_profile_get(p->profile, p->payload_type);
  if (pd == nullptr) {
    rtp_log(RTP_ERROR, "audio stream: no payload %d in the profile", p->payload_type);
    return -1;
  }
  s->codec_kind = codec_kind_of(pd->mime_type);
  // Cleared first, so that a payload without the parameter does not keep the value of an earlier
  // one; "newv=2" in the send fmtp gives 2. The codecs and the playout filter read it further
  // down, so it has to be settled here.
  s->newv = 0;
  char buf[16];
  if (pd->send_fmtp != nullptr && fmtp_find_value(pd->send_fmtp, "newv", buf, sizeof(buf))) s->newv = atoi(buf);
  rtpsess_set_remote_rtp_port(s, p->remote_rtp_port);
  if (ICETransport* ice = s->ice.load()) rtpsess_take_ice_ports(ice, s, 0);
  // 12-14: in-band DTMF and the codecs.
  if (!has_telephone_event(p->profile) && pd->mime_type != nullptr &&
      (strcasecmp(pd->mime_type, "pcmu") == 0 || strcasecmp(pd->mime_type, "pcma") == 0))
    st->dtmfgen_inband = ms_filter_new(MS_DTMF_GEN_ID);
  int send_rate = 0;
  // The rate itself is not used later; the query shows whether the sender has a session to work
  // with.
  if (ms_filter_call_method(st->rtpsend, MS_FILTER_GET_SAMPLE_RATE, &send_rate) != 0) {
    rtp_log(RTP_ERROR, "audio stream: the sender has no session");
    return -1;
  }
  st->encoder = ms_filter_create_encoder(pd->mime_type);
  st->decoder = ms_filter_create_decoder(pd->mime_type);
  // Both directions are required: a codec that can only encode or only decode ends the start.
  if (st->encoder == nullptr || st->decoder == nullptr) {
    rtp_log(RTP_ERROR, "audio stream: no codec for %s", pd->mime_type);
    return -1;
  }
  st->encoder->ice = s->ice.load();
  st->decoder->ice = s->ice.load();
  // Comparing three letters takes in every name that begins with "amr", in either case. A missing
  // network type is passed as 0.
  if (strncasecmp(pd->mime_type, "amr", 3) == 0)
    ms_amr_enc_set_network_mode(st->encoder, s->local_net_type != nullptr ? *s->local_net_type : 0,
                                s->stat_block[RTP_STAT_VIDEO_CALL], s->stat_block[RTP_STAT_PLUS86]);
  // 15: codec configuration; the graph runs at 16000 Hz, codecs of another rate get resamplers.
  install_picker(st->decoder, st);
  const int enc_rate = configure_encoder(st->encoder, pd, s);
  const int dec_rate = configure_decoder(st->decoder, pd, s);
  st->codec_rate = enc_rate;
  // For G.711 at 8000 Hz this makes a 16000 -> 8000 resampler for sending and an 8000 -> 16000 one
  // for receiving. A 16000 Hz codec gets neither.
  if (enc_rate != kGraphRate) st->enc_resampler = make_resampler(kGraphRate, enc_rate);
  if (dec_rate != kGraphRate) st->dec_resampler = make_recut(dec_rate, kGraphRate);
  int graph_rate = kGraphRate;
  ms_filter_call_method(st->dtmfgen, MS_FILTER_SET_SAMPLE_RATE, &graph_rate);
  if (st->dtmfgen_inband != nullptr) {
    // This generator sits behind the encoder's resampler, so it works at the codec's rate, unlike
    // the receive-side tone player at 16000 Hz.
    int r = enc_rate;
    ms_filter_call_method(st->dtmfgen_inband, MS_FILTER_SET_SAMPLE_RATE, &r);
  }
  // 16-17: volumes.
  st->use_gc = 0;
  st->use_ng = 0;
  st->volsend = ms_filter_new(MS_VOLUME_ID);
  st->volrecv = ms_filter_new(MS_VOLUME_ID);
  for (MSFilter* v : {st->volsend, st->volrecv}) ms_filter_call_method(v, MS_FILTER_SET_SAMPLE_RATE, &graph_rate);
  // The mode may have been chosen before the volume filters existed; it is applied now that both
  // do.
  audio_stream_enable_echo_limiter(st, st->el_type);
  audio_stream_enable_noise_gate(st, st->use_ng);
  // 18: the playout filter.
  st->antijitter = ms_filter_new(MS_ANTIJITTER_ID);
  ms_filter_call_method(st->antijitter, MS_FILTER_SET_SAMPLE_RATE, &graph_rate);
  st->antijitter->ice_in_use = s->ice_in_use;
  st->antijitter->remote_net_type = s->remote_net_type;
  st->antijitter->local_net_type = s->local_net_type;
  st->antijitter->session_stats = s->stat_block;
  // Needs newv and codec_kind, which were set from the payload above.
  ms_antijitter_set_codec(st->antijitter, s->newv, s->codec_kind);
  // 19: the card rates; a card that refuses 16000 Hz gets a resampler.
  if (ms_filter_call_method(st->soundread, MS_FILTER_SET_SAMPLE_RATE, &graph_rate) != 0 && st->read_resampler == nullptr)
    st->read_resampler = ms_filter_new(MS_RESAMPLE_ID);
  // A non-zero result means the rate was refused. The null test keeps a resampler that already
  // exists.
  if (ms_filter_call_method(st->soundwrite, MS_FILTER_SET_SAMPLE_RATE, &graph_rate) != 0 && st->write_resampler == nullptr)
    st->write_resampler = ms_filter_new(MS_RESAMPLE_ID);
  int one = 1;
  ms_filter_call_method(st->soundwrite, MS_FILTER_SET_NCHANNELS, &one);
  rtpsess_set_playback_filter(s, st->soundwrite);
  // 20: the echo-canceller stage (absent when no such filter is registered).
  st->ec = ms_filter_new(MS_SPEEX_EC_ID);
  if (st->ec != nullptr) {
    ms_speex_ec_set_session_info(st->ec, s->profile_block[AUDIO_PROFILE_ENABLE_DUMP], s->ice.load() == nullptr ? 1 : 0);
    fill_session_fields(st->ec, s);
    // A card that cancels no echo itself (ALSA) gets speexdsp's canceller in this stage; the
    // virtual card and the files hold no echo of the loudspeaker.
    int cancel = p->captcard != nullptr && ms_au_card_has_builtin_echo_canceller(p->captcard) == 0 ? 1 : 0;
    ms_filter_call_method(st->ec, MS_SPEEX_EC_ENABLE_CANCELLER, &cancel);
    // The low-pass and the gain suit a microphone; a file played in its place goes out as it is.
    int shape = p->captcard != nullptr ? 1 : 0;
    ms_filter_call_method(st->ec, MS_SPEEX_EC_ENABLE_MIC_SHAPING, &shape);
    ms_filter_call_method(st->ec, MS_FILTER_SET_SAMPLE_RATE, &graph_rate);
    // Zero means that no tail length was set, and the filter keeps its own.
    if (st->ec_tail_len != 0) ms_filter_call_method(st->ec, MS_ECHO_CANCELLER_SET_TAIL_LENGTH, &st->ec_tail_len);
    int delay = st->ec_delay;
    // Without a set delay it is derived from the capture latency less 30: a latency of 120 gives
    // 90, and 20 gives 0 rather than a negative delay. If the filter reports no latency, the delay
    // stays 0.
    if (delay == 0) {
      int latency = 0;
      if (ms_filter_call_method(st->soundread, MS_FILTER_GET_LATENCY, &latency) == 0) delay = latency > 30 ? latency - 30 : 0;
    }
    ms_filter_call_method(st->ec, MS_ECHO_CANCELLER_SET_DELAY, &delay);
    if (st->ec_framesize != 0) ms_filter_call_method(st->ec, MS_ECHO_CANCELLER_SET_FRAMESIZE, &st->ec_framesize);
  }
  // 21: the equalizer, off.
  st->equalizer = ms_filter_new(MS_EQUALIZER_ID);
  if (st->equalizer != nullptr) {
    int on = st->eq_active;
    ms_filter_call_method(st->equalizer, MS_EQUALIZER_SET_ACTIVE, &on);
  }
  // 22: the card resamplers: capture rate -> 16000, 16000 -> playback rate.
  if (st->read_resampler != nullptr) {
    int in = kGraphRate;
    // The source's own rate is asked for, which for a file is the file's; without a usable answer
    // 48000 is assumed.
    if (ms_filter_call_method(st->soundread, MS_FILTER_GET_SAMPLE_RATE, &in) != 0 || in <= 0) in = 48000;
    ms_filter_call_method(st->read_resampler, MS_FILTER_SET_SAMPLE_RATE, &in);
    ms_filter_call_method(st->read_resampler, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &graph_rate);
  }
  if (st->write_resampler != nullptr) {
    int out = 48000;
    // A separate variable keeps the 48000 default intact when the query fails or returns 0.
    int probe = 0;
    if (ms_filter_call_method(st->soundwrite, MS_FILTER_GET_SAMPLE_RATE, &probe) == 0 && probe > 0) out = probe;
    ms_filter_call_method(st->write_resampler, MS_FILTER_SET_SAMPLE_RATE, &graph_rate);
    ms_filter_call_method(st->write_resampler, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out);
  }
  // 23: link.
  MSConnectionHelper h;
  // The helper remembers the last filter and joins the next one to it, so skipping a null filter
  // connects its neighbours directly. Starting it again below begins the receive chain without a
  // link to the sender.
  ms_connection_helper_start(&h);
  ms_connection_helper_link(&h, st->soundread, -1, 0);
  if (st->read_resampler != nullptr) ms_connection_helper_link(&h, st->read_resampler, 0, 0);
  // The canceller sits in both chains: the microphone passes through pins 1 here, and the
  // loudspeaker signal through pins 0 further down, after the playout filter.
  if (st->ec != nullptr) ms_connection_helper_link(&h, st->ec, 1, 1);
  ms_connection_helper_link(&h, st->volsend, 0, 0);
  if (st->enc_resampler != nullptr) ms_connection_helper_link(&h, st->enc_resampler, 0, 0);
  if (st->dtmfgen_inband != nullptr) ms_connection_helper_link(&h, st->dtmfgen_inband, 0, 0);
  ms_connection_helper_link(&h, st->encoder, 0, 0);
  ms_connection_helper_link(&h, st->rtpsend, 0, -1);
  ms_connection_helper_start(&h);
  ms_connection_helper_link(&h, st->rtprecv, -1, 0);
  ms_connection_helper_link(&h, st->decoder, 0, 0);
  if (st->dec_resampler != nullptr) ms_connection_helper_link(&h, st->dec_resampler, 0, 0);
  ms_connection_helper_link(&h, st->dtmfgen, 0, 0);
  if (st->equalizer != nullptr) ms_connection_helper_link(&h, st->equalizer, 0, 0);
  ms_connection_helper_link(&h, st->volrecv, 0, 0);
  ms_connection_helper_link(&h, st->antijitter, 0, 0);
  if (st->ec != nullptr) ms_connection_helper_link(&h, st->ec, 0, 0);
  if (st->write_resampler != nullptr) ms_connection_helper_link(&h, st->write_resampler, 0, 0);
  ms_connection_helper_link(&h, st->soundwrite, 0, -1);
  // 24: the ticker.
  MSTickerParams tp{MS_TICKER_PRIO_HIGH, "Audio MSTicker"};
  st->ticker = ms_ticker_new_with_params(&tp);
  // The graph's ticks run the RTP scheduler's too (one wake-up per 10 ms for the call). Not for
  // a blocking session: its sends wait on the scheduler from inside the graph.
  if (s->scheduler != nullptr && (s->flags.load() & RTP_SESSION_BLOCKING_MODE) == 0)
    ms_ticker_drive_rtp_scheduler(st->ticker, s->scheduler);
  // Attached last, because from here on the ticker thread runs the filters. Each chain has its own
  // head, so both are attached, and audio_stream_halt detaches the same two.
  ms_ticker_attach(st->ticker, st->soundread);
  ms_ticker_attach(st->ticker, st->rtprecv);
  return 0;
}

// Returns -1 before touching the chain when the stream is not running, or when the payload is
// unknown or has no encoder, so the old encoder goes on sending.
int audio_stream_change_send_payload(AudioStream* st, int pt) {
  if (st == nullptr || st->ticker == nullptr || st->encoder == nullptr) return -1;
  rtp_session* s = st->session;
  const payload_desc* pd = payload_profile_get(s->send_profile, pt);
  if (pd == nullptr || pd->mime_type == nullptr) return -1;
  MSFilter* enc = ms_filter_create_encoder(pd->mime_type);
  if (enc == nullptr) return -1;
  // Holds off the ticks while the send chain is taken apart and rebuilt; no tick may meet a
  // half-linked chain.
  std::lock_guard<std::mutex> g(st->ticker->lock);
  // Finds the filter that follows the send volume: the resampler if there is one, else the in-band
  // generator, else the encoder.
  MSFilter* head = st->dtmfgen_inband != nullptr ? st->dtmfgen_inband : st->encoder;
  if (st->enc_resampler != nullptr) head = st->enc_resampler;
  ms_filter_unlink(st->volsend, 0, head, 0);
  if (st->enc_resampler != nullptr) {
    ms_filter_unlink(st->enc_resampler, 0, st->dtmfgen_inband != nullptr ? st->dtmfgen_inband : st->encoder, 0);
    // The chain is still attached to the ticker, so each filter that leaves is postprocessed by
    // hand before it is destroyed.
    ms_filter_postprocess(st->enc_resampler);
    ms_filter_destroy(st->enc_resampler);
    st->enc_resampler = nullptr;
  }
  if (st->dtmfgen_inband != nullptr) {
    ms_filter_unlink(st->dtmfgen_inband, 0, st->encoder, 0);
    ms_filter_postprocess(st->dtmfgen_inband);
    ms_filter_destroy(st->dtmfgen_inband);
    st->dtmfgen_inband = nullptr;
  }
  ms_filter_unlink(st->encoder, 0, st->rtpsend, 0);
  ms_filter_postprocess(st->encoder);
  ms_filter_destroy(st->encoder);
  st->encoder = enc;
  enc->ice = s->ice.load();
  rtpsess_set_send_payload_type(s, pt);
  // The sender is given the session again after the payload type has changed, just as swap_decoder
  // does for the receiver.
  ms_filter_call_method(st->rtpsend, MS_RTP_SEND_SET_SESSION, s);
  const int rate = configure_encoder(enc, pd, s);
  st->codec_rate = rate;
  // The choice is made anew, as the codec may have changed kind. Going from a 16000 Hz codec to
  // PCMU without telephone events adds a generator at 8000 Hz, and the resampler below then
  // converts 16000 -> 8000.
  if (!has_telephone_event(s->send_profile) &&
      (strcasecmp(pd->mime_type, "pcmu") == 0 || strcasecmp(pd->mime_type, "pcma") == 0)) {
    st->dtmfgen_inband = ms_filter_new(MS_DTMF_GEN_ID);
    int r = rate;
    ms_filter_call_method(st->dtmfgen_inband, MS_FILTER_SET_SAMPLE_RATE, &r);
  }
  if (rate != kGraphRate) st->enc_resampler = make_resampler(kGraphRate, rate);
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  // The input of -1 makes no link: the volume is still joined to its source and only serves as the
  // start for the links that follow.
  ms_connection_helper_link(&h, st->volsend, -1, 0);
  // The order matters: resample first, add tones at the codec's rate, then encode. Each of these
  // filters is new to the running graph and is preprocessed here; the volume and the sender never
  // left it.
  for (MSFilter* f : {st->enc_resampler, st->dtmfgen_inband, st->encoder}) {
    if (f == nullptr) continue;
    ms_connection_helper_link(&h, f, 0, 0);
    ms_filter_preprocess(f, st->ticker);
  }
  ms_connection_helper_link(&h, st->rtpsend, 0, -1);
  return 0;
}
