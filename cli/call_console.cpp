/*
 * Turns console lines into actions on the call engine and answers each with one line of text.
 * Placing a call runs through a chain of checks, each with its own refusal, then starts the engine
 * with a callback that puts up the call screen and dials. The engine commands all ask TovoManager
 * for the running core first and stop if there is none; otherwise they report its state or switch
 * it between background and active. The state lives in singletons, so nothing is kept here between
 * commands.
 */
#include "cli/call_console.h"

#include <sstream>

#include "app/app_delegate.h"
#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "calls/tovo_manager.h"
#include "channel/dq_socket.h"
#include "cli/console.h"
#include "cli/send_console.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/sig_data.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/rtp/payload.h"
#include "service/sound_manager.h"
#include "store/preference.h"

namespace cli {

// A voice call to a user as the chat page's call button places it: the microphone, the ringing
// check, the engine in mode 0, the call screen, the call.
std::string call(const std::string& args) {
  std::string who = args;
  while (!who.empty() && (who.back() == '\r' || who.back() == '\n' || who.back() == ' ')) who.pop_back();
  while (!who.empty() && who.front() == ' ') who.erase(0, 1);
  if (who.empty()) return "call: call <user>";
  auto idx = sendconsole::conversationOf(who);
  // A group's index also resolves to a conversation, but this call goes to one user, so groups get
  // the same answer as an unknown name.
  if (!idx || DQSocket::isGroupIdx(*idx)) return "call: no user \"" + who + "\"";
  auto& channel = DQSocket::getTCPScoket();
  if (!channel.logged()) {
    // Starts the login but doesn't wait for it; the command has to be typed again once the channel
    // is logged in.
    channel.login();
    return "call: not logged in";
  }
  if (DQCallingBoard::viewLoaded()) return "call: a call screen is up";
  if (!SoundManager::detectMicrophoneEnbled()) return "call: no microphone";
  if (channel.incomingRingingCheck()) {
    channel.incomingRingingCheckNo();
    return "call: an incoming call is ringing";
  }
  const int32_t peer = *idx;
  // The peer is captured by value, so the callback doesn't depend on this function's locals.
  // Inside it the board gets its peer and direction before it is launched, and the call is made
  // last.
  DQCall::instance().startService(0, [peer] {
    auto board = std::make_shared<DQCallingBoard>();
    board->setCurrentIdx(peer);
    board->setDirection(2);
    if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
    DQCall::instance().makeCall(peer);
  });
  // Reports that the start was requested, not that the other side was reached.
  return "call: calling " + std::to_string(peer);
}

void addCallCommands(Console& console) {
  console.addCommand("call", "call <user>          a voice call to a user (number or friend's name)", call);
  console.addCommand("sip", "sip                  the SIP engine: mode, server, registration, the call's RTP packets", [](const std::string&) {
    if (!TovoManager::runningCore()) return std::string("sip: no engine running");
    std::ostringstream out;
    out << "sip: mode " << TovoManager::instance().mVoipType << ", server "
        << Preference::readStringWithDefault("sipOutServer", "(none)") << ", "
        << (TovoManager::isRegistered() ? "registered" : "not registered")
        << (TovoManager::instance().inBackgroundMode() ? ", background keep-alive" : "");
    // The current call's RTP packets, once its audio runs.
    tovoCall* current = tovo_voip_core_get_current_call(TovoManager::runningCore());
    // A call can exist before its audio stream does, and the counters are read from that stream.
    // Until then the line ends after the registration part.
    if (current != nullptr && current->audiostream != nullptr) {
      rtp_stats st{};
      audio_stream_get_rtp_stats(current->audiostream, &st);
      out << ", call rtp in " << st.packet_recv << " out " << st.packet_sent;
      // The audio codec in use: the first of the negotiated ones.
      const SigMediaDesc* desc = current->result_desc;
      // Each test guards the next dereference: no negotiated description, no streams or no payload
      // list leaves the codec out.
      if (desc != nullptr && desc->nstreams > 0 && desc->streams[0].payloads != nullptr) {
        const auto* pt = static_cast<const payload_desc*>(desc->streams[0].payloads->data);
        out << ", codec " << pt->mime_type << "/" << pt->clock_rate;
      }
    }
    return out.str();
  });
  console.addCommand("sip-background", "sip-background       the SIP engine goes to its background keep-alive",
                     [](const std::string&) {
                       if (!TovoManager::runningCore()) return std::string("sip: no engine running");
                       TovoManager::instance().enterBackgroundMode();
                       // The core is asked for again because entering the background can stop the
                       // engine, and the answer has to tell the two outcomes apart.
                       return std::string(TovoManager::runningCore() ? "sip: background keep-alive"
                                                                     : "sip: no account, engine stopped");
                     });
  console.addCommand("sip-active", "sip-active           the SIP engine leaves its background keep-alive",
                     [](const std::string&) {
                       if (!TovoManager::runningCore()) return std::string("sip: no engine running");
                       TovoManager::instance().becomeActive();
                       return std::string("sip: active, registering");
                     });
}

}  // namespace cli
