#include "store/status_message.h"

#include "store/users.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"

#include <algorithm>
#include <mutex>
#include <iterator>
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
    sendNext();
  });
}

void StatusMessage::startSending450() {
  queue_.async([this] { sendNext(); });
}

void StatusMessage::sendNext() {
  if (processingQuery_ || queryList_.empty()) return;
  std::vector<int32_t> batch = queryList_.front();  // stays at the head until answered
  processingQuery_ = true;
  sentAt_ = platform::Clock::current().monotonic();
  if (auto h = hooks(); h.queryOnlineStatus) h.queryOnlineStatus(batch);
}

void StatusMessage::dropIfUnanswered() {
  if (!processingQuery_ || platform::Clock::current().monotonic() - sentAt_ < kAnswerTimeout) return;
  ZLOGW(kTag) << "status query unanswered, " << queryList_.size() << " batches dropped";
  queryList_.clear();
  processingQuery_ = false;
}

void StatusMessage::statusMessageReturn(const std::string& answer) {
  queue_.async([this, answer] {
    processingQuery_ = false;
    applyAnswer(answer);
  });
}

bool StatusMessage::statusBack460(const std::string& answer) {
  bool taken = false;
  queue_.sync([&] { taken = applyAnswer(answer); });
  return taken;
}

bool StatusMessage::applyAnswer(const std::string& answer) {
  if (queryList_.empty()) return true;
  const std::vector<int32_t>& batch = queryList_.front();
  if (answer.size() != batch.size()) {
    ZLOGW(kTag) << "resp and length are not equal";
    queryList_.clear();
    return false;
  }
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
  queryList_.pop_front();
  sendNext();
  return true;
}

void StatusMessage::resetPending() {
  queue_.async([this] {
    queryList_.clear();
    processingQuery_ = false;
  });
}

void StatusMessage::flushForTesting() {
  queue_.sync([] {});
}

size_t StatusMessage::pendingBatchCount() {
  size_t n = 0;
  queue_.sync([&] { n = queryList_.size(); });
  return n;
}
