// Named notifications with a sender and a user-info dictionary, delivered on the posting thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity only
  nlohmann::json userInfo;
};

// Thread-safe. Observers are called synchronously on the thread that posts, in the order they
// were added. An observer may add or remove observers (itself included) while being called;
// removal takes effect before the next delivery.
class NotificationCenter {
 public:
  using Token = uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // |object| filters by sender when not null.
  Token addObserver(std::string name, Handler handler, const void* object = nullptr);
  void removeObserver(Token token);
  void post(const Notification& n);
  void post(std::string name, const void* object = nullptr, nlohmann::json userInfo = {});
  size_t observerCount(const std::string& name) const;

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<std::atomic<bool>> active;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  Token next_ = 1;
};

// Removes its observer when destroyed.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, NotificationCenter::Token token)
      : center_(&center), token_(token) {}
  ScopedObserver(ScopedObserver&& o) noexcept : center_(o.center_), token_(o.token_) { o.center_ = nullptr; }
  ScopedObserver& operator=(ScopedObserver&& o) noexcept {
    if (this != &o) {
      reset();
      center_ = o.center_;
      token_ = o.token_;
      o.center_ = nullptr;
    }
    return *this;
  }
  ~ScopedObserver() { reset(); }
  void reset() {
    if (center_) center_->removeObserver(token_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace platform
