// Placeholder of the service object: created when a registered user starts the application.
#pragma once

// The service singleton (job scheduler and HTTP API client) until its own subsystem fills it in.
class DQService {
 public:
  // Created on first use; never destroyed.
  static DQService& sharedService();
  static bool exists();
  void callInitializationThread();
  int initializations() const { return initializations_; }
  static void resetForTesting();

 private:
  int initializations_ = 0;
};
