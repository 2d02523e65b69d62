/*
 * Runs the talk pop-up on the main loop as recording, playing or idle, with isBusy_, recordtimer_
 * and animPlayTimer_ holding that state. Streams and queued clips come in through static functions
 * that use the view in gOpen or have one opened. A talk runs from startRecording through countDown
 * to endTalk, and useRealTime_ decides which engine it uses. Playback starts in incomingStream or
 * consumeQueue and ends in finishPlaying, which looks at the queue again. Nothing can be recorded
 * or closed until the posted initAudioRecoder has set ready_.
 */
#include "voice/dq_wt_view.h"

#include <filesystem>
#include <utility>

#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_queue.h"
#include "voice/memo_views.h"

namespace {

constexpr const char* kWTTag = "DQWTView";

// Weak, so this pointer does not keep a closed pop-up alive. Only initAudioRecoder fills it, so
// instance() does not yet return a view that has just been constructed.
std::weak_ptr<DQWTTalkView> gOpen;
// Set after a stream has opened a pop-up. The login step clears it and calls incomingStream for
// the friend then shown.
bool gHasAudioInQ = false;
bool gClipOpening = false;  // a pop-up is being opened for a clip that came

DQWTTalkHooks& talkHooks() {
  static DQWTTalkHooks hooks;
  return hooks;
}

platform::Duration secondsOf(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

// The phone's overlay host: its window, and the pop-up it holds.
struct OverlayHost : DQWTDelegate {
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<DQWTTalkView> popup;
  void closeWT() override {
    if (popup) {
      // The delegate is cleared before the view is taken out, so the view no longer points at this
      // host while it is being removed.
      popup->setDelegate(nullptr);
      popup->removeFromSuperview();
    }
    if (window) window->setHidden(true);
    // The host's field is emptied at once, but the local keeps the pop-up alive until the window
    // has been released. A call that comes from the pop-up itself therefore does not destroy it
    // halfway through.
    auto keep = std::move(popup);
    window.reset();
  }
};

OverlayHost& overlayHost() {
  static OverlayHost* host = new OverlayHost();
  return *host;
}

}  // namespace

DQRWTSocket& walkieTalkieClient() {
  const auto& h = talkHooks();
  return h.client ? h.client() : DQRWTSocket::getTCPScoket();
}

void walkieTalkieBeep(bool begin) {
  if (talkHooks().beep) talkHooks().beep(begin);
  else if (begin) SoundManager::playbeginsound();
  else SoundManager::playendsound();
}

void walkieTalkieLogoutLater() {
  if (talkHooks().logoutLater) talkHooks().logoutLater();
  // Once the service has gone (the program is ending) nothing is left to log out later, and
  // none is made for it: the connection closes with the program.
  else if (DQService::exists()) DQService::sharedService().logoutRWTServerLater();
}

// ---- class-level

std::shared_ptr<DQWTTalkView> DQWTTalkView::instance() { return gOpen.lock(); }
void DQWTTalkView::setHasAutioInQ(bool v) { gHasAudioInQ = v; }
bool DQWTTalkView::hasAutioInQ() { return gHasAudioInQ; }
void DQWTTalkView::setHooks(DQWTTalkHooks hooks) { talkHooks() = std::move(hooks); }

void DQWTTalkView::installMaker() {
  DQWTView::setMaker([](ui::Rect frame) -> std::shared_ptr<DQWTView> { return std::make_shared<DQWTTalkView>(frame); });
  DQWTView::setOpener([](int32_t idx) { openOverlay(idx); });
}

std::shared_ptr<DQWTTalkView> DQWTTalkView::openOverlay(int32_t idx) {
  auto& host = overlayHost();
  if (host.popup) host.closeWT();
  host.popup = std::make_shared<DQWTTalkView>(DQWTView::overlayFrame());
  ZLOGI(kWTTag) << "test " << idx;
  // The host is passed by address, which is why overlayHost() allocates it once and keeps it for
  // the whole run.
  host.window = DQWTView::showInOverlay(host.popup, idx, &host);
  return host.popup;
}

void DQWTTalkView::streamArrived(int32_t sender) {
  if (auto open = instance()) {
    open->incomingStream(sender);
    return;
  }
  DQService::sharedService().popupWalkieTalkieView(sender);
  auto open = instance();
  if (!open) open = openOverlay(sender);  // no page of the application opened one
  open->incomingStream(sender);
  setHasAutioInQ(true);
}

// Several clips can arrive before the pop-up is ready. With three in a row, the first sets
// gClipOpening and asks for a pop-up and the other two return, because their entries already sit
// in the queue and are played from there.
void DQWTTalkView::clipQueued(int32_t sender) {
  if (auto open = instance()) {
    open->consumeQueue();
    return;
  }
  // A pop-up on its way plays the whole queue once it is ready.
  if (std::exchange(gClipOpening, true)) return;
  DQService::sharedService().popupWalkieTalkieView(sender);
  // Where no page of the application opened one (its pop-up is ready by now), the overlay does.
  platform::RunLoop::main().post([sender] {
    // Cleared before the check, so that a clip arriving later can ask for a pop-up again whichever
    // way this one was opened.
    gClipOpening = false;
    if (!instance()) openOverlay(sender);
  });
}

// ---- the view

DQWTTalkView::DQWTTalkView(ui::Rect frame) : DQWTView(frame) {
  setAccessibilityIdentifier("DQWTView");
  setBackgroundColor(ui::Color::rgb(0.5, 0.5, 0.5, 0.85));
  auto& loop = platform::RunLoop::main();
  // Building the audio engines' side happens once the view is held (self() works then).
  loop.post(liveness_.wrap([this] { initAudioRecoder(); }));
}

// stopTimers does not cover loginWatch_, so it is cancelled separately.
DQWTTalkView::~DQWTTalkView() {
  stopTimers(false);
  if (loginWatch_) loginWatch_->cancel();
}

DQRWTSocket& DQWTTalkView::client() const { return walkieTalkieClient(); }

// Works whether it runs before or after initView: an existing talk button is enabled here, and one
// made later takes its state from ready_. Both engines get this view as delegate, so the end of a
// clip and the end of a stream both arrive at finishPlaying. The queue comes last because playing
// a clip needs that delegate in place.
void DQWTTalkView::initAudioRecoder() {
  auto me = std::static_pointer_cast<DQWTTalkView>(self());
  if (!me) return;
  gOpen = me;
  DQAudioMsg::instance()->setDelegate(me);
  DQAudio16K::instance()->setDelegate(me);
  ready_ = true;
  isBusy_ = false;
  if (holdBtn_) holdBtn_->setEnabled(true);
  consumeQueue();
}

void DQWTTalkView::setCurrentUserIdx(int32_t idx) {
  DQWTView::setCurrentUserIdx(idx);
  // Before initView there is no label to fill, and initView calls showFriend itself with the
  // stored idx.
  if (displayname_) showFriend(idx);
}

std::string DQWTTalkView::displayName() const { return displayname_ ? displayname_->text() : ""; }
std::string DQWTTalkView::countText() const { return countLabel_ ? countLabel_->text() : ""; }

// Also changes whom the next talk goes to, since startRecording and endTalk read currentUserIdx_.
// If the pop-up is open for 7 and a clip from 12 plays, the next talk goes to 12. Without a
// nickname the label shows the number, here "12".
void DQWTTalkView::showFriend(int32_t idx) {
  currentUserIdx_ = idx;
  std::string name;
  if (talkHooks().nickname) {
    name = talkHooks().nickname(idx);
  } else if (auto u = AllUsers::getUser(idx)) {
    name = u->nickname();
  }
  if (displayname_) displayname_->setText(name.empty() ? std::to_string(idx) : name);
  if (photo_) {
    photo_->setAlpha(0);
    ui::View::animate(1.0, 0.4, [p = photo_] { p->setAlpha(1); });
  }
}

void DQWTTalkView::initView() {
  // A second show() must not add the subviews and the status timer again.
  if (title_) return;
  const ui::Rect b = bounds();
  title_ = std::make_shared<ui::Label>(ui::Rect(0, 6, b.width(), 24));
  title_->setText(ui::localizedText("WalkieTalkie"));
  title_->setTextAlignment(ui::TextAlignment::Center);
  addSubview(title_);
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(10, 34, 60, 60));
  photo_->setAlpha(0);
  addSubview(photo_);
  displayname_ = std::make_shared<ui::Label>(ui::Rect(80, 50, b.width() - 130, 24));
  addSubview(displayname_);
  showFriend(currentUserIdx_);

  // Two sets of five concentric rings: tags 100 to 104 pulse while talking, tags 200 to 204 while
  // receiving. Radii grow from 20 to 80 and line widths from 15 to 55, while the opacity of the
  // colour falls from 0.8 to 0.4.
  for (int i = 0; i < 5; ++i) {
    for (int set = 0; set < 2; ++set) {
      auto ring = std::make_shared<DQRingView>(
          ui::Rect(0, 0, b.width(), b.height()), 20 + 15 * i, 15 + 10 * i,
          set == 0 ? ui::Color::rgb(1, 1, 0.6, 0.8 - 0.1 * i) : ui::Color::rgb(0.7, 1, 0.7, 0.8 - 0.1 * i));
      ring->setTag((set == 0 ? 100 : 200) + i);
      addSubview(ring);
    }
  }

  holdBtn_ = std::make_shared<ui::Button>(
      ui::Rect((b.width() - kHoldWidth) / 2, b.height() - kHoldHeight - 10, kHoldWidth, kHoldHeight));
  holdBtn_->setAccessibilityIdentifier("talk");
  holdBtn_->setImage(ui::ImageResources::named("talkbtn_normal.png"));
  holdBtn_->setImage(ui::ImageResources::named("talkbtn_pressed.png"), ui::ControlStateHighlighted);
  holdBtn_->setEnabled(ready_);
  // The buttons belong to this view, so handlers holding it strongly would form a cycle and keep
  // it alive. self() has to work here, so the view must already be owned by a shared_ptr.
  std::weak_ptr<ui::View> weak = self();
  auto on = [weak](void (DQWTTalkView::*fn)()) {
    return [weak, fn](ui::Control&) {
      if (auto v = std::static_pointer_cast<DQWTTalkView>(weak.lock())) ((*v).*fn)();
    };
  };
  holdBtn_->addTarget(ui::ControlEvent::TouchDown, on(&DQWTTalkView::startRecording));
  holdBtn_->addTarget(ui::ControlEvent::TouchUpInside, on(&DQWTTalkView::doPressUp));
  holdBtn_->addTarget(ui::ControlEvent::TouchUpOutside, on(&DQWTTalkView::cancel));
  addSubview(holdBtn_);
  holdLabel_ = std::make_shared<ui::Label>(ui::Rect(holdBtn_->frame().x(), holdBtn_->frame().maxY() - 40, kHoldWidth, 30));
  holdLabel_->setText(ui::localizedText("HoldToTalk"));
  holdLabel_->setTextAlignment(ui::TextAlignment::Center);
  addSubview(holdLabel_);

  countLabel_ = std::make_shared<ui::Label>(ui::Rect(b.width() - 70, 40, 60, 40));
  countLabel_->setTag(10);
  countLabel_->setFont(ui::Font::systemFont(30));
  addSubview(countLabel_);

  closeBtn_ = std::make_shared<ui::Button>(ui::Rect(b.width() - 40, 4, 36, 36));
  closeBtn_->setAccessibilityIdentifier("close");
  closeBtn_->setImage(ui::ImageResources::named("close.png"));
  closeBtn_->addTarget(ui::ControlEvent::TouchUpInside, on(&DQWTTalkView::close));
  addSubview(closeBtn_);

  // Refreshes the friend's presence every 10 s, but not during a talk or playback.
  keepStatus_ = platform::RunLoop::main().scheduleTimer(secondsOf(10), true, liveness_.wrap([this](platform::Timer&) {
    if (!isBusy_) queryPresence();
  }));
}

void DQWTTalkView::show() {
  initView();
  setShown(true);
  ui::View::animate(0.4, [] {});
  // Waits as long as the opening animation lasts, so that connecting starts after it.
  platform::RunLoop::main().postAfter(secondsOf(0.4), liveness_.wrap([this] { loginRWTServer(); }));
}

void DQWTTalkView::loginRWTServer() {
  auto& c = client();
  // Runs once the connection is logged in, either at once or from the polling timer. With no
  // friend set yet (idx 0) the pending flag is left standing for a later login.
  auto afterLogin = [this] {
    queryPresence();
    if (gHasAudioInQ && currentUserIdx_ != 0) {
      gHasAudioInQ = false;
      incomingStream(currentUserIdx_);
    }
  };
  if (c.isLogged()) {
    afterLogin();
    return;
  }
  c.login();
  // The connection opens on the loop: look every 0.5 s, as long as a connect may take.
  if (loginWatch_) loginWatch_->cancel();
  // The count is shared through a pointer, so it survives even if the timer callback is copied.
  // Polling stops on the first tick after kConnectPolls unsuccessful ones, and afterLogin is then
  // not run.
  auto polls = std::make_shared<int>(0);
  loginWatch_ = platform::RunLoop::main().scheduleTimer(
      DQRWTSocket::kConnectPoll, true, liveness_.wrap([this, polls, afterLogin](platform::Timer& t) {
        if (client().isLogged()) {
          t.cancel();
          afterLogin();
        } else if (++*polls > DQRWTSocket::kConnectPolls) {
          t.cancel();
        }
      }));
}

void DQWTTalkView::queryPresence() {
  auto& c = client();
  if (!c.isLogged()) return;
  const auto now = platform::Clock::current().now();
  auto last = Preference::readDate("lastRWTQueryTime");
  // At most one query goes out in 3 s, and the time is kept in the preferences, so a new pop-up
  // respects it too. The test now >= *last matters when the clock is set back: with a last query
  // at 12:00:10 and a clock now at 11:59:00, the difference is -70 s, which would otherwise block
  // queries until the clock caught up.
  if (last && now >= *last && now - *last < std::chrono::seconds(3)) return;
  c.queryOnlineStatus(currentUserIdx_);
  Preference::writeDateWithVal("lastRWTQueryTime", now);
}

void DQWTTalkView::startRecording() {
  if (!ready_ || isBusy_) return;
  walkieTalkieBeep(true);
  // Decided once per talk and kept, so that endTalk closes the engine that was opened here even if
  // the friend's presence changes meanwhile.
  useRealTime_ = client().isUserOnline(currentUserIdx_);
  std::shared_ptr<DQAudioMsg> engine = useRealTime_ ? std::static_pointer_cast<DQAudioMsg>(DQAudio16K::instance())
                                                    : DQAudioMsg::instance();
  engine->openMicrophone();
  engine->startAudioWriter(currentUserIdx_);
  isBusy_ = true;
  recTime_ = kFirstSecond;
  auto& loop = platform::RunLoop::main();
  recordtimer_ = loop.scheduleTimer(secondsOf(1), true, liveness_.wrap([this](platform::Timer&) { countDown(); }));
  animTimer_ = loop.scheduleTimer(secondsOf(0.25), true, liveness_.wrap([this](platform::Timer&) {
    pulseLevelRings(*this, 100, 0.8, 1.4);
  }));
}

// Ticks before an engine records are not counted. The first counted tick shows 49 and leaves
// recTime_ at 48; the fiftieth shows 0 and ends the talk as a release of the button would.
void DQWTTalkView::countDown() {
  if (!DQAudioMsg::instance()->IsRecording() && !DQAudio16K::instance()->IsRecording()) return;
  const int shown = recTime_;
  countLabel_->setText(std::to_string(shown));
  countLabel_->setAlpha(1);
  ui::View::animate(0.8, [l = countLabel_] { l->setAlpha(0); });
  --recTime_;
  if (shown == 0) doPressUp();
}

// The pointers are reset as well as cancelled because talking() and receiving() test them for
// null. With keepStatus the presence timer goes on, as it must after a talk in a pop-up that stays
// open.
void DQWTTalkView::stopTimers(bool keepStatus) {
  for (auto* t : {&recordtimer_, &animTimer_, &animPlayTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  if (!keepStatus && keepStatus_) {
    keepStatus_->cancel();
    keepStatus_.reset();
  }
}

// Ends the talk's writer and microphone; the clip's name when a clip was recorded.
void DQWTTalkView::endTalk(bool send) {
  std::optional<std::string> file;
  // Only the clip engine yields a file name; for a live talk file stays empty, so the removal and
  // the sending below are both passed over.
  if (useRealTime_) {
    auto e = DQAudio16K::instance();
    e->closeAudioWriter();
    e->closeMicrophone();
  } else {
    auto e = DQAudioMsg::instance();
    file = e->closeAudioWriter();
    e->closeMicrophone();
  }
  // From here talking() is false, so a finger lifted after the countdown has already ended the
  // talk does nothing in doPressUp or cancel.
  stopTimers(true);
  isBusy_ = false;
  // Cancelled, or released before the first tick: nothing goes out and a clip made meanwhile
  // is not kept.
  if (!send || recTime_ >= kFirstSecond) {
    if (file && isPlainFileName(*file)) {
      std::error_code ec;
      std::filesystem::remove(platform::Paths::documents() / *file, ec);
    }
    return;
  }
  // Needs a named file and a positive idx. The message carries only the file's name, relative to
  // the documents directory.
  if (!useRealTime_ && file && !file->empty() && currentUserIdx_ > 0) {
    DQMsg m;
    m.idx = currentUserIdx_;
    m.content = "(iPh)";
    m.attachment = dqmsg::kWalkieTalkie;
    m.read = 1;
    m.type = 2;
    m.attachPath = *file;
    m.groupid = 0;
    if (talkHooks().sendClip) talkHooks().sendClip(m);
    else DQService::sharedService().sendAttachedMessage(m);
  }
  // Clips that came in during the talk were held back by consumeQueue, so the queue is looked at
  // again one second after the talk.
  platform::RunLoop::main().postAfter(secondsOf(1), liveness_.wrap([this] { consumeQueue(); }));
  queryPresence();
}

void DQWTTalkView::doPressUp() {
  if (!talking()) return;
  walkieTalkieBeep(false);
  endTalk(true);
}

void DQWTTalkView::cancel() {
  if (!talking()) return;
  endTalk(false);
}

// The view stays busy until finishPlaying. A stream from someone else switches the pop-up to that
// sender, so the answer goes to him.
void DQWTTalkView::incomingStream(int32_t sender) {
  auto e = DQAudio16K::instance();
  e->openSpeaker();
  e->startAudioReader();
  isBusy_ = true;
  if (sender != currentUserIdx_) {
    if (talkHooks().setRwtstatus) talkHooks().setRwtstatus(sender, 3);
    else if (auto u = AllUsers::getUser(sender)) u->setRwtstatus(3);
    showFriend(sender);
  }
  startReceiving();
}

void DQWTTalkView::startReceiving() {
  // A repeated call during playback keeps the running timer, so the rings are not driven by two.
  if (!animPlayTimer_) {
    animPlayTimer_ = platform::RunLoop::main().scheduleTimer(
        secondsOf(0.25), true, liveness_.wrap([this](platform::Timer&) { pulseLevelRings(*this, 200, 0.8, 1.4); }));
  }
  if (holdBtn_) holdBtn_->setEnabled(false);
}

// Starts at most one clip; the next follows when finishPlaying posts this again. pop, popIDX and
// removeOne each lock separately, so they speak of the same entry only as long as nothing else
// removes from the queue in between. A push from another thread does no harm, since it adds at the
// back.
void DQWTTalkView::consumeQueue() {
  auto clip = DQAudioMsg::instance();
  if (closing_ || clip->IsRecording() || clip->IsPlaying() || DQAudio16K::instance()->IsPlaying()) return;
  auto& q = DQWTQueue::getQ();
  auto m = q.pop();
  if (!m) return;
  const int32_t sender = q.popIDX().value_or(m->idx);
  // Removed before the name is checked, so the recursive call below sees the next entry and ends
  // when the queue is empty.
  q.removeOne();
  const std::string name = m->attachPath.value_or("");
  if (!isPlainFileName(name)) {
    ZLOGW(kWTTag) << "a queued clip without a playable file name is skipped";
    consumeQueue();
    return;
  }
  showFriend(sender);
  clip->openSpeaker();
  clip->startAudioReader((platform::Paths::documents() / name).string());
  isBusy_ = true;
  startReceiving();
}

void DQWTTalkView::finishPlaying() {
  for (auto* t : {&animTimer_, &animPlayTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  if (holdBtn_) holdBtn_->setEnabled(true);
  // Posted instead of called, so the speakers are closed and isBusy_ is cleared first. Called
  // directly, it could open the speaker for the next clip and have the lines below close it again.
  platform::RunLoop::main().post(liveness_.wrap([this] { consumeQueue(); }));
  DQAudioMsg::instance()->closeSpeaker();
  DQAudio16K::instance()->closeSpeaker();
  isBusy_ = false;
}

void DQWTTalkView::close() {
  if (!ready_ || closing_) return;
  // Set first: it turns away a second tap, and a consumeQueue already posted or delayed returns
  // without starting a clip on engines that are being shut down.
  closing_ = true;
  // A talk under way ends first: its writer finishes (a live talk sends its end), nothing more
  // is sent.
  if (talking()) endTalk(false);
  stopTimers(false);
  for (std::shared_ptr<DQAudioMsg> e : {DQAudioMsg::instance(), std::static_pointer_cast<DQAudioMsg>(DQAudio16K::instance())}) {
    e->closeMicrophone();
    e->forceStopAudioReader();
    e->closeSpeaker();
    e->setDelegate({});
  }
  DQAudioMsg::clear();
  DQAudio16K::clear();
  setShown(false);
  // Leaves 0.4 s for the view to shrink before it is taken away.
  platform::RunLoop::main().postAfter(secondsOf(0.4), liveness_.wrap([this] { quit(); }));
}

void DQWTTalkView::quit() {
  // The base class may drop the last owner of the view, so this reference keeps the object valid
  // to the end of the function.
  auto keep = self();
  // Only its own entry is cleared; if a newer pop-up has registered in the meantime, that one
  // stays reachable through instance().
  if (gOpen.lock().get() == this) gOpen.reset();
  DQWTView::quit();
  walkieTalkieLogoutLater();
}

// Three counted ticks into a live talk with an online friend, the words added are ready,
// reachable, busy, live and "countdown 46".
std::vector<std::string> DQWTTalkView::stateWords() const {
  std::vector<std::string> w = DQWTView::stateWords();
  if (ready_) w.push_back("ready");
  if (client().isUserOnline(currentUserIdx_)) w.push_back("reachable");
  if (isBusy_) w.push_back("busy");
  if (talking()) {
    w.push_back(useRealTime_ ? "live" : "clip");
    w.push_back("countdown " + std::to_string(recTime_));
  }
  if (receiving()) w.push_back("playing");
  return w;
}
