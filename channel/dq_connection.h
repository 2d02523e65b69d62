// DQConnection: the class-method facade over the process-wide signalling channel. Every send acts
// only while the channel is logged in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Any thread.
class DQConnection {
 public:
  DQConnection() = delete;
  static void callRequest700(int32_t peer);
  static void callRequest150(int32_t peer);
  static void sendMessage200WithContent(int32_t peer, const std::string& content);
  static void sendMessage280WithContent(int32_t peer, const std::string& content);
  static void sendGroupMessageWithGroupIDContent(const std::vector<int32_t>& members,
                                                 int32_t groupId, const std::string& content);
  static void sendMessage800MsgIDWithContent(int32_t peer, int32_t msgId, const std::string& json);
  static void sendMessage850MsgIDWithContent(int32_t groupId, int32_t msgId,
                                             const std::string& json);
  // Logs in when needed, then asks the presence service for a refresh.
  static void queryStatus();
};
