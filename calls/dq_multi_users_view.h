// DQMultiUsersView: the conference roster of the call screen. A strip of participant pictures
// (the program's users first, then the phone legs) with the centred one's name under it. The
// host throws a participant out from it (a guest only a phone leg), and at the end of the
// host's call it hangs up every channel of the room. Both go to the conference back end's
// "hangup.php" over HTTPS with the user's index and password, which the back end checks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/alert_controller.h"
#include "ui/carousel.h"
#include "ui/controls.h"
#include "ui/view.h"
#include "ui/view_controller.h"

// Main thread only. Owned by the call screen's view; lives as long as it.
class DQMultiUsersView : public ui::View, public ui::CarouselDataSource, public ui::CarouselDelegate {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;
  // The back end the roster's requests go to: a form POST to a URL, and the conference server
  // address of the room ("joinChatroomServer" for a guest, else "myConferenceServerAddress").
  struct BackEnd {
    std::function<void(const std::string& url, const Form& form)> post;
    std::function<std::optional<std::string>()> server;
  };

  explicit DQMultiUsersView(ui::Rect frame);
  ~DQMultiUsersView() override;
  // The strip and the name label (once, when the call screen's view loads).
  void setup();
  void setBackEnd(BackEnd b) { backEnd_ = std::move(b); }
  // Where the kick's action sheet shows (not owned).
  void setPresenter(std::weak_ptr<ui::ViewController> p) { presenter_ = std::move(p); }

  void removeAll();
  void setUsers(std::vector<std::string> users) { users_ = std::move(users); }
  void setUuidList(std::vector<std::string> ids) { uuids_ = std::move(ids); }
  void setLandline(std::vector<std::string> numbers) { landlines_ = std::move(numbers); }
  // The entries ({"name", "phonenum"}) picked for phone legs: they name the legs.
  void setAddress(std::vector<nlohmann::json> entries) { address_ = std::move(entries); }
  // Typed numbers as entries named by themselves.
  void setAddress(const std::vector<std::string>& numbers);
  void reloadData();
  const std::vector<std::string>& users() const { return users_; }
  const std::vector<std::string>& uuidList() const { return uuids_; }
  const std::vector<std::string>& landline() const { return landlines_; }
  const std::vector<nlohmann::json>& address() const { return address_; }
  // The picked entries' numbers.
  std::vector<std::string> addresses() const;
  int reloads() const { return reloads_; }

  // The name shown for item |i|: a user's nickname ("(*)" when unknown), a leg's picked name or
  // its number.
  std::string nameOfItem(int i) const;
  // The nickname of a user of the list (or mine), none when unknown.
  static std::optional<std::string> iHaveThisFriend(int64_t idx);
  // Sets the name label; none shows my own nickname.
  void setNickname(const std::optional<std::string>& name);
  // Whether the item may be thrown out by me.
  bool kickable(int i) const;
  // The kick: one "hangup.php" for the channel at the strip's current index (none without one).
  void kick();
  // The end of the host's call: one "hangup.php" per channel when there are two or more.
  void hangUpAllUser();

  ui::Carousel* carousel() const { return carousel_.get(); }
  ui::Label* nameLabel() const { return name_.get(); }

  int numberOfItemsInCarousel(ui::Carousel&) override;
  ui::ViewPtr carouselViewForItemAtIndexReusingView(ui::Carousel&, int index, ui::ViewPtr reusingView) override;
  void carouselCurrentItemIndexDidChange(ui::Carousel&) override;
  void carouselDidSelectItemAtIndex(ui::Carousel&, int index) override;
  double carouselValueForOptionWithDefault(ui::Carousel&, ui::CarouselOption option, double value) override;

  std::string kind() const override { return "DQMultiUsersView"; }
  std::string visibleText() const override { return shown_; }

 private:
  void hangup(const std::string& ip, const std::string& uuid);

  std::vector<std::string> users_, uuids_, landlines_;
  std::vector<nlohmann::json> address_;
  std::shared_ptr<ui::Carousel> carousel_;
  std::shared_ptr<ui::Label> name_;
  std::weak_ptr<ui::ViewController> presenter_;
  BackEnd backEnd_;
  std::string shown_;
  int reloads_ = 0;
  int justCentred_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
