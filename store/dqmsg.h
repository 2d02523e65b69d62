// DQMsg: one chat message as the message store reads and fills it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A plain value: every number starts at 0, every text and date absent. Not thread-safe: a
// message is written by one thread at a time (the page, a sender, or the store queue).
struct DQMsg {
  // Local row id once stored; on a received message not yet stored, the sender's own row id.
  int32_t _id = 0;
  int32_t idx = 0;         // conversation: peer's user number, or group id + 100000000
  int32_t type = 0;        // 1 received, 2 sent
  int32_t status = 0;      // 0 not yet acknowledged, 1 acknowledged or received, 2 failed
  int32_t read = 0;        // 0 unread, 1 read
  int32_t attachment = 0;  // 1 voice memo, 2 picture, 4 walkie-talkie clip, 8 file, 16 link, 20–24 not downloaded
  std::optional<std::string> attachPath;  // file name in Documents
  std::optional<std::string> content;
  std::optional<std::string> remote;      // server file name after the upload
  std::optional<std::string> url;         // download address of a received attachment
  int32_t member_idx = 0;  // writer in a group conversation
  int32_t groupid = 0;     // group of a sent group message, 0 otherwise
  int32_t pending = 0;     // resend counter
  std::optional<std::chrono::system_clock::time_point> date;       // message time
  std::optional<std::chrono::system_clock::time_point> localDate;  // local creation time
  // Display hints of the chat pages; never stored.
  int32_t timeFlag = 0;
  bool hasRichText = false;
};
