// How the program reaches the voice memo views: the chat page's recording overlay, the floating
// voice player the service opens for a tapped memo, the MP3 memo panel, and the players of the
// chat's memo strips.
//
// Thread: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/view.h"

class DQRecorderView;
class DQPlayerView;
class MQRecorderView;
class MsgPageBoard;
struct DQServiceHooks;

// What the owner of a recording panel hears: Done with the clip's name (none when nothing was
// recorded) or Cancel.
struct VoiceMemoOwner {
  std::function<void(const std::optional<std::string>& file)> finishRecording;
  std::function<void()> clickCancel;
};

// Opens the recording overlay over |host| for the conversation |idx| / |groupId|: phone, full
// width x 215 at the bottom of |host| over a black 0.18 backdrop; tablet, (screen width - 320) x
// 360 at y = screen height - 400. The overlay and its backdrop go once the owner has been told.
std::shared_ptr<DQRecorderView> openVoiceMemoOverlay(ui::View& host, int32_t idx, int32_t groupId, VoiceMemoOwner owner);
// The chat page's side of a recording panel: Done sends the memo from |page| as its recorder
// does (nothing when nothing was recorded), Cancel drops it; a page gone by then hears nothing.
VoiceMemoOwner chatPageRecorderOwner(const std::shared_ptr<MsgPageBoard>& page);
// The chat page's recorder (its tool menu's Voice, the console's memo): the overlay over |page|'s
// view for its conversation, told as chatPageRecorderOwner says. nullptr while one is open.
std::shared_ptr<DQRecorderView> openChatPageRecorder(const std::shared_ptr<MsgPageBoard>& page);
// That overlay while it is on screen.
std::shared_ptr<DQRecorderView> shownChatPageRecorder();
// The same for the MP3 memo panel; it also starts the MP3 recorder.
std::shared_ptr<MQRecorderView> openMp3MemoPanel(ui::View& host, int32_t idx, int32_t groupId, VoiceMemoOwner owner);
// The floating voice player for the memo file |name| in Documents (290 x 200, centred on the
// screen, in the service's overlay window). A name that is not a plain file name plays nothing.
// |finished| runs when the panel has closed.
std::shared_ptr<DQPlayerView> showVoicePlayer(const std::string& name, std::function<void()> finished);
// The player on screen, if any.
std::shared_ptr<DQPlayerView> currentVoicePlayer();
// Fills the service's voice player hook and the chat strips' players.
void installVoiceMemos(DQServiceHooks& hooks);
