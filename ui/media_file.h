// Movie and sound files read with libavformat and libavcodec: their length and a movie's
// pictures, as the players show them.
#pragma once

#include <memory>
#include <string>

#include "ui/canvas.h"

namespace ui {

// One opened file. Thread: one thread at a time (a worker opens it, then the main thread reads
// it). Lifetime: owned by the player or asset that opened it.
class MediaFile {
 public:
  // Opens |path|; none, with |error| set, when it cannot be read or holds neither a picture nor
  // a sound track.
  static std::unique_ptr<MediaFile> open(const std::string& path, std::string* error = nullptr);
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // The length in seconds (0 when the file does not say).
  double duration() const;
  bool hasVideo() const;
  bool hasAudio() const;
  // The pictures' size in pixels (0 without a picture track).
  int width() const;
  int height() const;
  // The picture shown at |seconds| from the start: the last frame that starts at or before it
  // (the first frame for times before it, the last one past the end). Sides larger than
  // Picture::kMaxSide are scaled down. Empty without pictures or when none decodes. Reading
  // forward decodes on from the last call; going back seeks.
  Picture frameAt(double seconds);

 private:
  struct State;
  explicit MediaFile(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace ui
