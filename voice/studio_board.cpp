/*
 * Runs two push-to-talk radio pages over one shared walkie-talkie client, with login, member count
 * and talk logic in RadioTalker and the display left to virtual methods. Tuning ends in
 * tuneChannel, which sends channel and language to the client; without a login, connectToServer
 * logs in first and loginFinished tunes again. The member count that comes back stops the scanning
 * light and the ten-second wait. A talk lasts as long as recordtimer_ is set, while a stream on
 * StudioBoard runs from incomingStream to finishPlaying. File-level variables outlive the pages,
 * so a new page can show the previous count at once.
 */
#include "voice/studio_board.h"

#include <algorithm>
#include <cstdio>

#include "platform/device.h"
#include "platform/log.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/image_resources.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"
#include "utils/preferred_languages.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_wt_view.h"

namespace {

// Weak, so being registered does not keep a closed page alive. It has already expired when the
// page's destructor runs, which is why the destructor compares the raw pointer below instead.
std::weak_ptr<StudioBoard> gOpenStudio;
const StudioBoard* gOpenRaw = nullptr;  // the open page while it is being destroyed too
// Both counts are bound by reference to lastCount_ in their page class, so a count stored by
// RadioTalker lands here and survives the page.
int gLastCount = 0;
int gPadLastCount = 0;
// The bar width drawn last; 0 means the bar was reset, a value drawStrength never computes.
int gLastStrength = 0;

// Chrono does not turn fractional seconds into an integral duration implicitly, so the cast is
// explicit and lets callers pass 0.05 or 0.1.
platform::Duration secs(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

// One character per lamp: the pages show "111" when idle and logged in, "222" while a stream plays
// and "030" during a talk. '0' and unknown characters fall to the plain lamp.
const char* lampImage(char c) {
  switch (c) {
    case '1': return "radio_ind_conn.png";
    case '2': return "radio_ind_recv.png";
    case '3': return "radio_ind_send.png";
    default: return "radio_ind.png";
  }
}

// The pattern of the lamps when nothing else is shown.
std::string idleLights() { return walkieTalkieClient().isLogged() ? "111" : "000"; }

// The positions the tuner rests on, capped as the table and the channels allow.
int cappedLanguage(int p) { return std::clamp(p, 0, 20); }
// Positions count from 0 while the client is given position + 1, so 0 to 9 stand for channels 1 to
// 10.
int cappedChannel(int p) { return std::clamp(p, 0, 9); }

}  // namespace

// ---- what the radio pages share

RadioTalker::~RadioTalker() {
  // A locked button or a running talk may leave these timers pending when the page goes.
  for (auto* t : {&recordtimer_, &unlockTimer_})
    if (*t) (*t)->cancel();
  // A page that was never made the client's delegate makes no client here.
  if (!madeDelegate_) return;
  auto& c = walkieTalkieClient();
  // A newer page may have become the delegate in the meantime; clearing it without the comparison
  // would cut that page off from the client.
  if (c.delegate() == this) c.setDelegate(nullptr);
}

void RadioTalker::beClientDelegate() {
  walkieTalkieClient().setDelegate(this);
  madeDelegate_ = true;
}

// The button stays disabled until the turn posted by prepareAudio. Both touch-up events end the
// talk, since a finger that slides off the button would otherwise leave it running until the
// countdown ends.
void RadioTalker::wireButton(std::shared_ptr<ui::Button> button) {
  holdBtn_ = std::move(button);
  holdBtn_->setAccessibilityIdentifier("talk");
  holdBtn_->setEnabled(false);
  holdBtn_->addTarget(ui::ControlEvent::TouchDown, talkLiveness_.wrap([this](ui::Control&) { startRecording(); }));
  auto up = talkLiveness_.wrap([this](ui::Control&) { doPressUp(); });
  holdBtn_->addTarget(ui::ControlEvent::TouchUpInside, up);
  holdBtn_->addTarget(ui::ControlEvent::TouchUpOutside, up);
}

// ready_ changes together with the button on a later loop turn, and startRecording refuses to talk
// before that. Both pages call this after wireButton, so the button exists when the turn comes.
void RadioTalker::prepareAudio() {
  beClientDelegate();
  DQAudioMsg::instance()->setRatio(Preference::readFloatWithDefault("AmpRatio", 1.0f));
  platform::RunLoop::main().post(talkLiveness_.wrap([this] {
    ready_ = true;
    if (holdBtn_) holdBtn_->setEnabled(true);
  }));
}

void RadioTalker::observeMemberCount() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Assigning a new ScopedObserver replaces the one held before, and stopObservingMemberCount
  // drops it when the page disappears.
  countObserver_ = platform::ScopedObserver(
      center, center.addObserver("refreshRoomMemberCount", talkLiveness_.wrap([this](const platform::Notification& n) {
        // A notification without an integer payload is ignored rather than read as a count of 0.
        if (n.userInfo.is_number_integer()) refreshRoomMemberCount(n.userInfo.get<int>());
      })));
}

// With |timeout| true this is the retry after ten seconds without a member count: the scan is
// stopped and the lamps settle before the channel is joined again. The retry does not start
// another ten-second wait itself.
void RadioTalker::connectToServer(bool timeout) {
  auto& c = walkieTalkieClient();
  if (timeout) {
    stopFlashing();
    if (c.isLogged()) showLight("111");
  }
  if (!c.isLogged()) {
    // The delegate must be this page before login() is called, or loginFinished would not reach it
    // and nothing would be tuned.
    beClientDelegate();
    c.login();  // an accepted login tells the page, which tunes again
    return;
  }
  showLight("111");
  tuneChannel();
}

// The scan has to stop before the lamps are set, because its next step would overwrite "111" a
// tenth of a second later. During a talk the display shows the seconds left, so the count is only
// stored; doPressUp shows it afterwards.
void RadioTalker::refreshRoomMemberCount(int count) {
  memberCountArrived(count);
  stopFlashing();
  lastCount_ = count;
  if (!talking()) {
    setLEDNum(count);
    if (walkieTalkieClient().isLogged()) showLight("111");
  }
}

void RadioTalker::startRecording() {
  // A second press while talking (another finger) starts nothing more.
  if (!ready_ || talking()) return;
  // RadioTalker is not a view controller itself, so this casts across to the page's other base.
  // shared_from_this() then requires the page to be owned by a shared_ptr, as the registered
  // factory makes it.
  auto* page = dynamic_cast<ui::ViewController*>(this);
  auto e = DQAudio16K::instance();
  e->openMicrophone();
  e->setDelegate(std::dynamic_pointer_cast<DQAudioMsgDelegate>(page->shared_from_this()));
  e->startAudioWriter(0);
  showLight("030");
  walkieTalkieBeep(true);
  recTime_ = kTalkSeconds;
  setLEDNum(recTime_);
  // Setting this timer is what makes talking() true; from here on a second press is refused and
  // arriving counts leave the display alone.
  recordtimer_ = platform::RunLoop::main().scheduleTimer(secs(1), true, talkLiveness_.wrap([this](platform::Timer&) {
    countDown();
  }));
  talkStarted();
}

// Ticks once a second but counts only while the engine is recording. From 48, the 48th counted
// tick reaches 0 and ends the talk as a release would.
void RadioTalker::countDown() {
  if (!DQAudio16K::instance()->IsRecording()) return;
  --recTime_;
  setLEDNum(recTime_);
  if (recTime_ <= 0) doPressUp();
}

// Reached from a touch-up and from countDown. When the countdown ended the talk first, the later
// release finds talking() false and does nothing, so the end beep and the lock are not repeated.
void RadioTalker::doPressUp() {
  if (!talking()) return;
  holdBtn_->setEnabled(false);
  recordtimer_->cancel();
  // Cancelling alone would leave the pointer set and talking() true; the reset is what ends the
  // talk's state.
  recordtimer_.reset();
  auto e = DQAudio16K::instance();
  // A stream may still be playing when the talk ends, so the lamps return to the receiving pattern
  // in that case.
  showLight(e->IsPlaying() ? "222" : idleLights());
  e->closeAudioWriter();
  e->closeMicrophone();
  walkieTalkieBeep(false);
  talkEnded();
  // Replaces the seconds left with the newest member count, including one that arrived during the
  // talk.
  setLEDNum(lastCount_);
  // A talk of t seconds locks the button for t / 12 + 3 s.
  const double lock = (kTalkSeconds - recTime_) / 12 + 3;
  if (unlockTimer_) unlockTimer_->cancel();
  // The division is between integers, so the lock grows in whole seconds: a talk of 5 s locks for
  // 0 + 3 = 3 s, one of 24 s for 5 s and a full 48 s for 7 s.
  unlockTimer_ = platform::RunLoop::main().postAfter(secs(lock), talkLiveness_.wrap([this] {
    holdBtn_->setEnabled(true);
  }));
}

// ---- the radio page

StudioBoard::StudioBoard() : RadioTalker(gLastCount), isUsingPad_(platform::Device::isTablet()) {}

StudioBoard::~StudioBoard() {
  for (auto* t : {&strengthTimer_, &flashTimer_, &timeoutTimer_})
    if (*t) (*t)->cancel();
  // If another page has registered since, gOpenRaw points to that one, and this destructor leaves
  // the shared audio and the login to it.
  if (gOpenRaw == this) {
    gOpenRaw = nullptr;
    // This was the open page: the audio goes and the server is left later.
    auto e = DQAudio16K::instance();
    e->closeAudioReader();
    e->closeMicrophone();
    e->closeSpeaker();
    e->setDelegate({});
    DQAudio16K::clear();
    walkieTalkieLogoutLater();
    SoundManager::closeSpeaker();
  }
}

std::shared_ptr<StudioBoard> StudioBoard::instance() { return gOpenStudio.lock(); }
int StudioBoard::lastMemberCount() { return gLastCount; }

void StudioBoard::registerPage() {
  ui::PageRegistry::add("StudioBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // The page takes no arguments; a request that carries some gets no page.
    if (!args.empty()) return nullptr;
    return std::make_shared<StudioBoard>();
  });
}

void StudioBoard::streamArrived() {
  // With no page registered, the arrival is ignored here.
  if (auto page = instance()) page->incomingStream();
}

void StudioBoard::viewDidLoad() {
  SoundManager::openSpeaker();
  buildPage();
  // -1 stands for "nothing stored", since 0 is the valid position of the first language. A first
  // preferred language such as "fr-CA" gives position 2; one that is not in the table gives -1, so
  // the strip goes to 0 and nothing is written here.
  if (Preference::readIntWithDefault("StudioLang", -1) == -1) {
    const int p = studio::languagePositionFor(PreferredLanguages::preferredLanguages().front());
    if (p >= 0) Preference::writeIntWithVal("StudioLang", p);
    language_->toPosition(std::max(p, 0));
  }
  prepareAudio();
  // From here streamArrived can find the page, so the views and the button that incomingStream
  // touches must already be built.
  gOpenStudio = std::static_pointer_cast<StudioBoard>(shared_from_this());
  gOpenRaw = this;
  platform::RunLoop::main().postAfter(secs(1), liveness_.wrap([this] { tuneChannel(); }));
}

void StudioBoard::buildPage() {
  auto root = view();
  setTitle(ui::localizedText("Studio"));
  const ui::Rect b = root->bounds();
  background_ = std::make_shared<ui::ImageView>(ui::ImageResources::named("metal_bg.jpg"));
  background_->setFrame(b);
  root->addSubview(background_);
  const double w = b.width();
  language_ = std::make_shared<DQStudioCountryTable>(ui::Rect(10, 70, w - 20, 40), isUsingPad_);
  language_->setTag(108);
  language_->setTuneDelegate(this);
  // toPosition moves the strip without calling the tune delegate, so restoring the stored
  // positions here does not tune yet.
  language_->toPosition(cappedLanguage(int(Preference::readIntWithDefault("StudioLang", 0))));
  root->addSubview(language_);
  channel_ = std::make_shared<DQStudioChannelTable>(ui::Rect(10, 120, w - 20, 40), isUsingPad_);
  channel_->setTag(109);
  channel_->setTuneDelegate(this);
  channel_->toPosition(cappedChannel(int(Preference::readIntWithDefault("StudioChannel", 0))));
  root->addSubview(channel_);
  volume_ = std::make_shared<DQStudioVolume>(ui::Rect(10, 170, 100, 100));
  root->addSubview(volume_);
  // The fixed image stays behind bar_, whose own image and width change with the sound level.
  auto barBg = std::make_shared<ui::ImageView>(ui::ImageResources::named("strength_bg.png"));
  barBg->setFrame(ui::Rect(120, 180, 140, 42));
  root->addSubview(barBg);
  bar_ = std::make_shared<ui::ImageView>(ui::ImageResources::named("strength_bg.png"));
  bar_->setFrame(ui::Rect(120, 180, 140, 42));
  bar_->setTag(20);
  root->addSubview(bar_);
  for (int i = 0; i < 3; ++i) {
    lamps_[i] = std::make_shared<ui::ImageView>(ui::ImageResources::named("radio_ind.png"));
    lamps_[i]->setFrame(ui::Rect(120 + 30 * i, 230, 24, 24));
    lamps_[i]->setTag(40 + i);
    root->addSubview(lamps_[i]);
    digitViews_[i] = std::make_shared<ui::ImageView>(ui::Rect(220 + 22 * i, 230, 20, 32));
    digitViews_[i]->setTag(31 + i);
    root->addSubview(digitViews_[i]);
  }
  const double bw = isUsingPad_ ? 400 : 200;
  auto talk = std::make_shared<ui::Button>(ui::Rect((w - bw) / 2, b.height() - 140, bw, 112.5));
  talk->setImage(ui::ImageResources::named(isUsingPad_ ? "rwt_normal@pad" : "rwt_normal.png"));
  talk->setImage(ui::ImageResources::named(isUsingPad_ ? "rwt_pressed@pad" : "rwt_pressed.png"),
                 ui::ControlStateHighlighted);
  wireButton(std::move(talk));
  // |talk| was moved into holdBtn_ by wireButton and is empty now, so the member is what gets
  // added.
  root->addSubview(holdBtn_);
  setLEDNum(gLastCount);
}

void StudioBoard::viewWillAppear(bool) {
  // Tunes and starts the ten-second wait; connectToServer below then logs in if the client is not
  // logged in yet.
  beginTuning();
  setLEDNum(gLastCount);
  connectToServer(false);
}

void StudioBoard::viewDidAppear(bool) {
  setLEDNum(gLastCount);
  connectToServer(false);
  // Keeps the screen from going to sleep while the page is shown; viewDidDisappear gives this
  // back.
  ui::Application::shared().setIdleTimerDisabled(true);
  observeMemberCount();
}

void StudioBoard::viewDidDisappear(bool) {
  walkieTalkieClient().disconnect();
  ui::Application::shared().setIdleTimerDisabled(false);
  stopObservingMemberCount();
}

// ---- tuning

void StudioBoard::beginFlashing() {
  if (!walkieTalkieClient().isLogged()) {
    showLight("000");
    return;
  }
  static const char* kSteps[4] = {"100", "010", "001", "010"};
  // The four steps sweep the lit lamp 1-2-3-2 and repeat every 0.4 s, as the method schedules
  // itself again after each step.
  showLight(kSteps[lightIndex_ % 4]);
  ++lightIndex_;
  // A second call while the scan runs replaces the pending step; two chains would otherwise
  // advance lightIndex_ at double speed.
  if (flashTimer_) flashTimer_->cancel();
  flashTimer_ = platform::RunLoop::main().postAfter(secs(0.1), liveness_.wrap([this] { beginFlashing(); }));
}

void StudioBoard::stopFlashing() {
  if (flashTimer_) flashTimer_->cancel();
  flashTimer_.reset();
}

void StudioBoard::beginTuning() {
  tuneChannel();
  // Each new tuning restarts the wait, so the retry belongs to the latest channel only.
  if (timeoutTimer_) timeoutTimer_->cancel();
  timeoutTimer_ = platform::RunLoop::main().postAfter(secs(10), liveness_.wrap([this] { connectToServer(true); }));
}

void StudioBoard::tuneChannel() {
  const int lang = cappedLanguage(language_->position());
  const int ch = cappedChannel(channel_->position());
  const std::string code = studio::languageCode(lang);
  Preference::writeStringWithVal("StudioLanguage", code);
  // Language position 3 and channel position 0, for instance, join channel 1 of "zh".
  walkieTalkieClient().switchChannel(ch + 1, code);
  Preference::writeIntWithVal("StudioLang", lang);
  Preference::writeIntWithVal("StudioChannel", ch);
}

void StudioBoard::memberCountArrived(int count) {
  ZLOGI("StudioBoard") << "listeners " << count;
  // The count is the sign that the channel was joined, so the retry is not needed.
  if (timeoutTimer_) timeoutTimer_->cancel();
}

// ---- talking and listening

void StudioBoard::talkEnded() {
  stopStrength();
  resetStrengthLevel();
}

void StudioBoard::incomingStream() {
  auto e = DQAudio16K::instance();
  e->openSpeaker();
  e->setDelegate(std::static_pointer_cast<StudioBoard>(shared_from_this()));
  e->startAudioReader();
  startStrength();
  // No talk can start while the stream plays; finishPlaying enables the button again.
  holdBtn_->setEnabled(false);
  showLight("222");
}

void StudioBoard::finishPlaying() {
  if (instance().get() != this) return;
  // A running strength timer shows that a stream or a talk was being displayed; without one, the
  // lamps stay as they are.
  if (strengthTimer_) {
    stopStrength();
    if (talking()) {
      walkieTalkieBeep(false);
      showLight("030");
    } else {
      showLight(idleLights());
    }
  }
  resetStrengthLevel();
  holdBtn_->setEnabled(true);
  DQAudio16K::instance()->closeSpeaker();
}

// ---- display

void StudioBoard::setLEDNum(int n) {
  for (int i = 0; i < 3; ++i) {
    static const int kDiv[3] = {100, 10, 1};
    // Picks out the hundreds, tens and units: 48 gives 0, 4 and 8. For -1 the digit is 10, which
    // %x prints as "a", so the three places show "sega.png".
    const int d = n == -1 ? 10 : (n / kDiv[i]) % 10;
    char name[16];
    std::snprintf(name, sizeof name, "seg%x.png", unsigned(d));
    digits_[i] = name;
    if (digitViews_[i]) digitViews_[i]->setImage(ui::ImageResources::named(name));
  }
}

std::string StudioBoard::digitImage(int place) const { return place >= 0 && place < 3 ? digits_[place] : ""; }

void StudioBoard::showLight(const std::string& pattern) {
  // The pattern is kept for lights() even before the lamps exist. One shorter than three
  // characters leaves the remaining lamps unchanged.
  lights_ = pattern.substr(0, 3);
  for (int i = 0; i < 3 && i < int(pattern.size()); ++i)
    if (lamps_[i]) lamps_[i]->setImage(ui::ImageResources::named(lampImage(pattern[size_t(i)])));
}

void StudioBoard::startStrength() {
  // A talk and a stream share the one timer, so a second start must not replace it.
  if (strengthTimer_) return;
  strengthTimer_ = platform::RunLoop::main().scheduleTimer(secs(0.05), true, liveness_.wrap([this](platform::Timer&) {
    drawStrength();
  }));
}

void StudioBoard::stopStrength() {
  if (strengthTimer_) strengthTimer_->cancel();
  strengthTimer_.reset();
}

void StudioBoard::drawStrength() {
  const int a = int(DQAudioMsg::instance()->avgAmp() / 25000 * 133);
  // Widths move in steps of 7 starting from 4: an |a| of 66 gives 66 - 3 + 4 = 67. Small changes
  // then fall on the same width and skip the redraw.
  const int width = a - a % 7 + 4;
  if (width == gLastStrength) return;
  gLastStrength = width;
  bar_->setImage(ui::ImageResources::named("strength.png"));
  bar_->setFrame(ui::Rect(bar_->frame().x(), bar_->frame().y(), width, 42));
}

int StudioBoard::strengthWidth() const { return int(bar_->frame().width()); }

void StudioBoard::resetStrengthLevel() {
  bar_->setImage(ui::ImageResources::named("strength_bg.png"));
  bar_->setFrame(ui::Rect(bar_->frame().x(), bar_->frame().y(), 140, 42));
  // No computed width equals 0, so the next drawStrength is sure to redraw the bar.
  gLastStrength = 0;
}

// ---- the tablet's variant

RadioPadViewController::RadioPadViewController() : RadioTalker(gPadLastCount) {}

RadioPadViewController::~RadioPadViewController() = default;

int RadioPadViewController::lastMemberCount() { return gPadLastCount; }

void RadioPadViewController::viewDidLoad() {
  SoundManager::openSpeaker();
  const ui::Rect b = view()->bounds();
  picker_ = std::make_shared<ui::PickerView>(ui::Rect(20, 80, b.width() - 40, 160));
  picker_->setAccessibilityIdentifier("tuner");
  std::vector<std::string> languages, channels;
  for (int p = 0; p < studio::kChosenLanguages; ++p) languages.push_back(studio::languageName(p));
  for (int c = 1; c <= 10; ++c) channels.push_back(std::to_string(c));
  picker_->setColumns({languages, channels});
  // The strip page can store positions up to 20, but this wheel ends at the last chosen language,
  // so a higher value is brought down to that row.
  picker_->selectRow(std::clamp(int(Preference::readIntWithDefault("StudioLang", 0)), 0, studio::kChosenLanguages - 1), 0);
  picker_->selectRow(cappedChannel(int(Preference::readIntWithDefault("StudioChannel", 0))), 1);
  // Turning a wheel tunes at once, without the strips' one-second delay or the scanning light.
  picker_->addTarget(ui::ControlEvent::ValueChanged, talkLiveness_.wrap([this](ui::Control&) { tuneChannel(); }));
  view()->addSubview(picker_);
  volume_ = std::make_shared<ui::Slider>(ui::Rect(20, 250, b.width() - 40, 30));
  volume_->setAccessibilityIdentifier("volume");
  volume_->setMaximumValue(DQStudioVolume::kMaxRatio);
  volume_->setValue(Preference::readFloatWithDefault("AmpRatio", 1.0f));
  // Applies and stores the ratio on each change, whereas the knob stores it only when the finger
  // lifts.
  volume_->addTarget(ui::ControlEvent::ValueChanged, [](ui::Control& c) {
    const float ratio = static_cast<ui::Slider&>(c).value();
    DQAudioMsg::instance()->setRatio(ratio);
    Preference::writeFloatWithVal("AmpRatio", ratio);
  });
  view()->addSubview(volume_);
  people_ = std::make_shared<ui::Label>(ui::Rect(20, 290, 200, 30));
  people_->setAccessibilityIdentifier("people");
  view()->addSubview(people_);
  auto talk = std::make_shared<ui::Button>(ui::Rect((b.width() - 400) / 2, b.height() - 140, 400, 112.5));
  talk->setTitle(ui::localizedText("HoldToTalk"));
  wireButton(std::move(talk));
  view()->addSubview(holdBtn_);
  setLEDNum(gPadLastCount);
  prepareAudio();
}

void RadioPadViewController::viewDidAppear(bool) {
  setLEDNum(gPadLastCount);
  connectToServer(false);
  ui::Application::shared().setIdleTimerDisabled(true);
  observeMemberCount();
}

void RadioPadViewController::viewDidDisappear(bool) {
  ui::Application::shared().setIdleTimerDisabled(false);
  stopObservingMemberCount();
}

void RadioPadViewController::tuneChannel() {
  const int lang = picker_->selectedRowInComponent(0);
  const int ch = picker_->selectedRowInComponent(1);
  walkieTalkieClient().switchChannel(ch + 1, studio::languageCode(lang));
  Preference::writeIntWithVal("StudioLang", lang);
  Preference::writeIntWithVal("StudioChannel", ch);
}

void RadioPadViewController::setLEDNum(int n) {
  // The label does not exist until viewDidLoad has built it, so an earlier number is dropped.
  if (people_) people_->setText(std::to_string(n));
}
