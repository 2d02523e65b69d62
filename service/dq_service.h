// DQService: the service singleton (job scheduler and HTTP API client) of a registered user.
#pragma once

#include <cstdint>
#include <string>

#include "http/http_tool.h"

// Created when a registered user starts the application. So far it carries the start-up steps
// and the HTTP API call the signalling channel needs; its own subsystem fills in the rest.
class DQService {
 public:
  // Created on first use; never destroyed.
  static DQService& sharedService();
  static bool exists();
  void callInitializationThread();
  int initializations() const { return initializations_; }
  static void resetForTesting();

  // Posts idx, sender ("myIDX"), cmd and msg to "http://<HTTP API host>/onair/apns.php" (the push
  // request that wakes a peer whose connection is gone); the reply is only logged. Does nothing
  // while "myIDX" is 50 or less (no account yet). Any thread.
  static void appPush(int32_t idx, int cmd, const std::string& message);
  // The form appPush posts, in order.
  static HttpParams appPushParams(int32_t idx, int32_t sender, int cmd, const std::string& message);

 private:
  int initializations_ = 0;
};
