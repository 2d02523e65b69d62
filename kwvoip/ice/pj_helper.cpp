// PJHelper on libnice: one-time start, the ICE log writer, the registry of entering threads.
#include "kwvoip/ice/pj_helper.h"

#include <glib.h>
#include <nice/nice.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

// Module state. The writer and level are read by every logging thread, so they are atomics;
// the thread list has its own mutex (two threads may register at the same moment).
std::atomic<bool> g_initialized{false};
std::atomic<ICELogWriter> g_stored_writer{nullptr};
std::atomic<ICELogWriter> g_writer{nullptr};
std::atomic<bool> g_writer_set{false};
std::atomic<int> g_level{3};
GMainContext* g_context = nullptr;  // proves the library is up; transports make their own

std::mutex g_threads_mutex;
std::vector<std::thread::id> g_threads;
// Registration generation: a Shutdown forgets every thread, so each thread remembers the
// generation it registered in.
std::atomic<unsigned> g_generation{1};
thread_local unsigned t_registered_generation = 0;

void DefaultWriter(int level, const char* text, int len) {
  ZLOG(Debug, "ice") << "[" << level << "] " << std::string_view(text, static_cast<size_t>(len));
}

// libnice and GLib messages of the "libnice" domains go to the same writer at level 4.
void GLogToWriter(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  PJHelper::Log(4, domain != nullptr ? domain : "libnice", "%s", message);
}

// libnice's debug lines with their secrets taken out: the TURN password it prints beside the user
// and the message-integrity keys of its STUN dump. The rest goes to GLib's own handler.
void RedactedNiceDebug(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  std::string text = message != nullptr ? message : "";
  const size_t creds = text.find("user/pass :");
  const size_t sep = creds == std::string::npos ? creds : text.find(" -- ", creds);
  if (sep != std::string::npos) text = text.substr(0, sep) + " -- <hidden>";
  const size_t key = text.find("key ");
  if (key != std::string::npos && text.find(':', key) != std::string::npos &&
      text.find_first_not_of(' ', key + 3) == text.find(':', key))
    text = text.substr(0, key) + "key     : <hidden>";
  g_log_default_handler(domain, level, text.c_str(), nullptr);
}

}  // namespace

int PJHelper::Init(int level) {
  if (g_initialized.load()) return 0;
  g_writer.store(g_writer_set.load() ? g_stored_writer.load() : &DefaultWriter);
  g_level.store(level);
  // libnice's own debug output stays off (ZUNA_ICE_DEBUG set: on, to standard error); its
  // warnings reach our writer.
  if (std::getenv("ZUNA_ICE_DEBUG") != nullptr) {
    nice_debug_enable(TRUE);
    g_log_set_handler("libnice", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), RedactedNiceDebug, nullptr);
    g_log_set_handler("libnice-stun", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), RedactedNiceDebug,
                      nullptr);
  } else {
    nice_debug_disable(TRUE);
    g_log_set_handler("libnice", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), GLogToWriter, nullptr);
    g_log_set_handler("libnice-stun", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), GLogToWriter,
                      nullptr);
  }
  g_context = g_main_context_new();
  g_initialized.store(true);
  return 0;
}

int PJHelper::Shutdown() {
  if (!g_initialized.load()) return 0;
  Log(3, "PJHelper", "Shutting down..");
  {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads.clear();
    g_generation.fetch_add(1);
  }
  CheckRegisterExternalThead();
  {
    // Every thread registers afresh after the next start.
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads.clear();
    g_generation.fetch_add(1);
  }
  if (g_context != nullptr) g_main_context_unref(g_context);
  g_context = nullptr;
  g_initialized.store(false);
  return 0;
}

bool PJHelper::CheckRegisterExternalThead() {
  if (!g_initialized.load()) Init(3);
  const unsigned gen = g_generation.load();
  if (t_registered_generation == gen) return false;
  size_t count;
  {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads.push_back(std::this_thread::get_id());
    count = g_threads.size();
  }
  t_registered_generation = gen;
  Log(3, "PJHelper", "CheckRegisterExternalThead: %d threads.", static_cast<int>(count));
  return true;
}

void* PJHelper::GetPoolFactory() {
  if (!g_initialized.load()) Init(3);
  return g_context;
}

void PJHelper::SetLogCallback(ICELogWriter writer) {
  g_stored_writer.store(writer);
  g_writer_set.store(true);
}

int PJHelper::CandTypeFromLib(int lib_type) {
  switch (lib_type) {
    case NICE_CANDIDATE_TYPE_HOST: return ICE_CAND_HOST;
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return ICE_CAND_SRFLX;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return ICE_CAND_PRFLX;
    case NICE_CANDIDATE_TYPE_RELAYED: return ICE_CAND_RELAY;
    default: return ICE_CAND_NONE;
  }
}

const char* PJHelper::CandTypeName(int type) {
  switch (type) {
    case ICE_CAND_HOST: return "host";
    case ICE_CAND_SRFLX: return "srflx";
    case ICE_CAND_PRFLX: return "prflx";
    case ICE_CAND_RELAY: return "relay";
    default: return "none";
  }
}

bool PJHelper::IsInitialized() { return g_initialized.load(); }

int PJHelper::RegisteredThreadCount() {
  std::lock_guard<std::mutex> lock(g_threads_mutex);
  return static_cast<int>(g_threads.size());
}

void PJHelper::Log(int level, const char* sender, const char* fmt, ...) {
  if (level > g_level.load()) return;
  ICELogWriter writer = g_writer.load();
  if (writer == nullptr) writer = &DefaultWriter;
  // The default writer drops every line below the application's level: nothing to format then.
  if (writer == &DefaultWriter && platform::LogLevel::Debug < platform::Log::level()) return;
  char body[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(body, sizeof(body), fmt, ap);
  va_end(ap);
  char line[600];
  const int n = std::snprintf(line, sizeof(line), "%s %s", sender, body);
  writer(level, line, n < 0 ? 0 : std::min(n, static_cast<int>(sizeof(line)) - 1));
}

extern "C" {
int pjhelper_init(int level) { return PJHelper::Init(level); }
int pjhelper_shutdown(void) { return PJHelper::Shutdown(); }
void pjhelper_set_log_callback(ICELogWriter writer) { PJHelper::SetLogCallback(writer); }
}
