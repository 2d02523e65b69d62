// The movie player page, its player view and the try-out pages of the players.
#include "settings/widgets/player_controllers.h"

#include <filesystem>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "ui/page_registry.h"
#include "ui/window.h"

// Puts movie and sound playback on simple pages and registers them by name. The movie page loads
// its asset first, then builds the item, its observers and the player, and a later status change
// enables Play. The sound page gets a finished player from its creator, drives it with three
// buttons and hears of the end as its delegate. Callbacks may arrive before a view or player
// exists, so several handlers check for that.
avPlayerViewController::~avPlayerViewController() {
  // The status observer captures a bare this, so it must be gone before the page is. The item is
  // null if the asset never loaded.
  if (playerItem_) playerItem_->removeStatusObserver(statusToken_);
}

void avPlayerViewController::viewDidLoad() {
  auto root = view();
  const ui::Rect b = ui::Screen::main().bounds();
  // The picture area leaves 64 points above and 60 below for the button: on a 667-point screen it
  // runs from 64 to 607, and the button starts at 617.
  playbackLayer_ = std::make_shared<avPlayerLayer>(ui::Rect(0, 64, b.width(), b.height() - 124));
  playbackLayer_->setAccessibilityIdentifier("playbackLayer");
  root->addSubview(playbackLayer_);
  playButton_ = std::make_shared<ui::Button>(ui::Rect(b.width() / 2 - 40, b.height() - 50, 80, 36));
  playButton_->setTitle("Play");
  playButton_->setAccessibilityIdentifier("play");
  playButton_->setEnabled(false);
  playButton_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { play(); });
  root->addSubview(playButton_);

  auto asset = ui::MediaAsset::assetWithPath(url_);
  // With an error code, exists() reports trouble without throwing. The answer is only logged;
  // loading goes ahead either way and reports its own error.
  std::error_code ec;
  ZLOGI("player") << "tempURL " << (std::filesystem::exists(url_, ec) ? 1 : 0) << " " << url_;
  // The wrapped callback does nothing once the page is gone, and its copy of the pointer keeps the
  // asset alive until then.
  asset->loadValuesAsynchronously(alive_.wrap([this, asset](const std::string& error) { assetLoaded(asset, error); }));
}

void avPlayerViewController::assetLoaded(const std::shared_ptr<ui::MediaAsset>& asset, const std::string& error) {
  if (!error.empty()) {
    ZLOGI("player") << "The asset's tracks were not loaded:\n" << error;
    // Without an item or player the Play button simply stays disabled.
    return;
  }
  playerItem_ = ui::PlayerItem::playerItemWithAsset(asset);
  statusToken_ = playerItem_->addStatusObserver([this](ui::PlayerItem& item) { statusChanged(item); }, true);
  auto& center = platform::NotificationCenter::defaultCenter();
  endObserver_ = platform::ScopedObserver(
      center, center.addObserver(ui::kPlayerItemDidPlayToEndTimeNotification,
                                 [this](const platform::Notification&) { playerItemDidReachEnd(); }, playerItem_.get()));
  player_ = ui::MoviePlayer::playerWithPlayerItem(playerItem_);
  playbackLayer_->setPlayer(player_);
  ZLOGI("player") << "something";
}

void avPlayerViewController::statusChanged(ui::PlayerItem& item) {
  if (item.status() == ui::PlayerItem::Status::Failed) {
    ZLOGI("player") << "error " << item.error();
  } else if (item.status() == ui::PlayerItem::Status::ReadyToPlay) {
    ZLOGI("player") << "ready to play";
    // The ready status can come while assetLoaded is still running, before player_ is set. Posting
    // lets that call finish first, and the status is read afresh because it may have changed
    // meanwhile.
    platform::RunLoop::main().post(alive_.wrap([this] {
      playButton_->setEnabled(player_ && player_->currentItem()->status() == ui::PlayerItem::Status::ReadyToPlay);
    }));
  }
}

void avPlayerViewController::playerItemDidReachEnd() {
  ZLOGI("player") << "playerItemDidReach end";
  player_->seekToTime(0);
}

void avPlayerViewController::play() {
  // player_ is null until the asset has loaded, and play() is public, so the call can come earlier
  // than the button allows.
  if (player_) player_->play();
}

// ---- AudioPlayerPage

namespace {

// The player's position and length, read when the screen is shown.
class AudioPositionLabel : public ui::Label {
 public:
  AudioPositionLabel(ui::Rect frame, std::shared_ptr<ui::AudioPlayer> player)
      : ui::Label(frame), player_(std::move(player)) {}
  std::string visibleText() const override {
    // The text is put together from the player's state at every call, so no timer or setText is
    // needed to keep it current.
    return ui::playbackTimeText(player_->currentTime()) + "/" + ui::playbackTimeText(player_->duration()) +
           (player_->isPlaying() ? " playing" : " stopped");
  }

 private:
  std::shared_ptr<ui::AudioPlayer> player_;
};

}  // namespace

AudioPlayerPage::AudioPlayerPage(std::shared_ptr<ui::AudioPlayer> player) : player_(std::move(player)) {
  // The delegate is a bare pointer to this page, which the destructor clears. The player must not
  // be null, here or there.
  player_->setDelegate(this);
  setTitle(std::filesystem::path(player_->path()).filename().string());
}

void AudioPlayerPage::viewDidLoad() {
  auto root = view();
  const ui::Rect b = ui::Screen::main().bounds();
  auto position = std::make_shared<AudioPositionLabel>(ui::Rect(20, 100, b.width() - 40, 30), player_);
  position->setAccessibilityIdentifier("position");
  root->addSubview(position);
  double x = 20;
  for (const char* name : {"Play", "Pause", "Stop"}) {
    auto button = std::make_shared<ui::Button>(ui::Rect(x, 150, 80, 36));
    // 80-point buttons with gaps of 10 start at 20, 110 and 200.
    x += 90;
    button->setTitle(name);
    // A std::string makes the comparisons below go by content; comparing name itself would compare
    // pointers.
    const std::string action = name;
    button->addTarget(ui::ControlEvent::TouchUpInside, [this, action](ui::Control&) {
      // Clears the outcome of the previous playback. The label is made after this loop, which
      // works because the handler looks up the member only when tapped.
      finished_->setText({});
      if (action == "Play") player_->play();
      else if (action == "Pause") player_->pause();
      else player_->stop();
    });
    root->addSubview(button);
  }
  finished_ = std::make_shared<ui::Label>(ui::Rect(20, 200, b.width() - 40, 30));
  finished_->setAccessibilityIdentifier("finished");
  root->addSubview(finished_);
}

void AudioPlayerPage::audioPlayerDidFinishPlaying(ui::AudioPlayer&, bool successfully) {
  // The label exists only after viewDidLoad, while the delegate is set from construction on.
  if (finished_) finished_->setText(successfully ? "finished" : "failed");
}

void registerPlayerPages() {
  ui::PageRegistry::add("avPlayerViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    return std::make_shared<avPlayerViewController>(args[0]);
  });
  ui::PageRegistry::add("MoviePlayer", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    return std::make_shared<ui::MoviePlayerViewController>(args[0]);
  });
  ui::PageRegistry::add("AudioPlayer", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.size() != 1) return nullptr;
    auto player = ui::AudioPlayer::playerWithContentsOfFile(args[0]);
    // The page dereferences its player at once, so a file that gives no player must give no page.
    if (!player) return nullptr;
    return std::make_shared<AudioPlayerPage>(player);
  });
}
