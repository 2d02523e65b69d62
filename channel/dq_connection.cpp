// The facade over DQSocket::getTCPScoket().
#include "channel/dq_connection.h"

#include "channel/dq_socket.h"
#include "platform/log.h"

namespace {
// Looked up on each use instead of being cached, so resetForTesting() cannot leave this facade
// with a destroyed channel. The first use may create it.
DQSocket& channel() { return DQSocket::getTCPScoket(); }
}  // namespace

// While logged out the request is dropped: it is not queued for later and no login is started.
void DQConnection::callRequest700(int32_t peer) {
  if (channel().isLogged()) channel().sendCallRequest700(peer);
}

void DQConnection::callRequest150(int32_t peer) {
  if (channel().isLogged()) channel().sendCallRequest150(peer);
}

void DQConnection::sendMessage200WithContent(int32_t peer, const std::string& content) {
  if (!channel().isLogged()) return;
  // Only the size is logged, because the content is the user's message.
  ZLOGD("DQConnection") << "content == " << content.size() << " bytes to " << peer;
  channel().sendMsg200WithContent(peer, content);
}

void DQConnection::sendMessage280WithContent(int32_t peer, const std::string& content) {
  if (!channel().isLogged()) return;
  ZLOGD("DQConnection") << "content280 == " << content.size() << " bytes to " << peer;
  channel().sendMsg280WithContent(peer, content);
}

void DQConnection::sendGroupMessageWithGroupIDContent(const std::vector<int32_t>& members,
                                                      int32_t groupId, const std::string& content) {
  if (channel().isLogged()) channel().sendGroupMsgWithGroupIDWithContent(members, groupId, content);
}

void DQConnection::sendMessage800MsgIDWithContent(int32_t peer, int32_t msgId,
                                                  const std::string& json) {
  if (channel().isLogged()) channel().send800MsgIDDictionary(peer, msgId, json);
}

void DQConnection::sendMessage850MsgIDWithContent(int32_t groupId, int32_t msgId,
                                                  const std::string& json) {
  if (channel().isLogged()) channel().send850MsgIDDictionary(groupId, msgId, json);
}

void DQConnection::queryStatus() {
  DQSocket& c = channel();
  // login() only posts its work to the loop, so the refresh below is asked for before that login
  // has completed. handleLoginReply asks again once the server has answered.
  if (!c.isLogged()) c.login();
  c.requestPresenceRefresh();
}
