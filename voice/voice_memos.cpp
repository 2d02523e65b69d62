/*
 * Puts recording panels and a floating player on screen and carries their closing back to the
 * caller's callbacks. openPanel builds a panel, gives it its conversation and ties it to a
 * PanelOwner, which takes the views down before it tells the VoiceMemoOwner. The player closes in
 * a similar way through PlayerOwner, with shown() holding the current player and its delegate.
 * Both closings hand their references to the main run loop, because the closing call may come from
 * the very view being dropped. installVoiceMemos connects the service's voice hook and the chat
 * strips' audio calls to this code and the engines.
 */
#include "voice/voice_memos.h"

#include "messaging/bubble_voice.h"
#include "messaging/msg_page_board.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "ui/window.h"
#include "voice/memo_views.h"
#include "voice/mq_recorder.h"

namespace {

constexpr const char* kWireTag = "VoiceMemos";

// Hands the panel's two calls to the owner, then takes the panel and its backdrop away.
class PanelOwner : public DQRecorderDelegate {
 public:
  PanelOwner(VoiceMemoOwner owner, std::weak_ptr<ui::View> backdrop) : owner_(std::move(owner)), backdrop_(std::move(backdrop)) {}
  void finishRecording(const std::optional<std::string>& file) override {
    close();
    if (owner_.finishRecording) owner_.finishRecording(file);
  }
  void clickCancel() override {
    close();
    if (owner_.clickCancel) owner_.clickCancel();
  }
  // Null once close() has run; openPanel takes that as the sign that this owner can be dropped.
  std::shared_ptr<ui::View> panel;  // kept alive while shown

 private:
  void close() {
    if (auto b = backdrop_.lock()) b->removeFromSuperview();
    if (panel) panel->removeFromSuperview();
    // The panel goes after the call that reached us has returned.
    platform::RunLoop::main().post([keep = std::move(panel)] {});
  }
  VoiceMemoOwner owner_;
  // Empty on a tablet, where panelFrame makes no backdrop, so close() then has only the panel to
  // remove.
  std::weak_ptr<ui::View> backdrop_;
};

struct Shown {
  std::shared_ptr<DQPlayerView> player;
  std::shared_ptr<DQPlayerDelegate> owner;
};
// Both references are set together by showVoicePlayer and emptied together by
// PlayerOwner::finishPlaying.
Shown& shown() {
  static Shown s;
  return s;
}

class PlayerOwner : public DQPlayerDelegate {
 public:
  explicit PlayerOwner(std::function<void()> finished) : finished_(std::move(finished)) {}
  void finishPlaying() override {
    auto& s = shown();
    // Emptying the shared slot first lets |finished_| open another player without this call
    // clearing it; the local references keep this object alive meanwhile.
    auto keepPlayer = std::move(s.player);
    auto keepOwner = std::move(s.owner);
    if (keepPlayer) keepPlayer->removeFromSuperview();
    ZLOGI(kWireTag) << "the voice player closed";
    // Hidden before |finished_| runs, so a player opened from there can show the window again.
    if (DQService::exists()) DQService::sharedService().window()->setHidden(true);
    if (finished_) finished_();
    platform::RunLoop::main().post([keepPlayer, keepOwner] {});
  }

 private:
  std::function<void()> finished_;
};

// On a 320 x 568 host the phone panel is (0, 353, 320, 215). On a 1024 x 768 tablet screen it is
// (0, 368, 704, 360), which leaves 40 free below, and |backdrop| stays null.
ui::Rect panelFrame(ui::View& host, std::shared_ptr<ui::View>& backdrop) {
  const ui::Rect screen = ui::Screen::main().bounds();
  if (platform::Device::isTablet()) return ui::Rect(0, screen.height() - 400, screen.width() - 320, 360);
  const ui::Rect b = host.bounds();
  backdrop = std::make_shared<ui::View>(b);
  backdrop->setBackgroundColor(ui::Color::black(0.18));
  host.addSubview(backdrop);
  return ui::Rect(0, b.height() - 215, b.width(), 215);
}

template <class Panel>
std::shared_ptr<Panel> openPanel(ui::View& host, int32_t idx, int32_t groupId, VoiceMemoOwner owner) {
  std::shared_ptr<ui::View> backdrop;
  const ui::Rect frame = panelFrame(host, backdrop);
  auto panel = std::make_shared<Panel>(frame);
  auto delegate = std::make_shared<PanelOwner>(std::move(owner), backdrop);
  delegate->panel = panel;
  panel->setCurrentUserIdx(idx);
  panel->setMGroupID(groupId);
  host.addSubview(panel);
  // Runs after the conversation has been set and the panel has joined |host|.
  panel->initRecorderView();
  // The delegate lives as long as the panel's button callbacks can reach it.
  panel->setDelegate(std::shared_ptr<DQRecorderDelegate>(panel, delegate.get()));
  // The aliased pointer above shares ownership of the panel, not of the PanelOwner, so this list
  // is what keeps the owner alive. Each panel type has its own list, and a closed owner stays in
  // it until the next panel of that type opens.
  static std::vector<std::shared_ptr<PanelOwner>>* owners = new std::vector<std::shared_ptr<PanelOwner>>();
  std::erase_if(*owners, [](const auto& o) { return o->panel == nullptr; });
  owners->push_back(delegate);
  return panel;
}

}  // namespace

std::shared_ptr<DQRecorderView> openVoiceMemoOverlay(ui::View& host, int32_t idx, int32_t groupId, VoiceMemoOwner owner) {
  return openPanel<DQRecorderView>(host, idx, groupId, std::move(owner));
}

VoiceMemoOwner chatPageRecorderOwner(const std::shared_ptr<MsgPageBoard>& page) {
  // Weak, so a panel left open does not keep the page alive.
  std::weak_ptr<MsgPageBoard> weak = page;
  return {[weak](const std::optional<std::string>& file) {
            auto p = weak.lock();
            if (!p) return;
            if (file) p->finishRecording(*file);
            else p->clickCancel();  // nothing was recorded: nothing is sent
          },
          [weak] {
            if (auto p = weak.lock()) p->clickCancel();
          }};
}

namespace {
std::weak_ptr<DQRecorderView>& chatPageRecorder() {
  static std::weak_ptr<DQRecorderView> v;
  return v;
}
}  // namespace

std::shared_ptr<DQRecorderView> shownChatPageRecorder() {
  auto open = chatPageRecorder().lock();
  // A closed overlay can outlive its removal until the run loop drops it, so being alive is not
  // enough: it must still have a superview.
  return open && open->superview() ? open : nullptr;
}

std::shared_ptr<DQRecorderView> openChatPageRecorder(const std::shared_ptr<MsgPageBoard>& page) {
  if (!page || !page->isViewLoaded() || shownChatPageRecorder()) return nullptr;
  auto overlay = openVoiceMemoOverlay(*page->view(), page->currentUserIdx(), page->mGroupID(), chatPageRecorderOwner(page));
  chatPageRecorder() = overlay;
  return overlay;
}

std::shared_ptr<MQRecorderView> openMp3MemoPanel(ui::View& host, int32_t idx, int32_t groupId, VoiceMemoOwner owner) {
  auto panel = openPanel<MQRecorderView>(host, idx, groupId, std::move(owner));
  MQRecorder::shareInstance().recordAudio();
  return panel;
}

std::shared_ptr<DQPlayerView> showVoicePlayer(const std::string& name, std::function<void()> finished) {
  // Checked before anything else, so a refused name leaves a player already on screen alone;
  // |finished| still runs, and the caller gets nullptr.
  if (!isPlainFileName(name)) {
    ZLOGW(kWireTag) << "playVoiceMsg: not a plain file name";
    if (finished) finished();
    return nullptr;
  }
  auto& s = shown();
  // Must come before the slot is filled below, since PlayerOwner::finishPlaying clears whatever
  // shown() holds at that moment.
  if (s.player) s.player->finishPlaying();  // one player at a time
  const ui::Rect screen = ui::Screen::main().bounds();
  auto player = std::make_shared<DQPlayerView>(ui::Rect(screen.midX() - 145, screen.midY() - 100, 290, 200));
  auto owner = std::make_shared<PlayerOwner>(std::move(finished));
  s.player = player;
  s.owner = owner;
  if (DQService::exists()) {
    auto w = DQService::sharedService().window();
    w->addSubview(player);
    w->setHidden(false);
  }
  player->initPlayerView();
  // Set before play(), so that an end of playback reported from there reaches the owner.
  player->setDelegate(owner);
  player->setFilename((platform::Paths::documents() / name).string());
  player->play();
  return player;
}

std::shared_ptr<DQPlayerView> currentVoicePlayer() { return shown().player; }

void installVoiceMemos(DQServiceHooks& hooks) {
  // A hook that is already set is kept, whereas the strips' audio calls below are replaced each
  // time.
  if (!hooks.playVoice) {
    hooks.playVoice = [](const std::string& file) {
      showVoicePlayer(file, [] { DQService::sharedService().finishPlaying(); });
    };
  }
  MQPlayerAudio audio;
  audio.playAudio = [](const std::string& url) { MQRecorder::shareInstance().playAudio(url); };
  audio.startAudioReader = [](const std::string& path) {
    auto engine = DQAudioMsg::instance();
    engine->openSpeaker();
    engine->startAudioReader(path);
  };
  // A strip may have started either engine, so both are stopped.
  audio.stopAudio = [] {
    MQRecorder::shareInstance().stopAudio();
    DQAudioMsg::instance()->forceStopAudioReader();
  };
  MQPlayerAudio::set(std::move(audio));
}
