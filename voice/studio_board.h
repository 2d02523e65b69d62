// StudioBoard: the radio page. Public push-to-talk channels, ten per language: the tuner strips
// and volume knob, three lamps, a three-digit display of listeners (seconds left while talking),
// a strength bar and the talk button. Tuning joins the channel on the walkie-talkie server;
// holding the button talks live to the channel for at most 48 s; channel streams play by
// themselves. At most one is open.
//
// RadioPadViewController is the tablet's variant with a picker, a people count and a send button.
//
// Thread: main thread only; its timers run on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/board.h"
#include "ui/controls.h"
#include "voice/dq_audio_msg.h"
#include "voice/dq_rwt_socket.h"
#include "voice/studio_tuner.h"

class StudioBoard : public ui::Board,
                    public FinishConnectDelegate,
                    public DQAudioMsgDelegate,
                    public DQStudioTuneDelegate {
 public:
  static constexpr int kTalkSeconds = 48;
  StudioBoard();
  ~StudioBoard() override;

  static std::shared_ptr<StudioBoard> instance();
  // The last member count of the joined channel (kept across pages).
  static int lastMemberCount();
  static void registerPage();
  // A channel stream hands over to the open page.
  static void streamArrived();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void loginFinished() override { tuneChannel(); }
  void beginFlashing() override;
  void beginTuning() override;
  void finishPlaying() override;
  void tuneChannel();
  void connectToServer(bool timeout);
  void refreshRoomMemberCount(int count);
  void incomingStream();
  void startRecording();
  void countDown();
  void doPressUp();
  void setLEDNum(int n);
  void showLight(const std::string& pattern);
  void drawStrength();
  void resetStrengthLevel();

  bool ready() const { return ready_; }
  int recTime() const { return recTime_; }
  bool talking() const { return recordtimer_ != nullptr; }
  std::string lights() const { return lights_; }
  // The three digits' images ("seg7.png"...).
  std::string digitImage(int place) const;
  int strengthWidth() const;
  ui::Button* holdBtn() const { return holdBtn_.get(); }
  DQStudioCountryTable* languageStrip() const { return language_.get(); }
  DQStudioChannelTable* channelStrip() const { return channel_.get(); }
  DQStudioVolume* volume() const { return volume_.get(); }

 private:
  void buildPage();
  void startStrength();
  void stopFlashing();

  bool ready_ = false, isUsingPad_ = false;
  int recTime_ = kTalkSeconds;
  int lightIndex_ = 0;
  std::string lights_ = "000";
  std::string digits_[3];
  std::shared_ptr<ui::Button> holdBtn_;
  std::shared_ptr<DQStudioCountryTable> language_;
  std::shared_ptr<DQStudioChannelTable> channel_;
  std::shared_ptr<DQStudioVolume> volume_;
  std::shared_ptr<ui::ImageView> bar_, lamps_[3], digitViews_[3], background_;
  platform::TimerPtr recordtimer_, strengthTimer_, flashTimer_, timeoutTimer_, unlockTimer_;
  platform::ScopedObserver countObserver_;
  platform::Liveness liveness_;
};

class RadioPadViewController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The picker's rows: the language column and the channel column.
  void selectRows(int language, int channel);
  void tuneChannel();
  void refreshRoomMemberCount(int count);
  std::string peopleText() const { return people_ ? people_->text() : ""; }

 private:
  int language_ = 0, channel_ = 0;
  std::shared_ptr<ui::Label> people_;
  std::shared_ptr<ui::Button> send_;
  platform::Liveness liveness_;
};
