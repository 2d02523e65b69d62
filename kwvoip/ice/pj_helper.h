// Process-wide bootstrap of the ICE library stack: start/stop, log writer, thread registry.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "kwvoip/ice/ice_desc.h"

// Log writer of the ICE transport: (level, text, text length). Level 1 errors, 3 the rest.
using ICELogWriter = void (*)(int level, const char* text, int len);

// Starts libnice/GLib use once per process, holds the ICE log writer and level, keeps the
// list of threads that entered the transport, converts candidate types and reads SDP ICE lines.
// Init/Shutdown run on the thread that starts and stops the VoIP library; the registry is
// guarded by its own mutex, so any thread may register.
class PJHelper {
 public:
  static int Init(int level);
  static int Shutdown();
  // True only when the calling thread was registered by this call. Starts the library first.
  static bool CheckRegisterExternalThead();
  // The GLib main context that owns nothing but proves the library is up (the transports
  // create their own). Starts the library with level 3 when needed.
  static void* GetPoolFactory();
  // Takes effect at the next Init.
  static void SetLogCallback(ICELogWriter writer);
  // libnice candidate type (NiceCandidateType) to ICECandidate type.
  static int CandTypeFromLib(int lib_type);
  static const char* CandTypeName(int type);

  static bool IsInitialized();
  static int RegisteredThreadCount();
  // Formats one line for the writer when |level| is within the log level.
  static void Log(int level, const char* sender, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
};

extern "C" {
int pjhelper_init(int level);
int pjhelper_shutdown(void);
void pjhelper_set_log_callback(ICELogWriter writer);
}

// Reads the ICE lines of an SDP text into |info| (zeroed first). |sdp| is not modified and
// need not be zero-terminated beyond |len|. Returns true when the text carried complete ICE
// information.
bool ice_interface_set_remote_candidate(const char* sdp, int len, ICERemoteInfo* info);
