// DQService: the application's calls of the HTTP API. So far the one the signalling channel
// needs: the push request that wakes a peer whose connection is gone.
#pragma once

#include <cstdint>
#include <string>

#include "app/http_tool.h"

class DQService {
 public:
  DQService() = delete;
  // Posts idx, sender ("myIDX"), cmd and msg to "http://<HTTP API host>/onair/apns.php"; the
  // reply is only logged. Does nothing while "myIDX" is 50 or less (no account yet). Any thread.
  static void appPush(int32_t idx, int cmd, const std::string& message);
  // The form appPush posts, in order.
  static HttpParams appPushParams(int32_t idx, int32_t sender, int cmd, const std::string& message);
};
