// SoundManager: what the service asks of the call screen's sounds (the speaker and the
// incoming-message sound). The program installs the player; without one the calls are only
// counted, so tests read what was asked.
#pragma once

#include <functional>
#include <string>

// Any thread.
class SoundManager {
 public:
  static void openSpeaker();
  static void playRecvMsg();
  // The sent-message sound.
  static void playSendMsg();
  // Stops the player, the system sound and the ringing ("stopPlayEverything").
  static void stopPlayEverything();
  // Receives "openSpeaker", "playRecvMsg", "playSendMsg" and "stopPlayEverything" as they are asked for;
  // nullptr: none.
  static void setPlayer(std::function<void(const std::string& what)> player);
  static int played();
  static void resetForTesting();
};
