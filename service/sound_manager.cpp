// The short sounds of the application, their queue and the ringtone's repeat.
#include "service/sound_manager.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "utils/preferred_languages.h"

namespace {
constexpr const char* kSoundTag = "SoundManager";
constexpr auto kRingtoneRepeat = std::chrono::seconds(4);
// The keypad index's file number.
constexpr std::array<int, 12> kDtmfFiles = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11};
// Greeting languages, tested in this order as beginnings of the first preferred language.
constexpr std::array<const char*, 12> kGreetingLanguages = {"en-GB", "en", "ar", "es", "fr", "zh",
                                                             "pt",    "ja", "ko", "de", "ru", "tr"};

struct SoundState {
  std::mutex mu;  // guards the hooks; the sound state itself is the main thread's
  std::function<void(const std::string&)> observer;
  std::shared_ptr<SoundOutput> output;
  std::function<uint32_t()> random;
  std::function<void(const std::string&, const std::string&, const std::string&)> alert;
  std::string resources = ZUNA_SOUND_DIR;
  // Atomic because playRecvMsg counts on the thread that asks, before the sound goes to the main
  // loop.
  std::atomic<int> played{0};

  // Paths waiting for the player, oldest first; audioPlayerDidFinishPlayingSuccessfully takes the
  // next one.
  std::deque<std::string> list;
  std::string systemSound;
  platform::TimerPtr ringtoneTimer;
  bool voiceMail = false, playingRecord = false, recording = false, speakerMode = false,
       normalMode = false;
};

SoundState& st() {
  static SoundState s;
  return s;
}

// Copies the observer under the lock and calls it outside, so an observer that calls one of the
// setters does not lock mu twice.
void ask(const std::string& what) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(st().mu);
    observer = st().observer;
  }
  if (observer) observer(what);
}

// The returned pointer keeps the output alive through the caller's use even if setOutput replaces
// it meanwhile.
std::shared_ptr<SoundOutput> output() {
  std::lock_guard lock(st().mu);
  return st().output;
}

// Joined without a separator, so names start with "/".
std::string resource(const std::string& name) {
  std::lock_guard lock(st().mu);
  return st().resources + name;
}

uint32_t random32() {
  std::function<uint32_t()> random;
  {
    std::lock_guard lock(st().mu);
    random = st().random;
  }
  if (random) return random();
  static std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

void startPlayer(const std::string& path, int loops) {
  if (auto out = output()) out->startPlayer(path, loops);
}
// The sound state is the main thread's: work asked for elsewhere goes there.
void onMain(std::function<void()> fn) {
  auto& loop = platform::RunLoop::main();
  if (loop.isLoopThread()) fn();
  else loop.post(std::move(fn));
}
bool playerPlaying() {
  auto out = output();
  return out && out->isPlaying();
}
}  // namespace

// A queued sound waits only while the player is playing, and gets no extra loops whatever |loops|
// says. An unqueued one replaces the playing sound at once; the waiting paths stay and follow when
// it ends. Without an output nothing counts as playing, so nothing waits.
void SoundManager::playmp3ByPathQueueOrNotLoop(const std::string& path, bool queue, int loops) {
  ask("play " + path);
  if (queue) {
    if (playerPlaying()) {
      st().list.push_back(path);
      return;
    }
    startPlayer(path, 0);
    return;
  }
  startPlayer(path, loops);
}

void SoundManager::playSystemSoundWithPath(const std::string& path) {
  ask("system " + path);
  st().systemSound = path;
  if (auto out = output()) out->playSystemSound(path);
}

void SoundManager::stopSystemSound() {
  st().systemSound.clear();
  if (auto out = output()) out->disposeSystemSound();
}

void SoundManager::playRingBack() {
  char name[32];
  // Picks one of seven files: a random 13 gives 13 % 7 + 1 = 7, so ringback7.
  std::snprintf(name, sizeof name, "/ringback%u.mp3", random32() % 7 + 1);
  playmp3ByPathQueueOrNotLoop(resource(name), true, 0);
}

// Plays the ringtone now and again every four seconds, asking for the speaker before each repeat.
// stopPlayEverything ends it; stopSystemSound alone leaves the timer, so the next tick would ring
// again.
void SoundManager::playRingTone() {
  ZLOGI(kSoundTag) << "playRingTone";
  playSystemSoundWithPath(resource("/ringtone.caf"));
  // Without this a second call would leave the first timer running beside the new one.
  if (st().ringtoneTimer) st().ringtoneTimer->cancel();
  st().ringtoneTimer = platform::RunLoop::main().scheduleTimer(kRingtoneRepeat, true, [](platform::Timer&) {
    openSpeaker();
    playSystemSoundWithPath(resource("/ringtone.caf"));
  });
}

void SoundManager::playBusy() {
  playmp3ByPathQueueOrNotLoop(resource("/busy.mp3"), false, 0);
}

// A language matches by its beginning: "en-GB" gives voicemail_en-GB, "en-US" voicemail_en and
// "es-MX" voicemail_es. No preferred language, or one outside the table, falls back to English.
std::string SoundManager::voiceMailFileName() {
  const auto languages = PreferredLanguages::preferredLanguages();
  const std::string first = languages.empty() ? std::string() : languages.front();
  for (const char* code : kGreetingLanguages) {
    if (first.rfind(code, 0) == 0) return std::string("/voicemail_") + code + ".mp3";
  }
  return "/voicemail_en.mp3";
}

// The flag makes audioPlayerDidFinishPlayingSuccessfully announce the end of the greeting, so it
// is set before the sound starts.
void SoundManager::playVoiceMailIntro() {
  st().voiceMail = true;
  playmp3ByPathQueueOrNotLoop(resource(voiceMailFileName()), false, 0);
}

void SoundManager::playSendMsg() {
  ask("playSendMsg");
  onMain([] { playSystemSoundWithPath(resource("/sendbeep.mp3")); });
}

void SoundManager::playRecvMsg() {
  ++st().played;
  ask("playRecvMsg");
  onMain([] { playSystemSoundWithPath(resource("/sms.caf")); });
}

void SoundManager::playbeginsound() {
  playmp3ByPathQueueOrNotLoop(resource("/wts.mp3"), true, 0);
}

void SoundManager::playendsound() {
  playmp3ByPathQueueOrNotLoop(resource("/wtf.mp3"), true, 0);
}

// Index 10 looks up 0 and gives "/DTMF_00.wav". An index outside 0 to 11 gives an empty name,
// which playDTMFTone takes as nothing to play.
std::string SoundManager::dtmfFileName(int key) {
  if (key < 0 || key >= static_cast<int>(kDtmfFiles.size())) return {};
  char name[32];
  std::snprintf(name, sizeof name, "/DTMF_%02d.wav", kDtmfFiles[static_cast<size_t>(key)]);
  return name;
}

void SoundManager::playDTMFTone(int key) {
  const std::string name = dtmfFileName(key);
  if (name.empty()) return;  // not a keypad index
  playSystemSoundWithPath(resource(name));
}

void SoundManager::playWithPath(const std::string& path) {
  playmp3ByPathQueueOrNotLoop(path, true, 0);
}

void SoundManager::stopPlayEverything() {
  ask("stopPlayEverything");
  onMain([] {
    if (auto out = output()) out->stopPlayer();
    stopSystemSound();
    // The repeat has to end too, or the ringtone would be back within four seconds.
    if (st().ringtoneTimer) {
      st().ringtoneTimer->cancel();
      st().ringtoneTimer.reset();
    }
  });
}

void SoundManager::openSpeaker() {
  ZLOGI(kSoundTag) << "Enabling the speaker!";
  ask("openSpeaker");
  onMain([] {
    if (auto out = output()) out->setSpeaker(true);
  });
}

void SoundManager::closeSpeaker() {
  ZLOGI(kSoundTag) << "close the speaker";
  ask("closeSpeaker");
  if (auto out = output()) out->setSpeaker(false);
}

// Returns what the platform has answered by now, and true if it has not answered yet. The flag is
// shared because the answer may arrive after this returned, when a local variable would be gone.
bool SoundManager::detectMicrophoneEnbled() {
  auto answer = std::make_shared<std::atomic<bool>>(true);
  askMicrophone([answer](bool granted) { answer->store(granted); }, nullptr);
  return answer->load();
}

void SoundManager::detectMicrophoneEnbledThen(std::function<void(bool granted)> then) {
  askMicrophone(nullptr, std::move(then));
}

// Asks the output for the record permission; |now| hears the answer where the platform gives it,
// |then| on the main loop after a refusal's alert.
void SoundManager::askMicrophone(std::function<void(bool)> now, std::function<void(bool)> then) {
  auto out = output();
  if (!out) {
    if (now) now(true);
    if (then) platform::RunLoop::main().post([then] { then(true); });
    return;
  }
  out->requestRecordPermission([now, then](bool granted) {
    if (now) now(granted);
    if (granted) {
      ZLOGI(kSoundTag) << "Microphone is enabled..";
      if (then) platform::RunLoop::main().post([then] { then(true); });
      return;
    }
    ZLOGI(kSoundTag) << "Microphone is disabled..";
    // Posted even without |then|, because the alert must still be shown. The presenter is copied
    // under the lock and called outside it, and |then| hears the refusal after the presenter
    // returns.
    platform::RunLoop::main().post([then] {
      std::function<void(const std::string&, const std::string&, const std::string&)> alert;
      {
        std::lock_guard lock(st().mu);
        alert = st().alert;
      }
      if (alert) {
        alert("Microphone access denied",
              "Allow Zuna to use the microphone: open the sound settings and enable the capture "
              "device, then call again.",
              "Dismiss");
      }
      if (then) then(false);
    });
  });
}

void SoundManager::systemSoundVibrate() {
  ask("systemSoundVibrate");
}

// Runs when a sound ends and drives the queue: with A playing and B and C waiting, the end of A
// starts B, the end of B starts C, and the end of C stops the player. The greeting's notification
// goes out only after a successful end; its flag is cleared either way.
void SoundManager::audioPlayerDidFinishPlayingSuccessfully(bool ok) {
  SoundState& s = st();
  if (s.voiceMail && ok) {
    ZLOGI(kSoundTag) << "audioPlayerDidFinishPlaying, sending notification";
    platform::NotificationCenter::defaultCenter().post("NOTI_VOICEMAILBEEP");
  }
  s.voiceMail = false;
  if (!s.list.empty()) {
    const std::string next = s.list.front();
    s.list.pop_front();
    startPlayer(next, 0);
  } else if (auto out = output()) {
    out->stopPlayer();
  }
  s.playingRecord = false;
}

std::deque<std::string> SoundManager::list() {
  return st().list;
}
bool SoundManager::voiceMail() {
  return st().voiceMail;
}
bool SoundManager::IsPlayingRecord() {
  return st().playingRecord;
}
void SoundManager::setIsPlayingRecord(bool v) {
  st().playingRecord = v;
}
bool SoundManager::IsRecording() {
  return st().recording;
}
void SoundManager::setIsRecording(bool v) {
  st().recording = v;
}
bool SoundManager::SpeakerMode() {
  return st().speakerMode;
}
void SoundManager::setSpeakerMode(bool v) {
  st().speakerMode = v;
}
bool SoundManager::NormalMode() {
  return st().normalMode;
}
void SoundManager::setNormalMode(bool v) {
  st().normalMode = v;
}

void SoundManager::setResourceDirectory(std::string dir) {
  std::lock_guard lock(st().mu);
  st().resources = std::move(dir);
}
std::string SoundManager::resourceDirectory() {
  std::lock_guard lock(st().mu);
  return st().resources;
}
void SoundManager::setOutput(std::shared_ptr<SoundOutput> out) {
  std::lock_guard lock(st().mu);
  st().output = std::move(out);
}
void SoundManager::setRandom(std::function<uint32_t()> random) {
  std::lock_guard lock(st().mu);
  st().random = std::move(random);
}
void SoundManager::setAlertPresenter(
    std::function<void(const std::string&, const std::string&, const std::string&)> present) {
  std::lock_guard lock(st().mu);
  st().alert = std::move(present);
}
void SoundManager::setPlayer(std::function<void(const std::string&)> player) {
  std::lock_guard lock(st().mu);
  st().observer = std::move(player);
}
int SoundManager::played() {
  return st().played.load();
}
// The setters lock mu themselves, so this must not hold it while calling them.
void SoundManager::resetForTesting() {
  SoundState& s = st();
  if (s.ringtoneTimer) s.ringtoneTimer->cancel();
  s.ringtoneTimer.reset();
  s.list.clear();
  s.systemSound.clear();
  s.voiceMail = s.playingRecord = s.recording = s.speakerMode = s.normalMode = false;
  setPlayer(nullptr);
  setOutput(nullptr);
  setRandom(nullptr);
  setAlertPresenter(nullptr);
  setResourceDirectory(ZUNA_SOUND_DIR);
  s.played = 0;
}
