// DQWTTalkView: the push-to-talk pop-up for one friend, the talking form of the hosts' DQWTView.
// Holding its button talks live through the 16 kHz engine when the friend can take a stream,
// else records an 8 kHz clip sent as a walkie-talkie message; live streams and queued clips play
// in it. At most one is open.
//
// Thread: main thread only; its timers run on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/run_loop.h"
#include "settings/widgets/rotate_view_controller.h"
#include "store/dqmsg.h"
#include "ui/controls.h"
#include "voice/dq_audio_msg.h"

class DQRWTSocket;

// What the pop-up asks of the rest of the application; unset hooks take the application's parts.
struct DQWTTalkHooks {
  std::function<void(const DQMsg&)> sendClip;     // DQService::sendAttachedMessage
  std::function<void(bool begin)> beep;           // SoundManager::playbeginsound / playendsound
  std::function<DQRWTSocket&()> client;           // DQRWTSocket::getTCPScoket
  std::function<std::string(int32_t)> nickname;   // AllUsers
  std::function<void(int32_t, int)> setRwtstatus; // AllUsers
  std::function<void()> logoutLater;              // DQService::logoutRWTServerLater
};

// The hooks' client, beeps and late logout (the radio page uses them too).
DQRWTSocket& walkieTalkieClient();
void walkieTalkieBeep(bool begin);
void walkieTalkieLogoutLater();

class DQWTTalkView : public DQWTView, public DQAudioMsgDelegate {
 public:
  static constexpr int kFirstSecond = 49;
  static constexpr double kHoldWidth = 308, kHoldHeight = 166;

  explicit DQWTTalkView(ui::Rect frame);
  ~DQWTTalkView() override;

  // The open pop-up, if any; the pending-audio flag (a stream opened it).
  static std::shared_ptr<DQWTTalkView> instance();
  static void setHasAutioInQ(bool v = true);
  static bool hasAutioInQ();
  static void setHooks(DQWTTalkHooks hooks);
  // Makes the hosts' pop-ups talking ones; DQWTView::open opens openOverlay.
  static void installMaker();
  // The phone's host: an overlay window over the current page (black at 0.18) holding a pop-up
  // for |idx|, full width and 300 points high at the bottom; replaces an open one.
  static std::shared_ptr<DQWTTalkView> openOverlay(int32_t idx);
  // A stream from |sender| hands over to the open pop-up, or opens one for him.
  static void streamArrived(int32_t sender);
  // A clip from |sender| was queued while the program is active: the open pop-up plays the
  // queue (at once when idle, else after its talk or playback), or one opens for |sender|.
  static void clipQueued(int32_t sender);

  void setCurrentUserIdx(int32_t idx) override;
  void show() override;
  // The close button: ends a talk first, releases the audio, shrinks, then quits.
  void close();
  void quit() override;

  void loginRWTServer();
  void queryPresence();
  void startRecording();
  void countDown();
  void doPressUp();
  void cancel();
  void incomingStream(int32_t sender);
  void consumeQueue() override;
  void finishPlaying() override;

  bool ready() const { return ready_; }
  bool isBusy() const { return isBusy_; }
  bool useRealTime() const { return useRealTime_; }
  int recTime() const { return recTime_; }
  bool talking() const { return recordtimer_ != nullptr; }
  bool receiving() const { return animPlayTimer_ != nullptr; }
  ui::Button* holdBtn() const { return holdBtn_.get(); }
  std::string displayName() const;
  std::string countText() const;
  std::vector<std::string> stateWords() const override;

 private:
  void initView();
  void initAudioRecoder();
  void showFriend(int32_t idx);
  // The receive rings run and the talk button waits for the playback's end.
  void startReceiving();
  void stopTimers(bool keepStatus);
  void endTalk(bool send);
  DQRWTSocket& client() const;

  bool ready_ = false, isBusy_ = false, useRealTime_ = false, closing_ = false;
  int recTime_ = kFirstSecond;
  std::shared_ptr<ui::Label> title_, displayname_, countLabel_, holdLabel_;
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Button> holdBtn_, closeBtn_;
  platform::TimerPtr recordtimer_, animTimer_, animPlayTimer_, keepStatus_, loginWatch_;
  platform::Liveness liveness_;
};
