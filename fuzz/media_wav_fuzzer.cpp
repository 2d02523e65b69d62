// The file player's WAV header reader, then a few ticks of playback, on arbitrary files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_wav.h"

// The input bytes become an in-memory file that is used twice: ms_wav_read_header reads it through
// the descriptor and its result is checked, then the player filter opens the same file by its
// /proc/self/fd path and is ticked by hand. A broken check traps, while a file that cannot be
// created or filled just ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("wav", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  // The write left the offset at the end of the file, where the header reader would find nothing
  // to read.
  lseek(fd, 0, SEEK_SET);
  MSWavInfo info{8000, 1, 0, false};
  if (ms_wav_read_header(fd, &info) == 0) {
    if (info.rate <= 0 || info.rate > MS_FILE_MAX_RATE || info.channels <= 0 || info.channels > MS_FILE_MAX_CHANNELS) __builtin_trap();
    if (info.wav && (info.data_offset < 0 || lseek(fd, 0, SEEK_CUR) != info.data_offset)) __builtin_trap();
    if (!info.wav && lseek(fd, 0, SEEK_CUR) != 0) __builtin_trap();
  }
  // Playback through the filter, as a stream would do it.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  MSFilter* f = ms_filter_new_from_desc(&ms_file_player_desc);
  MSQueue out;
  ms_queue_init(&out);
  f->outputs[0] = &out;
  MSTicker t{};
  t.interval = 10;
  ms_filter_preprocess(f, &t);
  if (ms_filter_call_method(f, MS_FILE_PLAYER_OPEN, const_cast<char*>(path.c_str())) == 0) {
    int loop = 20;
    ms_filter_call_method(f, MS_FILE_PLAYER_LOOP, &loop);
    ms_filter_call_method_noarg(f, MS_FILE_PLAYER_START);
    for (int i = 0; i < 8; ++i) {
      ms_filter_process(f);
      ms_queue_flush(&out);
    }
  }
  ms_filter_postprocess(f);
  // The queue lives in this stack frame, so it is detached before the filter is destroyed.
  f->outputs[0] = nullptr;
  ms_filter_destroy(f);
  close(fd);
  return 0;
}
