// MSFilePlayer: plays 16-bit PCM from a WAV or raw file as a graph source, with loops and an
// end-of-file event.
#include "kwvoip/media/ms_filters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_wav.h"

namespace {

struct PlayerData {
  int fd;
  int state;
  int rate;
  int nchannels;
  off_t hsize;  // data offset
  // A negative value ends playback at the end of the file; zero or more is how many milliseconds
  // of silence come before the next pass.
  int loop_after;
  // Milliseconds of silence still owed before file data resumes, counted down by one tick interval
  // per silent block.
  int pause_time;
  // Its parity decides whether an odd sample count is rounded down or up in player_process.
  int count;
  // Read-ahead, so a 10 ms block costs no system call of its own: bytes [pos, len) of buf
  // are the file's next bytes. Emptied whenever the file position moves.
  uint8_t buf[8192];
  // The buffer is empty when pos equals len, which is what makes buffered_read go back to the
  // file.
  int pos;
  int len;
};

// Must follow each lseek on fd: otherwise up to 8192 bytes from the old position would still be
// played before the new one.
void drop_read_ahead(PlayerData* d) { d->pos = d->len = 0; }

// Up to n of the file's next bytes, as read() would give them: 0 at the end, -1 on an error
// with nothing buffered.
ssize_t buffered_read(PlayerData* d, uint8_t* out, size_t n) {
  // The file is read only once the buffer is drained, so a call can return less than n before the
  // end of the file. With 100 bytes left and n = 320 it gives 100, and the caller has to ask again
  // for the other 220.
  if (d->pos == d->len) {
    ssize_t r = read(d->fd, d->buf, sizeof(d->buf));
    if (r <= 0) return r;
    d->pos = 0;
    d->len = static_cast<int>(r);
  }
  size_t take = std::min(n, static_cast<size_t>(d->len - d->pos));
  memcpy(out, d->buf + d->pos, take);
  d->pos += static_cast<int>(take);
  return static_cast<ssize_t>(take);
}

void player_init(MSFilter* f) {
  auto* d = new PlayerData{};
  // -1 marks "no file", since 0 is a valid descriptor.
  d->fd = -1;
  d->state = MS_PLAYER_CLOSED;
  d->rate = 8000;
  d->nchannels = 1;
  d->loop_after = -1;
  f->data = d;
}

// Caller holds the filter lock.
void stop_locked(PlayerData* d) {
  // Rewinds to the first sample, so a start after a stop plays from the beginning, while
  // player_pause keeps the position. With no file open the state is left as it is.
  if (d->fd >= 0) {
    d->state = MS_PLAYER_PAUSED;
    lseek(d->fd, d->hsize, SEEK_SET);
    drop_read_ahead(d);
  }
}

void close_locked(PlayerData* d) {
  stop_locked(d);
  if (d->fd >= 0) close(d->fd);
  d->fd = -1;
  // Has to come after stop_locked, which leaves the state at PAUSED when a file was open.
  d->state = MS_PLAYER_CLOSED;
}

int player_close(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  close_locked(static_cast<PlayerData*>(f->data));
  return 0;
}

int player_open(MSFilter* f, void* arg) {
  auto* d = static_cast<PlayerData*>(f->data);
  const char* path = static_cast<const char*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  // The old file goes before the new path is looked at, so a failed open, a null path included,
  // leaves the player closed and not on the previous file.
  if (d->fd >= 0) close_locked(d);
  if (path == nullptr) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The header is read into a copy that starts from the current rate and channels; the player's
  // own fields change only once the header was accepted.
  MSWavInfo info{d->rate, d->nchannels, 0, false};
  if (ms_wav_read_header(fd, &info) != 0) {
    close(fd);
    return -1;
  }
  d->fd = fd;
  d->state = MS_PLAYER_PAUSED;
  d->rate = info.rate;
  d->nchannels = info.channels;
  d->hsize = info.data_offset;
  d->pause_time = 0;
  drop_read_ahead(d);
  return 0;
}

int player_start(MSFilter* f, void*) {
  auto* d = static_cast<PlayerData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  // Only a paused player starts. With no file open the call changes nothing and still returns 0.
  if (d->state == MS_PLAYER_PAUSED) d->state = MS_PLAYER_PLAYING;
  return 0;
}

int player_pause(MSFilter* f, void*) {
  auto* d = static_cast<PlayerData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  if (d->state == MS_PLAYER_PLAYING) d->state = MS_PLAYER_PAUSED;
  return 0;
}

int player_stop(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  stop_locked(static_cast<PlayerData*>(f->data));
  return 0;
}

int player_get_rate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<PlayerData*>(f->data)->rate;
  return 0;
}

int player_get_nch(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<PlayerData*>(f->data)->nchannels;
  return 0;
}

int player_loop(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  // Read when the end of the file is reached, so a change during playback applies from the next
  // end onwards.
  static_cast<PlayerData*>(f->data)->loop_after = *static_cast<int*>(arg);
  return 0;
}

// Gives 1 only when no file is open. A file that played to its end stays open and paused, so this
// still gives 0; the end itself is announced by MS_FILE_PLAYER_EOF.
int player_done(MSFilter* f, void* arg) {
  auto* d = static_cast<PlayerData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<int*>(arg) = d->fd < 0 && d->state == MS_PLAYER_CLOSED ? 1 : 0;
  return 0;
}

int player_get_state(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  *static_cast<int*>(arg) = static_cast<PlayerData*>(f->data)->state;
  return 0;
}

void player_uninit(MSFilter* f) {
  auto* d = static_cast<PlayerData*>(f->data);
  if (d->fd >= 0) close_locked(d);
  delete d;
}

void player_process(MSFilter* f) {
  auto* d = static_cast<PlayerData*>(f->data);
  const int interval = f->ticker != nullptr ? f->ticker->interval : 10;
  // Counts samples over all channels: 10 ms of mono at 16000 Hz is 160.
  int samples = interval * d->rate * d->nchannels / 1000;
  // At 44100 Hz mono a 10 ms tick is 441 samples, so blocks alternate between 440 and 442. The
  // count also advances on ticks that play nothing.
  if (samples & 1) samples += (d->count % 2 == 0) ? -1 : 1;  // the average stays exact
  d->count++;
  bool eof = false;
  {
    std::lock_guard<std::mutex> g(f->lock);
    if (d->state != MS_PLAYER_PLAYING || samples <= 0) return;
    const int bytes = 2 * samples;
    msgb* m = msgb_alloc(bytes, 0);
    // The gap between two passes is sent as whole silent blocks, so it rounds up to the tick: with
    // 25 ms and a 10 ms interval the value goes 25, 15, 5, -5, which is three blocks or 30 ms.
    if (d->pause_time > 0) {
      memset(m->b_wptr, 0, static_cast<size_t>(bytes));
      m->b_wptr += bytes;
      d->pause_time -= interval;
      ms_queue_put(f->outputs[0], m);
      return;
    }
    ssize_t got = 0;
    while (got < bytes) {
      ssize_t r = buffered_read(d, m->b_wptr + got, static_cast<size_t>(bytes - got));
      if (r < 0) {
        msgb_free(m);
        return;  // a read error produces nothing this tick
      }
      if (r == 0) break;
      got += r;
    }
    // A short last block is filled up with silence to full size: 100 bytes read of 320 leave 220
    // zero bytes. When the file ended exactly on the previous block, nothing was read and no block
    // is sent, only the event.
    if (got > 0) {
      memset(m->b_wptr + got, 0, static_cast<size_t>(bytes - got));
      m->b_wptr += bytes;
      ms_queue_put(f->outputs[0], m);
    } else {
      msgb_free(m);
    }
    if (got < bytes) {
      eof = true;
      // Rewinding is done with or without a loop, so a later start on a finished file replays it
      // from the first sample.
      lseek(d->fd, d->hsize, SEEK_SET);
      drop_read_ahead(d);
      if (d->loop_after < 0) {
        d->state = MS_PLAYER_PAUSED;
      } else {
        // The state stays PLAYING. With 0 there is no silence and the next tick reads from the
        // start again; the event is sent after each pass.
        d->pause_time = d->loop_after;
      }
    }
  }
  // Sent after the lock is released: without a global event queue the callback runs right here,
  // and if it called a player method, that method would lock the same non-recursive mutex and
  // hang.
  if (eof) ms_filter_notify_no_arg(f, MS_FILE_PLAYER_EOF);
}

// Both id families lead to the same handlers. The entry with a null method ends the search in
// ms_filter_call_method.
MSFilterMethod player_methods[] = {
    {MS_FILE_PLAYER_OPEN, player_open},
    {MS_FILE_PLAYER_START, player_start},
    {MS_FILE_PLAYER_STOP, player_stop},
    {MS_FILE_PLAYER_CLOSE, player_close},
    {MS_FILTER_GET_SAMPLE_RATE, player_get_rate},
    {MS_FILTER_GET_NCHANNELS, player_get_nch},
    {MS_FILE_PLAYER_LOOP, player_loop},
    {MS_FILE_PLAYER_DONE, player_done},
    {MS_PLAYER_OPEN, player_open},
    {MS_PLAYER_START, player_start},
    {MS_PLAYER_PAUSE, player_pause},
    {MS_PLAYER_CLOSE, player_close},
    {MS_PLAYER_GET_STATE, player_get_state},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_file_player_desc = {MS_FILE_PLAYER_ID, "MSFilePlayer", "Raw files and wav reader", MS_FILTER_OTHER,
                                    nullptr, 0, 1, player_init, nullptr, player_process, nullptr, player_uninit,
                                    player_methods, 0};
