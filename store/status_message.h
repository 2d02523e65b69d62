// StatusMessage: the presence service that asks the signalling server for the online state of
// friends and group conversations in batches of at most 80 and writes the answers into the
// in-memory users.
#pragma once

#include "platform/clock.h"
#include "platform/threads.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// One instance for the process. Entry points may be called from any thread: each does its
// logged-in check and user-list snapshot on the caller's thread, then changes the pending list
// and sends as one job of its serial queue "460queue". Only one 450 query is out at a time.
// An answer that finds the queue idle is taken, and the next batch sent, on the answering
// thread, without a hand-off; the pause a full batch owes is always waited out on the queue's
// own thread, so the answering thread never sleeps and nothing is sent before it ends.
class StatusMessage {
 public:
  // What the service needs of the signalling channel and the application; the channel and the
  // start-up wire these in (until then nothing is logged in and every request is dropped).
  struct Hooks {
    std::function<bool()> isLogged;  // DQSocket::logged
    // Writes one 450 and answers the pause owed before the next (DQSocket::writeOnlineStatusQuery).
    std::function<platform::Duration(const std::vector<int32_t>&)> queryOnlineStatus;
    std::function<bool()> isAppActive;  // not in the background nor inactive
    // Waits out an owed pause (DQSocket::pause); unset, the queue's thread sleeps it.
    std::function<void(platform::Duration)> pause;
  };

  static StatusMessage& sharedService();
  static void setHooks(Hooks hooks);

  // Queues batches of the friends below 100000000 and the group conversations, then sends.
  void createList();
  void checkFriendStatusByIdx(int32_t idx);
  // A 460 answer: the status digits, one per index of the batch that is out.
  void statusMessageReturn(const std::string& answer);
  // YES when the answer was taken (or nothing was pending), NO when it did not fit the batch.
  bool statusBack460(const std::string& answer);
  void startSending450();
  // Drops every pending batch and the outstanding mark (for a new login, when an answer to the
  // last query can no longer come).
  void resetPending();
  // A 450 left unanswered this long no longer holds the queue: the next request drops the
  // pending batches and the outstanding mark before it queues its own.
  static constexpr std::chrono::seconds kAnswerTimeout{20};

  // Waits until the jobs queued so far have run and the queue is idle (tests).
  void flushForTesting();
  size_t pendingBatchCount();

 private:
  StatusMessage();
  void appendAndSend(std::vector<std::vector<int32_t>> batches);
  // On the queue: sends the head batch unless a query is out; answers the pause it owes.
  platform::Duration sendNext();
  void waitOut(platform::Duration owed);  // on the queue: the pause, on the queue's own thread
  void dropIfUnanswered();                    // on the queue
  void takeAnswer(const std::string& answer);   // on the queue: the outstanding query answered
  bool applyAnswer(const std::string& answer);  // on the queue

  platform::SerialQueue queue_;
  std::deque<std::vector<int32_t>> queryList_;  // on the queue only
  bool processingQuery_ = false;                // on the queue only
  std::chrono::steady_clock::time_point sentAt_{};  // of the outstanding 450; on the queue only
};
