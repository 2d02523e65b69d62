// The set-up of the call screen's conference and video tests: the call fixture with the users
// Bob (1002), Cleo (1003) and Mallory (1009), a configuration with a known conference key, the
// conference and video hooks recording what goes out, and the screen shown in a window.
#pragma once

#include <algorithm>
#include <mutex>

#include "calls/call_screen_video.h"
#include "calls/calling_board.h"
#include "calls/conference_call.h"
#include "calls/dq_call.h"
#include "calls/tests/call_screen_base.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/threads.h"
#include "service/sms_parse.h"
#include "service/sound_manager.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace calltest {

using namespace std::chrono_literals;

// Builds conference and video screens whose outgoing traffic ends in vectors instead of a network.
// The hooks set in SetUp append texts, form posts, host lookups, pad commands and alerts, and a
// case compares these with what it expects. host() and invited() write the room's settings and
// then go through screen(), which registers the engine, shows a board and returns its conference.
// Time moves only when a case calls advance(), and sent() waits for worker threads before reading
// the texts.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

class CallScreenFixture : public CallScreenBase {
 public:
  // Guards texts, which the send200 hook appends to and sent() copies.
  std::mutex mu;
  std::vector<std::pair<int32_t, std::string>> texts;  // every one-to-one text, in order
  // A form post left unanswered: nothing comes back until the case calls done itself, so it
  // chooses the reply and its moment.
  struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> form;
    std::function<void(std::optional<std::string>, std::string)> done;
  };
  std::vector<Request> requests;
  std::vector<std::string> resolved;  // host names looked up
  struct Command {
    int32_t peer, msgId;
    std::string json;
  };
  std::vector<Command> commands;     // 800 commands to the peer
  std::vector<std::string> alerts;   // alerts shown, as "title|message|button"

  // The base runs first because it resets the user list, the settings and the singletons that the
  // rest fills in.
  void SetUp() override {
    CallScreenBase::SetUp();
    SoundManager::setPlayer([](const std::string&) {});
    for (auto [idx, nick] : std::vector<std::pair<int32_t, const char*>>{{1002, "Bob"}, {1003, "Cleo"}, {1009, "Mallory"}}) {
      auto u = std::make_shared<ZunaUser>();
      u->setIdx(idx);
      u->setNickname(nick);
      DQLock::withUsers([&] { AllUsers::getList().push_back(u); });
    }
    auto config = std::make_shared<platform::Config>();
    config->apply(std::string("conference.cipher.key = ") + kKey + "\nconference.password = Abc123456789x\n" +
                  "conference.backend.host = backend.test:8080\nconference.host = conf.test\n");
    // Installed only after apply(), so readers of the current configuration find the key and hosts
    // already in it.
    platform::Config::setCurrent(config);
    Preference::writeStringWithVal("myConferenceServerAddress", "192.168.1.20:5060");

    DQCall::setHooks(quietCallHooks());
    DQCallingBoardHooks b;
    b.insertMessage = [](const DQMsg&) { return int64_t(1); };
    b.updateHistory = [](int32_t, const std::string&, double, int64_t) {};
    b.refreshCredit = [](int64_t) {};
    b.conferenceServerAddress = [] {};
    DQCallingBoard::setHooks(std::move(b));
    DQConferenceHooks c;
    c.send200 = [this](int32_t peer, const std::string& text) {
      std::lock_guard lock(mu);
      texts.emplace_back(peer, text);
    };
    c.post = [this](const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                    std::function<void(std::optional<std::string>, std::string)> done) {
      requests.push_back({url, form, std::move(done)});
    };
    c.resolveIPv4 = [this](const std::string& host) -> std::optional<std::string> {
      resolved.push_back(host);
      if (host == "192.168.1.20") return host;
      if (host == "conf.test") return std::string("10.0.0.7");
      return std::nullopt;
    };
    DQConferenceCall::setHooks(std::move(c));
    DQCallVideoHooks v;
    v.send800 = [this](int32_t peer, int32_t id, const std::string& json) { commands.push_back({peer, id, json}); };
    v.alert = [this](const std::string& t, const std::string& m, const std::string& b) {
      alerts.push_back(t + "|" + m + "|" + b);
    };
    DQCallVideo::setHooks(std::move(v));
  }

  void TearDown() override {
    // Joined before anything is reset, since a worker may still be inside a hook that writes to
    // this fixture.
    platform::TrackedThreads::joinAll();
    DQConferenceCall::resetForTesting();
    DQCallVideo::resetForTesting();
    DQSmsParse::shareInstance().setDelegate(nullptr);
    CallScreenBase::TearDown();
    // Cleared after the base's teardown, which still runs pending main-loop work with the board
    // going away.
    platform::Config::setCurrent(nullptr);
  }

  // The host's screen of its own room (1234), as the console's conference start makes it.
  DQConferenceCall& host() {
    // 1234 is the "myIDX" that CallFixture writes, so the room is the user's own and screen()
    // picks current idx 0.
    Preference::writeIntWithVal("ChatroomHost", 1234);
    Preference::writeBoolWithVal("incomingChatroom", false);
    return screen(2);
  }
  // An invited device's screen: room 1002 on 192.168.1.20, invited by 1002.
  DQConferenceCall& invited() {
    Preference::writeIntWithVal("ChatroomHost", 1002);
    Preference::writeIntWithVal("someOneMutiCallYou", 1002);
    Preference::writeBoolWithVal("incomingChatroom", true);
    // The resolver hook answers this address with itself, so joining needs no entry for a host
    // name.
    Preference::writeStringWithVal("joinChatroomServer", "192.168.1.20");
    return screen(1);
  }
  // The caller writes the room's settings first: "ChatroomHost" is read here, 1234 giving idx 0
  // and any other room idx 1002. Registration is raised before the board is shown, so the screen
  // comes up on a registered engine.
  DQConferenceCall& screen(int direction) {
    DQCall::instance().startService(3);
    voip->raiseRegistration(2);
    auto b = std::make_shared<DQCallingBoard>();
    b->setCurrentIdx(Preference::readInt("ChatroomHost") == 1234 ? 0 : 1002);
    b->setDirection(direction);
    present(b);
    EXPECT_NE(board->conference(), nullptr);
    return *board->conference();
  }
  void advance(platform::Duration d) { platform::RunLoop::main().advance(d); }
  // Workers are joined before mu is taken: one waiting for mu in send200 could never finish if
  // this thread held it. The result is a copy, so later texts don't change it.
  std::vector<std::pair<int32_t, std::string>> sent() {
    platform::TrackedThreads::joinAll();
    std::lock_guard lock(mu);
    return texts;
  }
  // The lookup runs under the users lock; the shared pointer keeps the user alive after the lock
  // is released.
  static std::shared_ptr<ZunaUser> user(int32_t idx) {
    return DQLock::withUsers([idx] { return AllUsers::getUser(idx); });
  }
  // The End of the caller's form was pressed (the screen leaves the room).
  static bool leftRoom() { return DQCallingBoard::hungUpByUser(); }
};

}  // namespace calltest
