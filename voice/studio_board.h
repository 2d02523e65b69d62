// StudioBoard: the radio page. Public push-to-talk channels, ten per language: the tuner strips
// and volume knob, three lamps, a three-digit display of listeners (seconds left while talking),
// a strength bar and the talk button. Tuning joins the channel on the walkie-talkie server;
// holding the button talks live to the channel for at most 48 s; channel streams play by
// themselves. At most one is open.
//
// RadioPadViewController is the tablet's variant with a picker, a people count and a send button;
// RadioTalker holds what the two share: login and tuning, the member count, and the talk.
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
#include "ui/picker_view.h"
#include "voice/dq_audio_msg.h"
#include "voice/dq_rwt_socket.h"
#include "voice/studio_tuner.h"

// The talk and the channel of a radio page. The talk: at most 48 s live to the joined channel with
// the seconds left on the display, a beep at each end, and the button locked after a talk of t
// seconds for t / 12 + 3 s. The page is the client's delegate while it is open.
class RadioTalker : public FinishConnectDelegate, public DQAudioMsgDelegate {
 public:
  static constexpr int kTalkSeconds = 48;
  ~RadioTalker() override;

  void loginFinished() override { tuneChannel(); }
  virtual void tuneChannel() = 0;
  void connectToServer(bool timeout);
  void refreshRoomMemberCount(int count);
  void startRecording();
  void countDown();
  void doPressUp();
  virtual void setLEDNum(int n) = 0;
  virtual void showLight(const std::string& pattern) = 0;

  bool ready() const { return ready_; }
  int recTime() const { return recTime_; }
  bool talking() const { return recordtimer_ != nullptr; }
  ui::Button* holdBtn() const { return holdBtn_.get(); }

 protected:
  // |lastCount| is the page class's last member count, kept across its pages.
  explicit RadioTalker(int& lastCount) : lastCount_(lastCount) {}
  // The talk button: touch-down talks, touch-up inside or outside ends the talk.
  void wireButton(std::shared_ptr<ui::Button> button);
  // The audio is prepared (the button enabled) on the main loop's next turn.
  void prepareAudio();
  void observeMemberCount();
  void stopObservingMemberCount() { countObserver_.reset(); }
  // The page's own part of a talk and of a member count (its strength bar, its scanning light).
  virtual void talkStarted() {}
  virtual void talkEnded() {}
  virtual void memberCountArrived(int /*count*/) {}
  virtual void stopFlashing() {}

  int& lastCount_;
  bool ready_ = false;
  std::shared_ptr<ui::Button> holdBtn_;
  platform::Liveness talkLiveness_;

 private:
  void beClientDelegate();

  bool madeDelegate_ = false;
  int recTime_ = kTalkSeconds;
  platform::TimerPtr recordtimer_, unlockTimer_;
  platform::ScopedObserver countObserver_;
};

class StudioBoard : public ui::Board, public RadioTalker, public DQStudioTuneDelegate {
 public:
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

  void beginFlashing() override;
  void beginTuning() override;
  void finishPlaying() override;
  void tuneChannel() override;
  void incomingStream();
  void setLEDNum(int n) override;
  void showLight(const std::string& pattern) override;
  void drawStrength();
  void resetStrengthLevel();

  std::string lights() const { return lights_; }
  // The three digits' images ("seg7.png"...).
  std::string digitImage(int place) const;
  int strengthWidth() const;
  DQStudioCountryTable* languageStrip() const { return language_.get(); }
  DQStudioChannelTable* channelStrip() const { return channel_.get(); }
  DQStudioVolume* volume() const { return volume_.get(); }

 private:
  void buildPage();
  void startStrength();
  void stopStrength();
  void talkStarted() override { startStrength(); }
  void talkEnded() override;
  void memberCountArrived(int count) override;
  void stopFlashing() override;

  bool isUsingPad_ = false;
  int lightIndex_ = 0;
  std::string lights_ = "000";
  std::string digits_[3];
  std::shared_ptr<DQStudioCountryTable> language_;
  std::shared_ptr<DQStudioChannelTable> channel_;
  std::shared_ptr<DQStudioVolume> volume_;
  std::shared_ptr<ui::ImageView> bar_, lamps_[3], digitViews_[3], background_;
  platform::TimerPtr strengthTimer_, flashTimer_, timeoutTimer_;
  platform::Liveness liveness_;
};

// The tablet's radio page: a two-wheel picker (the 18 languages; channels "1" to "10"), a volume
// slider, the people count as text (the seconds left while talking) and the talk button. Its
// tuning writes "StudioLang" and "StudioChannel" and leaves "StudioLanguage" as it is; it has
// no lamps nor strength bar, and the client never hands it a stream.
class RadioPadViewController : public ui::ViewController, public RadioTalker {
 public:
  RadioPadViewController();
  ~RadioPadViewController() override;
  // Always none: the pad is no open page a stream could go to.
  static std::shared_ptr<RadioPadViewController> instance() { return nullptr; }
  // The pad's last member count, apart from the phone page's.
  static int lastMemberCount();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void finishPlaying() override {}
  void tuneChannel() override;
  void setLEDNum(int n) override;
  void showLight(const std::string&) override {}

  ui::PickerView* picker() const { return picker_.get(); }
  ui::Slider* volume() const { return volume_.get(); }
  std::string peopleText() const { return people_ ? people_->text() : ""; }

 private:
  std::shared_ptr<ui::PickerView> picker_;
  std::shared_ptr<ui::Slider> volume_;
  std::shared_ptr<ui::Label> people_;
};
