/*
 * Keeps observers in one list in the order they were added and matches each post against it by
 * name and sender. A post copies the matching entries under the mutex and calls them after
 * releasing it, so handlers can add, remove or post without deadlock.
 */
#include "platform/notification_center.h"

#include <algorithm>
#include <atomic>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Handler handler,
                                                          const void* object) {
  std::lock_guard lock(mu_);
  Token token = next_++;
  entries_.push_back(Entry{token, std::move(name), object,
                           std::make_shared<Handler>(std::move(handler)),
                           std::make_shared<std::atomic<bool>>(true)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
  // An unknown or already removed token is ignored; tokens start at 1, so 0 matches nothing.
  if (it == entries_.end()) return;
  it->active->store(false);
  entries_.erase(it);
}

void NotificationCenter::post(const Notification& n) {
  std::vector<Entry> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.name == n.name && (e.object == nullptr || e.object == n.object)) targets.push_back(e);
    }
  }
  for (const auto& e : targets) {
    // The flag is read just before each call: if the first of two observers removes the second,
    // the second is skipped in this same post. One added meanwhile waits for the next post.
    if (e.active->load()) (*e.handler)(n);
  }
}

void NotificationCenter::post(std::string name, const void* object, nlohmann::json userInfo) {
  post(Notification{std::move(name), object, std::move(userInfo)});
}

size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [&](const Entry& e) { return e.name == name; }));
}

}  // namespace platform
