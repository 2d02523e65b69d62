// The push service stand-in.
#include "platform/push.h"

namespace platform {

Push& Push::shared() {
  static Push push;
  return push;
}

void Push::resetForTesting() {
  Push& p = shared();
  std::lock_guard lock(p.mu_);
  p.onToken_ = nullptr;
  p.onError_ = nullptr;
  p.onPayload_ = nullptr;
  p.remoteRegistrations_ = 0;
  // Back to nullopt, which is distinct from a registration with 0 types.
  p.types_.reset();
}

// Replaces both handlers together; an empty function clears its slot.
void Push::setHandlers(TokenHandler onToken, ErrorHandler onError) {
  std::lock_guard lock(mu_);
  onToken_ = std::move(onToken);
  onError_ = std::move(onError);
}

void Push::setPayloadHandler(PayloadHandler onPayload) {
  std::lock_guard lock(mu_);
  onPayload_ = std::move(onPayload);
}

bool Push::deliverRemoteNotification(const std::string& payload) {
  PayloadHandler h;
  {
    std::lock_guard lock(mu_);
    // The handler is copied under the lock and called after it, so it may call back into Push,
    // whose mutex is not recursive.
    h = onPayload_;
  }
  if (!h) return false;
  h(payload);
  return true;
}

void Push::registerForRemoteNotifications() {
  std::lock_guard lock(mu_);
  // Only counts the request; the answer comes separately through deliverToken or failRegistration.
  ++remoteRegistrations_;
}

void Push::registerUserNotificationSettings(unsigned types) {
  std::lock_guard lock(mu_);
  // The latest call wins; earlier types are not merged in.
  types_ = types;
}

int Push::remoteRegistrations() const {
  std::lock_guard lock(mu_);
  return remoteRegistrations_;
}

std::optional<unsigned> Push::userNotificationTypes() const {
  std::lock_guard lock(mu_);
  return types_;
}

void Push::deliverToken(const std::string& token) {
  TokenHandler h;
  {
    std::lock_guard lock(mu_);
    h = onToken_;
  }
  // Without a handler the token is dropped, not kept for one set later.
  if (h) h(token);
}

void Push::failRegistration(const std::string& error) {
  ErrorHandler h;
  {
    std::lock_guard lock(mu_);
    h = onError_;
  }
  // As with tokens, a failure nobody listens for is lost.
  if (h) h(error);
}

}  // namespace platform
