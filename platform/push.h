// A stand-in for the platform's push notification service: registrations and their answers.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Records what the application asked of the push service; the program or a test gives the
// answer (a device token or a failure), which goes to the handlers on the calling thread.
// Thread-safe.
class Push {
 public:
  using TokenHandler = std::function<void(const std::string& token)>;
  using ErrorHandler = std::function<void(const std::string& error)>;
  // A remote notification's payload (JSON text), as the service delivers it.
  using PayloadHandler = std::function<void(const std::string& payload)>;

  static Push& shared();
  static void resetForTesting();

  void setHandlers(TokenHandler onToken, ErrorHandler onError);
  void registerForRemoteNotifications();
  // Alert 4, badge 1, sound 2 (7 for all three).
  void registerUserNotificationSettings(unsigned types);

  int remoteRegistrations() const;
  std::optional<unsigned> userNotificationTypes() const;

  void setPayloadHandler(PayloadHandler onPayload);
  // The service's answers.
  void deliverToken(const std::string& token);
  // A remote notification arrives (false: nobody registered to hear it).
  bool deliverRemoteNotification(const std::string& payload);
  void failRegistration(const std::string& error);

 private:
  mutable std::mutex mu_;
  TokenHandler onToken_;
  ErrorHandler onError_;
  PayloadHandler onPayload_;
  int remoteRegistrations_ = 0;
  std::optional<unsigned> types_;
};

}  // namespace platform
