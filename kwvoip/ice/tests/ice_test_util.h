// Helpers of the ICE tests: a capturing log writer and a waiter on events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/ice/pj_helper.h"

namespace icetest {

// Collects every line the ICE transport logs (installed before the library starts).
class LogCapture {
 public:
  static void Install() {
    PJHelper::SetLogCallback(&LogCapture::Write);
    PJHelper::Shutdown();
    PJHelper::Init(3);
  }
  static void Write(int, const char* text, int len) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      lines().emplace_back(text, static_cast<size_t>(len));
    }
    cv().notify_all();
  }
  // Waits until a line containing |part| was logged.
  static bool WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex());
    return cv().wait_for(lock, timeout, [&] {
      for (const std::string& l : lines())
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
  static bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex());
    for (const std::string& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// Waits until |pred| holds, woken by Notify(); false after |timeout|.
class Waiter {
 public:
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, pred);
  }
  void Notify() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace icetest
