// SoundManager: the one player of the application's short sounds (ring-back, ringtone, busy tone,
// voice-mail greeting, message beeps, keypad and walkie-talkie tones), the call audio routing and
// the microphone permission check. A process-wide object behind static entry points, so the
// service and the features below the call screen reach it alike.
//
// What actually makes sound is a SoundOutput the program installs (the media engine's file player
// on the configured card, calls/sound_manager.h); without one, sounds are only recorded as asked,
// so tests read what was asked. The player reports its end through
// audioPlayerDidFinishPlayingSuccessfully on the main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

// Plays files. The manager calls it on the main thread.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Replaces the player by a new one for |path| with |loops| extra loops and starts it. A file
  // that cannot be played gives a player that does not play (and never finishes).
  virtual void startPlayer(const std::string& path, int loops) = 0;
  virtual void stopPlayer() = 0;
  virtual bool isPlaying() const = 0;
  // Creates a system sound for |path| and plays it; disposeSystemSound drops the last one.
  virtual void playSystemSound(const std::string& path) = 0;
  virtual void disposeSystemSound() = 0;
  // Audio routing: loudspeaker on (and the session active) or off.
  virtual void setSpeaker(bool on) = 0;
  // Asks for the record permission; |answer| gets it, at once or later on any thread.
  virtual void requestRecordPermission(std::function<void(bool granted)> answer) {
    answer(true);
  }
};

class SoundManager {
 public:
  // The operations. Main thread; openSpeaker, playSendMsg, playRecvMsg and stopPlayEverything
  // may also be asked for on any thread, and do their work on the main loop.
  static void playRingBack();
  static void playRingTone();
  static void playBusy();
  static void playVoiceMailIntro();
  static void playSendMsg();
  static void playRecvMsg();
  static void playbeginsound();
  static void playendsound();
  // |key| is the keypad index 0-11.
  static void playDTMFTone(int key);
  static void playWithPath(const std::string& path);
  static void playmp3ByPathQueueOrNotLoop(const std::string& path, bool queue, int loops);
  static void playSystemSoundWithPath(const std::string& path);
  static void stopSystemSound();
  // Stops the player, the system sound and the ringing ("stopPlayEverything").
  static void stopPlayEverything();
  static void openSpeaker();
  static void closeSpeaker();
  // YES until the platform has said no; a refusal shows the "MicAccessDenied" alert.
  static bool detectMicrophoneEnbled();
  // The platform's answer itself, on the main loop (after the alert when it refuses): callers
  // that must not go on before it.
  static void detectMicrophoneEnbledThen(std::function<void(bool granted)> then);
  static void systemSoundVibrate();
  // The player's completion handler.
  static void audioPlayerDidFinishPlayingSuccessfully(bool ok);

  // The file a keypad index plays ("DTMF_00.wav" for index 10), and the greeting's file for the
  // user's preferred languages.
  static std::string dtmfFileName(int key);
  static std::string voiceMailFileName();

  // State.
  static std::deque<std::string> list();
  static bool voiceMail();
  static bool IsPlayingRecord();
  static void setIsPlayingRecord(bool v);
  static bool IsRecording();
  static void setIsRecording(bool v);
  static bool SpeakerMode();
  static void setSpeakerMode(bool v);
  static bool NormalMode();
  static void setNormalMode(bool v);

  // Where the sound files are (the application's resources).
  static void setResourceDirectory(std::string dir);
  static std::string resourceDirectory();
  // Installs what plays; nullptr: none (sounds are only recorded).
  static void setOutput(std::shared_ptr<SoundOutput> output);
  // The random source of the ring-back number (a 32-bit value).
  static void setRandom(std::function<uint32_t()> random);
  // Shows the microphone alert (title, message, cancel button), on the main thread.
  static void setAlertPresenter(
      std::function<void(const std::string&, const std::string&, const std::string&)> present);

  // Receives each operation's name ("openSpeaker", "playRecvMsg", "playSendMsg",
  // "stopPlayEverything", ...) as it is asked for; nullptr: none.
  static void setPlayer(std::function<void(const std::string& what)> player);
  // Incoming-message sounds asked for.
  static int played();
  static void resetForTesting();

 private:
  static void askMicrophone(std::function<void(bool)> now, std::function<void(bool)> then);
};
