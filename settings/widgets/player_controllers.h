// The movie player page and player view that no screen opens (reached as try-out pages), and the
// try-out pages of the platform's movie and sound players.
#pragma once

#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/media_player.h"
#include "ui/view_controller.h"

// A view whose backing layer is a player layer: it shows the player's pictures.
class avPlayerLayer : public ui::PlayerView {
 public:
  using ui::PlayerView::PlayerView;
  std::shared_ptr<ui::MoviePlayer> player() const { return ui::PlayerView::player(); }
  void setPlayer(std::shared_ptr<ui::MoviePlayer> p) { ui::PlayerView::setPlayer(std::move(p)); }
};

// Plays the local file at |url|: loads its length off the main thread, then makes the item and
// the player, and enables Play once the item is ready. At the end it goes back to the start
// without playing on. Thread: main thread only.
class avPlayerViewController : public ui::ViewController {
 public:
  explicit avPlayerViewController(std::string url = {}) : url_(std::move(url)) {}
  ~avPlayerViewController() override;
  void viewDidLoad() override;
  // The Play button.
  void play();

  const std::shared_ptr<avPlayerLayer>& playbackLayer() const { return playbackLayer_; }
  const std::shared_ptr<ui::MoviePlayer>& player() const { return player_; }
  const std::string& url() const { return url_; }
  void setUrl(std::string u) { url_ = std::move(u); }
  const std::shared_ptr<ui::PlayerItem>& playerItem() const { return playerItem_; }
  const std::shared_ptr<ui::Button>& playButton() const { return playButton_; }

 private:
  void assetLoaded(const std::shared_ptr<ui::MediaAsset>& asset, const std::string& error);
  void statusChanged(ui::PlayerItem& item);
  void playerItemDidReachEnd();

  std::string url_;
  std::shared_ptr<avPlayerLayer> playbackLayer_;
  std::shared_ptr<ui::MoviePlayer> player_;
  std::shared_ptr<ui::PlayerItem> playerItem_;
  std::shared_ptr<ui::Button> playButton_;
  int statusToken_ = 0;
  platform::ScopedObserver endObserver_;
  platform::Liveness alive_;
};

// A controller holding a player view.
class EZPlayerController : public ui::ViewController {
 public:
  ui::ViewPtr playerView() const { return playerView_; }
  void setPlayerView(ui::ViewPtr v) { playerView_ = std::move(v); }

 private:
  ui::ViewPtr playerView_;
};

// Try-out page of the sound player: Play, Pause and Stop, with the position shown.
class AudioPlayerPage : public ui::ViewController, public ui::AudioPlayerDelegate {
 public:
  explicit AudioPlayerPage(std::shared_ptr<ui::AudioPlayer> player);
  void viewDidLoad() override;
  void audioPlayerDidFinishPlaying(ui::AudioPlayer&, bool successfully) override;
  const std::shared_ptr<ui::AudioPlayer>& audioPlayer() const { return player_; }
  ~AudioPlayerPage() override { player_->setDelegate(nullptr); }

 private:
  std::shared_ptr<ui::AudioPlayer> player_;
  std::shared_ptr<ui::Label> finished_;
};

// Registers the pages "avPlayerViewController <file>", "MoviePlayer <file>" and
// "AudioPlayer <file>".
void registerPlayerPages();
