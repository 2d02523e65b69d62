// The sound hooks of the service.
#include "service/sound_manager.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mu;
std::function<void(const std::string&)> g_player;
std::atomic<int> g_played{0};

void ask(const std::string& what) {
  std::function<void(const std::string&)> player;
  {
    std::lock_guard lock(g_mu);
    player = g_player;
  }
  if (player) player(what);
}
}  // namespace

void SoundManager::openSpeaker() {
  ask("openSpeaker");
}
void SoundManager::playRecvMsg() {
  ++g_played;
  ask("playRecvMsg");
}
void SoundManager::playSendMsg() {
  ask("playSendMsg");
}
void SoundManager::stopPlayEverything() {
  ask("stopPlayEverything");
}
void SoundManager::setPlayer(std::function<void(const std::string&)> player) {
  std::lock_guard lock(g_mu);
  g_player = std::move(player);
}
int SoundManager::played() {
  return g_played.load();
}
void SoundManager::resetForTesting() {
  setPlayer(nullptr);
  g_played = 0;
}
