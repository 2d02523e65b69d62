#include "store/status_message.h"

#include "store/users.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr const char* kTag = "StatusMessage";
constexpr size_t kBatch = 80;
constexpr int32_t kGroupBase = 100000000;

std::mutex g_hooksMu;
StatusMessage::Hooks g_hooks;

StatusMessage::Hooks hooks() {
  std::lock_guard lock(g_hooksMu);
  return g_hooks;
}

bool logged() {
  auto h = hooks();
  return h.isLogged && h.isLogged();
}
}  // namespace

StatusMessage::StatusMessage() : queue_("460queue") {}

StatusMessage& StatusMessage::sharedService() {
  static StatusMessage* instance = new StatusMessage();
  return *instance;
}

void StatusMessage::setHooks(Hooks h) {
  std::lock_guard lock(g_hooksMu);
  g_hooks = std::move(h);
}

void StatusMessage::createList() {
  if (!logged()) return;
  std::vector<int32_t> indexes;
  {
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    for (const auto& u : AllUsers::getList()) {
      if ((u->type() == 0 && u->idx() < kGroupBase) || u->groupId() > 0) indexes.push_back(u->idx());
    }
    lock.unlock();
  }
  std::vector<std::vector<int32_t>> batches;
  for (size_t i = 0; i < indexes.size(); i += kBatch) {
    batches.emplace_back(indexes.begin() + i, indexes.begin() + std::min(indexes.size(), i + kBatch));
  }
  appendAndSend(std::move(batches));
}

void StatusMessage::checkFriendStatusByIdx(int32_t idx) {
  if (!logged()) return;
  appendAndSend({{idx}});
}

void StatusMessage::appendAndSend(std::vector<std::vector<int32_t>> batches) {
  queue_.async([this, batches = std::move(batches)]() mutable {
    dropIfUnanswered();
    for (auto& b : batches) queryList_.push_back(std::move(b));
    waitOut(sendNext());
  });
}

void StatusMessage::startSending450() {
  queue_.async([this] { waitOut(sendNext()); });
}

platform::Duration StatusMessage::sendNext() {
  if (processingQuery_ || queryList_.empty()) return {};
  processingQuery_ = true;
  sentAt_ = platform::Clock::current().monotonic();
  auto h = hooks();
  // The batch stays at the head until answered.
  return h.queryOnlineStatus ? h.queryOnlineStatus(queryList_.front()) : platform::Duration{};
}

void StatusMessage::waitOut(platform::Duration owed) {
  if (owed <= platform::Duration::zero()) return;
  // The pause holds the queue, and so every later answer and request, but never a thread that
  // ran this job in passing.
  if (!queue_.isOwnThread()) {
    queue_.async([this, owed] { waitOut(owed); });
  } else if (auto h = hooks(); h.pause) {
    h.pause(owed);
  } else {
    std::this_thread::sleep_for(owed);
  }
}

void StatusMessage::dropIfUnanswered() {
  if (!processingQuery_ || platform::Clock::current().monotonic() - sentAt_ < kAnswerTimeout) return;
  ZLOGW(kTag) << "status query unanswered, " << queryList_.size() << " batches dropped";
  queryList_.clear();
  processingQuery_ = false;
}

void StatusMessage::statusMessageReturn(const std::string& answer) {
  // Taken here when the queue is idle: the next 450 leaves without waking the queue's thread.
  if (queue_.runHereIfIdle([&] { takeAnswer(answer); })) return;
  queue_.async([this, answer] { takeAnswer(answer); });
}

void StatusMessage::takeAnswer(const std::string& answer) {
  processingQuery_ = false;
  applyAnswer(answer);
}

bool StatusMessage::statusBack460(const std::string& answer) {
  bool taken = false;
  queue_.sync([&] { taken = applyAnswer(answer); });
  return taken;
}

bool StatusMessage::applyAnswer(const std::string& answer) {
  if (queryList_.empty()) return true;
  if (answer.size() != queryList_.front().size()) {
    ZLOGW(kTag) << "resp and length are not equal";
    queryList_.clear();
    return false;
  }
  // The next query goes out first, so that the server works on it while the digits are written;
  // the pause it may owe comes after them.
  const std::vector<int32_t> batch = std::move(queryList_.front());
  queryList_.pop_front();
  const platform::Duration owed = sendNext();
  if (!batch.empty()) {
    // Each index's digit (a repeated index takes its last), sorted by index; then one pass over
    // the list gives each index's first user its digit, as a look-up by index would find it.
    struct Digit {
      int32_t idx;
      int32_t digit;
      bool given;
    };
    std::vector<Digit> digits;
    digits.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      const char c = answer[i];
      digits.push_back({batch[i], c >= '0' && c <= '9' ? c - '0' : 0, false});
    }
    const auto byIdx = [](const Digit& a, const Digit& b) { return a.idx < b.idx; };
    std::stable_sort(digits.begin(), digits.end(), byIdx);
    // Keep the last of each run of equal indexes.
    auto keep = digits.begin();
    for (auto it = digits.begin(); it != digits.end(); ++it) {
      if (keep != digits.begin() && std::prev(keep)->idx == it->idx) {
        *std::prev(keep) = *it;
      } else {
        *keep++ = *it;
      }
    }
    digits.erase(keep, digits.end());
    size_t left = digits.size();
    const int32_t lowest = digits.front().idx, highest = digits.back().idx;
    DQLock& lock = DQLock::lockUsers();
    lock.lock();
    for (const auto& u : AllUsers::getList()) {
      if (left == 0) break;
      const int32_t idx = u->idx();
      if (idx < lowest || idx > highest) continue;
      auto it = std::lower_bound(digits.begin(), digits.end(), Digit{idx, 0, false}, byIdx);
      if (it != digits.end() && it->idx == idx && !it->given) {
        u->setStatus(it->digit);
        it->given = true;
        --left;
      }
    }
    lock.unlock();
  }
  if (auto h = hooks(); !h.isAppActive || h.isAppActive()) {
    platform::NotificationCenter::defaultCenter().post("NOTI_RELOADUSERPAGE");
  }
  waitOut(owed);
  return true;
}

void StatusMessage::resetPending() {
  queue_.async([this] {
    queryList_.clear();
    processingQuery_ = false;
  });
}

void StatusMessage::flushForTesting() {
  // Until the queue's thread has also let go of it: the next call finds it idle.
  while (!queue_.runHereIfIdle([] {})) {
    queue_.sync([] {});
    std::this_thread::yield();
  }
}

size_t StatusMessage::pendingBatchCount() {
  size_t n = 0;
  queue_.sync([&] { n = queryList_.size(); });
  return n;
}
