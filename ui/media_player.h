// The platform's media players: files whose values load off the main thread, player items with
// a status, a movie player and a sound player whose time runs on the main loop's clock, the
// view that shows a movie's pictures and the full-screen movie page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "ui/canvas.h"
#include "ui/controls.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace ui {

class MediaFile;

// Posted with the item as object when a movie player reaches the end of its item.
inline constexpr char kPlayerItemDidPlayToEndTimeNotification[] = "AVPlayerItemDidPlayToEndTimeNotification";
// Posted with the page as object when a full-screen movie page finishes; the user info holds the
// reason under kMoviePlayerFinishReasonKey.
inline constexpr char kMoviePlayerPlaybackDidFinishNotification[] = "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr char kMoviePlayerFinishReasonKey[] = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
enum class MovieFinishReason { PlaybackEnded = 0, PlaybackError = 1, UserExited = 2 };

// A playing position on the main loop's clock: it runs from where it stood while started, and
// its end timer fires when it reaches the length. Thread: main thread only.
class PlaybackClock {
 public:
  ~PlaybackClock() { stop(); }
  double duration() const { return duration_; }
  void setDuration(double seconds);
  // Seconds from the start, within 0…duration.
  double position() const;
  bool running() const { return end_ != nullptr; }
  // Runs from the position; |ended| runs when it reaches the length (the clock stands there,
  // stopped). False, and nothing runs, when it already stands at the end.
  bool start(std::function<void()> ended);
  // Stands still at the position reached.
  void stop();
  // Moves to |seconds| (clamped), running on when it ran.
  void seek(double seconds);

 private:
  double duration_ = 0;
  double from_ = 0;
  platform::MonoTime since_{};
  platform::TimerPtr end_;
  std::function<void()> ended_;
};

// A file to play whose values (length, picture size) are read off the main thread.
// Thread: main thread only (its work runs on a worker). Lifetime: shared.
class MediaAsset : public std::enable_shared_from_this<MediaAsset> {
 public:
  static std::shared_ptr<MediaAsset> assetWithPath(std::string path);
  explicit MediaAsset(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Reads the file on a worker; |done| runs on the main loop with "" when the values are
  // loaded, else with the reason they are not. After loading it answers on the loop's next turn.
  void loadValuesAsynchronously(std::function<void(const std::string& error)> done);
  bool isLoaded() const { return loaded_; }
  const std::string& error() const { return error_; }
  // Valid once loaded.
  double duration() const { return duration_; }
  bool hasVideo() const { return hasVideo_; }
  Size naturalSize() const { return size_; }

 private:
  std::string path_;
  bool loading_ = false, loaded_ = false;
  std::string error_;
  double duration_ = 0;
  bool hasVideo_ = false;
  Size size_;
  std::vector<std::function<void(const std::string&)>> waiting_;
};

// What a movie player plays: an asset, ready once a player has opened it.
// Thread: main thread only. Lifetime: shared (a player keeps its item).
class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
 public:
  enum class Status { Unknown, ReadyToPlay, Failed };
  using StatusObserver = std::function<void(PlayerItem&)>;
  static std::shared_ptr<PlayerItem> playerItemWithAsset(std::shared_ptr<MediaAsset> asset);
  explicit PlayerItem(std::shared_ptr<MediaAsset> asset) : asset_(std::move(asset)) {}
  ~PlayerItem();
  const std::shared_ptr<MediaAsset>& asset() const { return asset_; }
  Status status() const { return status_; }
  // Why it failed ("" otherwise).
  const std::string& error() const { return error_; }
  double duration() const;
  // |observer| hears every change of status, and at once when |initial|; the number removes it.
  int addStatusObserver(StatusObserver observer, bool initial = false);
  void removeStatusObserver(int token) { observers_.erase(token); }

 private:
  friend class MoviePlayer;
  // Opens the file on a worker; the status becomes ReadyToPlay or Failed on the main loop.
  void prepare();
  void setStatus(Status s, std::string error);
  std::shared_ptr<MediaAsset> asset_;
  Status status_ = Status::Unknown;
  std::string error_;
  bool preparing_ = false;
  std::shared_ptr<MediaFile> file_;
  std::map<int, StatusObserver> observers_;
  int nextToken_ = 1;
};

// Plays one item: its time runs on the main loop's clock while playing, and at the end it stops
// there and posts kPlayerItemDidPlayToEndTimeNotification. Nothing is heard: the pictures are
// what it shows. Thread: main thread only. Lifetime: shared.
class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  static std::shared_ptr<MoviePlayer> playerWithPlayerItem(std::shared_ptr<PlayerItem> item);
  static std::shared_ptr<MoviePlayer> playerWithPath(const std::string& path);
  explicit MoviePlayer(std::shared_ptr<PlayerItem> item);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;
  const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
  // Plays from the current time (as soon as the item is ready); at the end it stays there.
  void play();
  void pause();
  // 1 while asked to play, 0 while paused.
  double rate() const { return rate_; }
  bool isPlaying() const { return clock_.running(); }
  double currentTime() const { return clock_.position(); }
  void seekToTime(double seconds);
  // The picture at the current time (none until ready, none for sound alone).
  Picture currentPicture();
  // Runs after every change of state (ready, play, pause, seek, end), for the views showing it.
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void itemStatusChanged();
  void startClock();
  void changed() { if (onChange_) onChange_(); }
  std::shared_ptr<PlayerItem> item_;
  int observerToken_ = 0;
  double rate_ = 0;
  PlaybackClock clock_;
  std::function<void()> onChange_;
};

// Shows the pictures of a movie player (the platform's player layer): its picture is the
// player's at the current time. Thread: main thread only.
class PlayerView : public View, public PictureSource {
 public:
  using View::View;
  const std::shared_ptr<MoviePlayer>& player() const { return player_; }
  void setPlayer(std::shared_ptr<MoviePlayer> p) { player_ = std::move(p); }
  Picture shownPicture() const override;
  // "no player" / "loading" / "failed", then "playing" or "paused" and "m:ss.s/m:ss.s".
  std::vector<std::string> stateWords() const override;

 private:
  std::shared_ptr<MoviePlayer> player_;
};

// "m:ss.s" of |seconds| (0:07.5).
std::string playbackTimeText(double seconds);

// The full-screen movie page: plays the file at once; Done (or the end of the movie) closes it
// and posts kMoviePlayerPlaybackDidFinishNotification with the reason. A file that cannot be
// played shows why and finishes with PlaybackError when Done is pressed.
// Thread: main thread only.
class MoviePlayerViewController : public ViewController {
 public:
  explicit MoviePlayerViewController(std::string path);
  const std::shared_ptr<MoviePlayer>& moviePlayer() const { return player_; }
  void loadView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void refresh();
  void finish(MovieFinishReason reason);
  std::string path_;
  std::shared_ptr<MoviePlayer> player_;
  std::shared_ptr<PlayerView> playerView_;
  std::shared_ptr<Button> playPause_;
  std::shared_ptr<Label> status_;
  bool finished_ = false;
  bool errorTold_ = false;
  platform::ScopedObserver endObserver_;
};

class AudioPlayer;

// Told when a sound player reaches the end of its sound.
class AudioPlayerDelegate {
 public:
  virtual ~AudioPlayerDelegate() = default;
  virtual void audioPlayerDidFinishPlaying(AudioPlayer&, bool /*successfully*/) {}
};

// Plays a sound file (any libavformat reads) on the main loop's clock: its length, position, and
// the delegate told at the end, when the position returns to 0. Opening reads the file at once.
// Thread: main thread only. Lifetime: shared.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  // None, with |error| set, when the file holds no sound.
  static std::shared_ptr<AudioPlayer> playerWithContentsOfFile(const std::string& path, std::string* error = nullptr);
  const std::string& path() const { return path_; }
  double duration() const { return clock_.duration(); }
  double currentTime() const { return clock_.position(); }
  void setCurrentTime(double seconds) { clock_.seek(seconds); }
  bool isPlaying() const { return clock_.running(); }
  bool play();
  void pause() { clock_.stop(); }
  // Stops; the next play starts where it stood (as the platform's player does).
  void stop() { clock_.stop(); }
  // Must outlive the player (or be cleared).
  void setDelegate(AudioPlayerDelegate* d) { delegate_ = d; }

 private:
  std::string path_;
  PlaybackClock clock_;
  AudioPlayerDelegate* delegate_ = nullptr;
};

}  // namespace ui
