// SoundManager's output on the media engine's file player and the configured sound card.
#include "calls/sound_manager.h"

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_audiomixer.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "platform/log.h"
#include "platform/run_loop.h"

namespace {
constexpr const char* kSoundTag = "SoundManager";
// The sound files are 16-bit mono at this rate.
constexpr int kSoundFileRate = 8000;

// Opens |path| in |player| and starts it; false when the file cannot be played.
bool openAndStart(MSFilter* player, const std::string& path) {
  ms_filter_call_method_noarg(player, MS_FILE_PLAYER_CLOSE);
  if (ms_filter_call_method(player, MS_FILE_PLAYER_OPEN, const_cast<char*>(path.c_str())) != 0) {
    ZLOGW(kSoundTag) << "cannot play " << path;
    return false;
  }
  ms_filter_call_method_noarg(player, MS_FILE_PLAYER_START);
  return true;
}
}  // namespace

MediaSoundOutput::MediaSoundOutput(MSSoundCard* card) : card_(card) {
  player_ = ms_filter_new_from_desc(&ms_file_player_desc);
  system_ = ms_filter_new_from_desc(&ms_file_player_desc);
  mixer_ = ms_filter_new_from_desc(&ms_audio_mixer_desc);
  resampler_ = ms_filter_new_from_desc(&ms_resample_desc);
  writer_ = ms_sound_card_create_writer(card_);
  int rate = kSoundFileRate, channels = 1;
  ms_filter_call_method(mixer_, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ms_filter_call_method(mixer_, MS_FILTER_SET_NCHANNELS, &channels);
  ms_filter_call_method(resampler_, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ms_filter_call_method(resampler_, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &rate);
  ms_filter_call_method(resampler_, MS_FILTER_SET_NCHANNELS, &channels);
  ms_filter_call_method(writer_, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ms_filter_call_method(writer_, MS_FILTER_SET_NCHANNELS, &channels);
  ms_filter_set_notify_callback(player_, &MediaSoundOutput::onPlayerEvent, this);
  ms_filter_set_notify_callback(system_, &MediaSoundOutput::onPlayerEvent, this);
  ms_filter_link(player_, 0, mixer_, 0);
  ms_filter_link(system_, 0, mixer_, 1);
  ms_filter_link(mixer_, 0, resampler_, 0);
  ms_filter_link(resampler_, 0, writer_, 0);
}

void MediaSoundOutput::attach() {
  if (attached_) return;
  // A card that nothing holds starts at the sounds' rate: a call's stream that held it before
  // left its own rate there, at which the sounds would play too fast and too high. On a card a
  // call holds, the sounds are brought to the call's rate and mixed with its audio.
  MSAuCardState card{};
  int rate = kSoundFileRate;
  if (ms_au_card_get_state(card_, &card) == 0) {
    if (card.unit_started == 0) {
      ms_filter_call_method(writer_, MS_FILTER_SET_SAMPLE_RATE, &rate);
    } else if (card.unit_rate > 0) {
      rate = static_cast<int>(card.unit_rate);
    }
  }
  ms_filter_call_method(resampler_, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &rate);
  // The ticker lives only while a sound plays: an idle one would still wake every 10 ms, through
  // every call the program holds.
  ticker_ = ms_ticker_new();
  ms_ticker_set_name(ticker_, "sounds");
  ms_ticker_attach(ticker_, player_);  // the whole graph, both players with it
  attached_ = true;
}

void MediaSoundOutput::detach() {
  ms_ticker_detach(ticker_, player_);
  ms_ticker_destroy(ticker_);
  ticker_ = nullptr;
  attached_ = false;
}

void MediaSoundOutput::detachIfQuiet() {
  if (!attached_ || playing_.load()) return;
  int state = MS_PLAYER_CLOSED;
  ms_filter_call_method(system_, MS_PLAYER_GET_STATE, &state);
  if (state == MS_PLAYER_PLAYING) return;
  detach();
}

MediaSoundOutput::~MediaSoundOutput() {
  alive_->store(false);
  if (attached_) detach();
  ms_filter_unlink(player_, 0, mixer_, 0);
  ms_filter_unlink(system_, 0, mixer_, 1);
  ms_filter_unlink(mixer_, 0, resampler_, 0);
  ms_filter_unlink(resampler_, 0, writer_, 0);
  ms_filter_destroy(player_);
  ms_filter_destroy(system_);
  ms_filter_destroy(mixer_);
  ms_filter_destroy(resampler_);
  ms_filter_destroy(writer_);
}

std::shared_ptr<MediaSoundOutput> MediaSoundOutput::forConfiguredCard() {
  MSSoundCard* card = ms_au_card_for_calls();
  if (card == nullptr || (ms_sound_card_get_capabilities(card) & MS_SND_CARD_CAP_PLAYBACK) == 0) return nullptr;
  return std::make_shared<MediaSoundOutput>(card);
}

bool MediaSoundOutput::install() {
  auto out = forConfiguredCard();
  if (!out) return false;
  SoundManager::setOutput(std::move(out));
  return true;
}

void MediaSoundOutput::startPlayer(const std::string& path, int loops) {
  {
    std::lock_guard lock(mu_);
    ++generation_;
    loopsLeft_ = loops < 0 ? 0 : loops;
  }
  // A player for a file that cannot be played exists but does not play.
  playing_.store(openAndStart(player_, path));
  if (playing_.load()) attach();
  else detachIfQuiet();
}

void MediaSoundOutput::stopPlayer() {
  {
    std::lock_guard lock(mu_);
    ++generation_;
  }
  playing_.store(false);
  ms_filter_call_method_noarg(player_, MS_FILE_PLAYER_CLOSE);
  detachIfQuiet();
}

void MediaSoundOutput::playSystemSound(const std::string& path) {
  if (openAndStart(system_, path)) attach();
}

void MediaSoundOutput::disposeSystemSound() {
  ms_filter_call_method_noarg(system_, MS_FILE_PLAYER_CLOSE);
  detachIfQuiet();
}

void MediaSoundOutput::requestRecordPermission(std::function<void(bool granted)> answer) {
  MSAuCardState state{};
  const bool playbackOnly = ms_au_card_get_state(card_, &state) == 0 && state.playback_only != 0;
  answer((ms_sound_card_get_capabilities(card_) & MS_SND_CARD_CAP_CAPTURE) != 0 && !playbackOnly);
}

// On the ticker thread: the file ended.
void MediaSoundOutput::onPlayerEvent(void* data, MSFilter* f, uint32_t id, void*) {
  if (id != MS_FILE_PLAYER_EOF) return;
  auto* self = static_cast<MediaSoundOutput*>(data);
  auto alive = self->alive_;
  if (f == self->system_) {
    platform::RunLoop::main().post([self, alive] {
      if (alive->load()) self->detachIfQuiet();
    });
    return;
  }
  uint64_t generation = 0;
  {
    std::lock_guard lock(self->mu_);
    if (self->loopsLeft_ > 0) {
      --self->loopsLeft_;
      ms_filter_call_method_noarg(f, MS_FILE_PLAYER_START);
      return;
    }
    generation = self->generation_;
  }
  platform::RunLoop::main().post([self, alive, generation] {
    if (!alive->load()) return;
    {
      std::lock_guard lock(self->mu_);
      if (generation != self->generation_) return;  // replaced or stopped meanwhile
    }
    self->playing_.store(false);
    SoundManager::audioPlayerDidFinishPlayingSuccessfully(true);
    self->detachIfQuiet();
  });
}
