// Players on the main loop's clock, reading their files with the media file reader.
#include "ui/media_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/log.h"
#include "platform/threads.h"
#include "ui/media_file.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Keeps movie and sound playback on the main loop's clock while files are opened elsewhere. For a
// movie, a worker opens the file and posts the result back to the main loop, where the item's new
// status makes the player set the clock's length and start it if play was already asked for.
// Pictures are pulled, not pushed: the view asks for the frame at the clock's present position.
// The end timer drives what follows the end: rate reset, notification, then the page closing.
// Sound files take a shorter path, opened on the calling thread and kept only as a length.
platform::MonoTime loopNow() { return platform::RunLoop::main().clock().monotonic(); }

platform::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// Counts in whole tenths so that minutes, seconds and tenths come from one rounded-down number.
// 75.25 gives 752 tenths: 752 / 600 is 1, 75 % 60 is 15 and 752 % 10 is 2, so "1:15.2". Negative
// or non-finite times show as 0:00.0.
std::string playbackTimeText(double s) {
  if (!std::isfinite(s) || s < 0) s = 0;
  // The small addition keeps a product that lands a hair below a whole tenth from dropping to the
  // tenth before.
  const auto tenths = static_cast<long long>(std::floor(s * 10 + 1e-6));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return buf;
}

// ---- PlaybackClock

void PlaybackClock::setDuration(double s) {
  // An unknown, negative or non-finite length becomes 0, which start() refuses to run; a shorter
  // length also pulls the standing position back inside it.
  duration_ = std::isfinite(s) && s > 0 ? s : 0;
  from_ = std::min(from_, duration_);
}

// While stopped the position is just from_; while running it is from_ plus the time since since_.
// The clamp matters when the end timer fires late: started at 4 of 10 seconds and read 6.2 seconds
// later, it gives 10, not 10.2.
double PlaybackClock::position() const {
  if (!end_) return from_;
  const double ran = std::chrono::duration<double>(loopNow() - since_).count();
  return std::clamp(from_ + ran, 0.0, duration_);
}

bool PlaybackClock::start(std::function<void()> ended) {
  // Stopping first folds the time already run into from_, so starting a running clock goes on from
  // where it is and leaves one timer.
  stop();
  ended_ = std::move(ended);
  if (from_ >= duration_) return false;
  since_ = loopNow();
  // The timer holds a bare |this|; the destructor's stop() cancels it before the clock goes away.
  end_ = platform::RunLoop::main().postAfter(seconds(duration_ - from_), [this] {
    // The clock is put in its stopped state before the callback, which may then seek or start it
    // again.
    from_ = duration_;
    end_.reset();
    // Called through a copy, because a callback that starts the clock again replaces ended_ while
    // it is still running.
    if (auto e = ended_) e();
  });
  return true;
}

void PlaybackClock::stop() {
  if (!end_) return;
  // Must come before end_ is reset: position() reads a missing timer as stopped and would return
  // the old from_, losing the time run.
  from_ = position();
  end_->cancel();
  end_.reset();
}

void PlaybackClock::seek(double s) {
  // Noted before stop(), which clears the running state. A running clock is restarted with the
  // same callback, so its timer is set anew for the time that remains.
  const bool wasRunning = running();
  stop();
  from_ = std::isfinite(s) ? std::clamp(s, 0.0, duration_) : 0;
  if (wasRunning) start(ended_);
}

// ---- MediaAsset

std::shared_ptr<MediaAsset> MediaAsset::assetWithPath(std::string path) {
  return std::make_shared<MediaAsset>(std::move(path));
}

void MediaAsset::loadValuesAsynchronously(std::function<void(const std::string&)> done) {
  if (loaded_) {
    // Posted rather than called, so a caller is not called back from inside its own call; |self|
    // keeps the asset alive until then.
    platform::RunLoop::main().post([self = shared_from_this(), done = std::move(done)] {
      if (done) done(self->error_);
    });
    return;
  }
  waiting_.push_back(std::move(done));
  // Calls made during a load join the waiting list and share the one worker task.
  if (std::exchange(loading_, true)) return;
  // The worker gets a copy of the path and a weak reference, so it touches no member. If the asset
  // is released meanwhile, the result and the waiting callbacks are dropped.
  platform::WorkerPool::global().async([weak = weak_from_this(), path = path_] {
    std::string error;
    auto file = MediaFile::open(path, &error);
    const double duration = file ? file->duration() : 0;
    const bool video = file && file->hasVideo();
    const Size size = file ? Size{double(file->width()), double(file->height())} : Size{};
    platform::RunLoop::main().post([weak, error, duration, video, size] {
      auto self = weak.lock();
      if (!self) return;
      self->loading_ = false;
      // Set after a failure too: loaded_ means the attempt is over and error_ tells how it went,
      // so a failed file is not opened again.
      self->loaded_ = true;
      self->error_ = error;
      self->duration_ = duration;
      self->hasVideo_ = video;
      self->size_ = size;
      // The list is emptied before the calls, so a callback may ask for a load again without
      // changing the list being walked.
      for (auto& d : std::exchange(self->waiting_, {}))
        if (d) d(error);
    });
  });
}

// ---- PlayerItem

std::shared_ptr<PlayerItem> PlayerItem::playerItemWithAsset(std::shared_ptr<MediaAsset> asset) {
  return std::make_shared<PlayerItem>(std::move(asset));
}

PlayerItem::~PlayerItem() = default;

// Takes the length from the item's own opened file when ready, else from the asset if that was
// loaded separately, else 0.
double PlayerItem::duration() const {
  if (status_ == Status::ReadyToPlay && file_) return file_->duration();
  return asset_->isLoaded() ? asset_->duration() : 0;
}

int PlayerItem::addStatusObserver(StatusObserver observer, bool initial) {
  // Numbers count up from 1 and are not reused, which setStatus() relies on to walk the observers
  // in the order they were added.
  const int token = nextToken_++;
  if (initial && observer) observer(*this);
  observers_[token] = std::move(observer);
  return token;
}

void PlayerItem::setStatus(Status s, std::string error) {
  // Status and error are stored first, since observers read them from the item.
  status_ = s;
  error_ = std::move(error);
  // An observer may remove itself (or others) while told.
  for (int token = 1; token < nextToken_; ++token) {
    // Looking up by number survives removals made by an observer, where a map iterator could be
    // left dangling. One added during the walk is reached too, as nextToken_ is read again each
    // round.
    auto it = observers_.find(token);
    if (it == observers_.end() || !it->second) continue;
    // The copy keeps the function alive if it removes itself while running.
    auto observer = it->second;
    observer(*this);
  }
}

void PlayerItem::prepare() {
  // Never cleared, so players sharing an item open its file once, and a failed item stays failed.
  if (std::exchange(preparing_, true)) return;
  platform::WorkerPool::global().async([weak = weak_from_this(), path = asset_->path()] {
    std::string error;
    std::shared_ptr<MediaFile> file = MediaFile::open(path, &error);
    platform::RunLoop::main().post([weak, file, error]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (!file) {
        self->setStatus(Status::Failed, error);
        return;
      }
      // From here on only the main thread reads the file.
      self->file_ = std::move(file);
      // Comes after file_ is set, because observers ask for the duration and pictures as soon as
      // they hear ReadyToPlay.
      self->setStatus(Status::ReadyToPlay, {});
    });
  });
}

// ---- MoviePlayer

std::shared_ptr<MoviePlayer> MoviePlayer::playerWithPlayerItem(std::shared_ptr<PlayerItem> item) {
  return std::make_shared<MoviePlayer>(std::move(item));
}

std::shared_ptr<MoviePlayer> MoviePlayer::playerWithPath(const std::string& path) {
  return playerWithPlayerItem(PlayerItem::playerItemWithAsset(MediaAsset::assetWithPath(path)));
}

MoviePlayer::MoviePlayer(std::shared_ptr<PlayerItem> item) : item_(std::move(item)) {
  // The player leaves the item's observers in its destructor, so |this| is never told late.
  observerToken_ = item_->addStatusObserver([this](PlayerItem&) { itemStatusChanged(); });
  // A shared item may be ready already; its status will not change again, so the player catches up
  // here.
  if (item_->status() == PlayerItem::Status::ReadyToPlay) itemStatusChanged();
  item_->prepare();
}

MoviePlayer::~MoviePlayer() { item_->removeStatusObserver(observerToken_); }

void MoviePlayer::itemStatusChanged() {
  if (item_->status() == PlayerItem::Status::ReadyToPlay) {
    clock_.setDuration(item_->duration());
    // Carries out a play() that came before the item was ready.
    if (rate_ > 0 && !clock_.running()) startClock();
  }
  changed();
}

void MoviePlayer::startClock() {
  clock_.start([this] {
    // At the end of the item the player pauses there.
    rate_ = 0;
    changed();
    // Posted last, when the player already reads as paused at the end. The item as object lets
    // observers listen for this one alone.
    platform::NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item_.get());
  });
}

void MoviePlayer::play() {
  // Records the wish to play even when the item is still loading; itemStatusChanged() starts the
  // clock later. pause() withdraws it by setting 0.
  rate_ = 1;
  if (item_->status() == PlayerItem::Status::ReadyToPlay && !clock_.running()) startClock();
  changed();
}

void MoviePlayer::pause() {
  rate_ = 0;
  clock_.stop();
  changed();
}

void MoviePlayer::seekToTime(double s) {
  clock_.seek(s);
  changed();
}

Picture MoviePlayer::currentPicture() {
  if (item_->status() != PlayerItem::Status::ReadyToPlay || !item_->file_) return {};
  return item_->file_->frameAt(clock_.position());
}

// ---- PlayerView

Picture PlayerView::shownPicture() const { return player_ ? player_->currentPicture() : Picture{}; }

std::vector<std::string> PlayerView::stateWords() const {
  if (!player_) return {"no player"};
  switch (player_->currentItem()->status()) {
    case PlayerItem::Status::Unknown: return {"loading"};
    case PlayerItem::Status::Failed: return {"failed"};
    case PlayerItem::Status::ReadyToPlay: break;
  }
  return {player_->isPlaying() ? "playing" : "paused",
          playbackTimeText(player_->currentTime()) + "/" + playbackTimeText(player_->currentItem()->duration())};
}

// ---- MoviePlayerViewController

MoviePlayerViewController::MoviePlayerViewController(std::string path)
    : path_(std::move(path)), player_(MoviePlayer::playerWithPath(path_)) {
  setTitle(std::filesystem::path(path_).filename().string());
}

// Lays the page out from the screen's size. On 320 by 480 the movie spans y 60 to 430, the bottom
// row y 436 to 470, with the status label at x 10 to 110 and the button at 120 to 200.
void MoviePlayerViewController::loadView() {
  ViewController::loadView();
  ViewPtr root = view();
  const Rect b = Screen::main().bounds();
  root->setFrame(b);
  root->setBackgroundColor(Color::black());
  auto done = std::make_shared<Button>(Rect(10, 24, 60, 30));
  done->setTitle("Done");
  done->setAccessibilityIdentifier("done");
  done->addTarget(ControlEvent::TouchUpInside, [this](Control&) { finish(MovieFinishReason::UserExited); });
  root->addSubview(done);
  playerView_ = std::make_shared<PlayerView>(Rect(0, 60, b.width(), b.height() - 110));
  playerView_->setAccessibilityIdentifier("movie");
  playerView_->setPlayer(player_);
  root->addSubview(playerView_);
  playPause_ = std::make_shared<Button>(Rect(b.width() / 2 - 40, b.height() - 44, 80, 34));
  playPause_->setAccessibilityIdentifier("playpause");
  playPause_->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
    if (player_->rate() > 0) {
      player_->pause();
      return;
    }
    // At the end a play starts over.
    if (player_->currentTime() >= player_->currentItem()->duration()) player_->seekToTime(0);
    player_->play();
  });
  root->addSubview(playPause_);
  status_ = std::make_shared<Label>(Rect(10, b.height() - 44, b.width() / 2 - 60, 34));
  status_->setAccessibilityIdentifier("moviestatus");
  root->addSubview(status_);
  // Set once the controls exist, as refresh() uses them. The call after it shows whatever state
  // the player reached before the page listened.
  player_->setOnChange([this] { refresh(); });
  refresh();
}

// Brings the controls in line with the player; runs after each change the player reports.
void MoviePlayerViewController::refresh() {
  if (!isViewLoaded()) return;
  playPause_->setTitle(player_->rate() > 0 ? "Pause" : "Play");
  const auto& item = *player_->currentItem();
  if (item.status() == PlayerItem::Status::Failed) {
    status_->setText(item.error());
    playPause_->setEnabled(false);
    // A movie that cannot be played finishes with an error; the page stays until Done.
    if (!finished_ && !std::exchange(errorTold_, true)) {
      platform::NotificationCenter::defaultCenter().post(
          kMoviePlayerPlaybackDidFinishNotification, this,
          {{kMoviePlayerFinishReasonKey, static_cast<int>(MovieFinishReason::PlaybackError)}});
    }
    return;
  }
  status_->setText(item.status() == PlayerItem::Status::ReadyToPlay ? playbackTimeText(item.duration()) : "");
  playPause_->setEnabled(item.status() == PlayerItem::Status::ReadyToPlay);
}

void MoviePlayerViewController::viewDidAppear(bool) {
  if (finished_) return;
  // Listens before playing, and to this page's item alone, so another movie's end does not close
  // the page.
  endObserver_ = platform::ScopedObserver(
      platform::NotificationCenter::defaultCenter(),
      platform::NotificationCenter::defaultCenter().addObserver(
          kPlayerItemDidPlayToEndTimeNotification,
          [this](const platform::Notification&) { finish(MovieFinishReason::PlaybackEnded); },
          player_->currentItem().get()));
  player_->play();
}

void MoviePlayerViewController::viewWillDisappear(bool) { player_->pause(); }

void MoviePlayerViewController::finish(MovieFinishReason reason) {
  // Done and the movie's end can both arrive here; the first one wins and later calls do nothing.
  if (std::exchange(finished_, true)) return;
  endObserver_ = {};
  player_->pause();
  // A failed movie has told its error already.
  if (!errorTold_) {
    platform::NotificationCenter::defaultCenter().post(kMoviePlayerPlaybackDidFinishNotification, this,
                                                       {{kMoviePlayerFinishReasonKey, static_cast<int>(reason)}});
  }
  // A pushed page is popped, and only while it is on top, so that no other page is removed in its
  // place. Otherwise it is dismissed as a presented page.
  if (auto* nav = navigationController(); nav && !presentingViewController()) {
    if (nav->topViewController().get() == this) nav->popViewController(true);
    return;
  }
  dismiss(true);
}

// ---- AudioPlayer

std::shared_ptr<AudioPlayer> AudioPlayer::playerWithContentsOfFile(const std::string& path, std::string* error) {
  // The file is opened on the calling thread and closed on return; the player keeps its path and
  // length.
  auto file = MediaFile::open(path, error);
  if (!file) return nullptr;
  if (!file->hasAudio()) {
    if (error) *error = path + " holds no sound";
    return nullptr;
  }
  auto player = std::make_shared<AudioPlayer>();
  player->path_ = path;
  player->clock_.setDuration(file->duration());
  return player;
}

// True when sound is already running or starts now; false when the clock stands at its end, as
// with a length of 0.
bool AudioPlayer::play() {
  if (clock_.running()) return true;
  return clock_.start([this] {
    // At the end the position returns to the start.
    clock_.seek(0);
    // Told after the rewind, so the delegate reads position 0 and may call play() again at once.
    if (delegate_) delegate_->audioPlayerDidFinishPlaying(*this, true);
  });
}

}  // namespace ui
