// DQService: how the user learns of a received message, voice playback, chat page opening and
// the parser's entries for the offline list and push texts.
#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "service/dq_service.h"
#include "service/sms_parse.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kTag = "DQService";

// Has the pop-up play the queued clip of |idx| once its |file| has been fetched (at once when
// there is nothing to fetch); a clip whose fetch fails stays in the queue.
void playClipWhenFetched(const std::string& file, int32_t idx, std::shared_ptr<std::atomic<bool>> alive) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto play = [once, idx, alive] {
    if (once->exchange(true)) return;
    platform::RunLoop::main().post([idx, alive] {
      if (alive->load() && DQService::hooks().playWalkieTalkieClip) DQService::hooks().playWalkieTalkieClip(idx);
    });
  };
  if (file.empty()) {
    play();
    return;
  }
  auto& parse = DQSmsParse::shareInstance();
  auto token = std::make_shared<std::atomic<DQSmsParse::ProgressToken>>(0);
  token->store(parse.addProgressListener(file, [token, play](float) {
    DQSmsParse::shareInstance().removeProgressListener(token->load());
    play();
  }));
  // Fetched before the listener was in place: it hears nothing.
  if (parse.downloadFinished(file)) {
    parse.removeProgressListener(token->load());
    play();
  }
}

}  // namespace

void DQService::handleIncomingMessage(const DQMsg& m) {
  const auto& h = hooks();
  const bool active = !h.applicationActive || h.applicationActive();
  const int32_t idx = m.idx;
  const bool clip = m.attachment == 4 || m.content.value_or("").rfind("(iPh)", 0) == 0;
  if (!active) {
    ZLOGI(kTag) << "handleIncomingMessage (Background)";
    std::string nickname = DQLock::withUsers([&] {
      auto u = AllUsers::getUser(idx);
      if (!u) return std::string();
      u->setUnread(u->unread() + 1);
      AllUsers::moveToFront(idx);
      return u->nickname();
    });
    std::string label = StringUtil::translate(m.content.value_or(""), [](std::string_view k) {
      return ui::localizedText(std::string(k));
    });
    if (label.rfind("(MdC)", 0) == 0) label = ui::localizedText("MissedCall");
    if (clip && h.queueWalkieTalkieClip) h.queueWalkieTalkieClip(m, idx);
    nlohmann::json note = {
        {"alertBody", nickname + ": " + label},
        {"alertAction", ui::localizedText("View")},
        {"soundName", "default"},
        {"userInfo", {{"idx", idx}, {"type", clip ? "3" : "0"}}},
    };
    onMain([note] {
      auto& app = ui::Application::shared();
      app.setApplicationIconBadgeNumber(app.applicationIconBadgeNumber() + 1);
      app.presentLocalNotificationNow(note);
    });
  } else {
    ZLOGI(kTag) << "handleIncomingMessage (Foreground)";
    // A clip is queued while active too, and played in its sender's pop-up as soon as it is
    // here; under a call screen it waits in the queue for the pop-up's next opening.
    if (clip && h.queueWalkieTalkieClip) {
      h.queueWalkieTalkieClip(m, idx);
      if (!(h.callScreenLoaded && h.callScreenLoaded())) playClipWhenFetched(m.attachPath.value_or(""), idx, alive_);
    }
    if (h.chatOnScreen) {
      if (auto shown = h.chatOnScreen(); shown && *shown == idx) {
        platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
        return;
      }
    }
    if (h.callScreenLoaded && h.callScreenLoaded()) return;
    DQLock::withUsers([&] {
      AllUsers::moveToFront(idx);
      return 0;
    });
    auto alive = alive_;
    onMain([this, alive] {
      if (!alive->load()) return;
      reloadData();
      if (hooks().refreshLeftPane) hooks().refreshLeftPane();
    });
  }
  auto alive = alive_;
  platform::RunLoop::main().post([this, alive, idx] {
    if (alive->load()) dealWithDataMainThread(idx);
  });
}

void DQService::parseOfflineMsgThread(const std::string& text) {
  DQSmsParse::shareInstance().parseOfflineMsg(text);
}

void DQService::backgroundParseSMS(const std::string& text, int32_t idx) {
  ZLOGI(kTag) << "backgroundParseSMS";
  DQSmsParse::shareInstance().parseCommands(text, idx);
}

void DQService::launchMsgPage(int32_t idx, bool) {
  onMain([idx] {
    if (hooks().openChatPage) {
      hooks().openChatPage(idx);
    } else {
      ZLOGI(kTag) << "launchMsgPage: no chat page (" << idx << ")";
    }
  });
}

void DQService::playVoiceMsg(const DQMsg& m) {
  std::string file = m.attachPath.value_or("");
  onMain([file] {
    if (hooks().playVoice) {
      hooks().playVoice(file);
    } else {
      ZLOGI(kTag) << "playVoiceMsg: the voice player is not built yet";
    }
  });
}

void DQService::finishPlaying() {
  platform::NotificationCenter::defaultCenter().post("NOTI_FINISHPLAYING", nullptr, 0);
}
