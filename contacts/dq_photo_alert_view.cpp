// The possible-friend card's views and buttons.
#include "contacts/dq_photo_alert_view.h"

#include <filesystem>
#include <numbers>
#include <thread>

#include "contacts/viewer_board.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace {

// Two keys have their text here; the others go to localizedText(). A "%@" in the result is the
// place formatted() fills.
std::string cardText(const std::string& key) {
  if (key == "CommonFriends") return "%@ friends in common";
  if (key == "Chat") return "Chat";
  return ui::localizedText(key);
}

std::string formatted(const std::string& key, const std::string& value) {
  std::string t = cardText(key);
  // Only the first "%@" is replaced, and a text without one is returned unchanged. "CommonFriends"
  // with "3" gives "3 friends in common".
  if (auto at = t.find("%@"); at != std::string::npos) t.replace(at, 2, value);
  return t;
}

// The navigation stack the person looks at in the key window.
ui::NavigationController* shownNavigation() {
  ui::Window* key = ui::Application::shared().keyWindow();
  ui::ViewControllerPtr vc = key ? key->rootViewController() : nullptr;
  ui::NavigationController* found = nullptr;
  // Walks down from the root: a navigation controller leads to its top page, a tab bar to its
  // selected one, a split view to its last. The innermost navigation controller met on the way
  // wins. The bound of 32 ends the walk even if containers refer to each other in a circle.
  for (int depth = 0; vc && depth < 32; ++depth) {
    if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(vc)) {
      // The raw pointer does not keep the controller alive, so the caller should use the result at
      // once and not store it.
      found = nav.get();
      vc = nav->topViewController();
    } else if (auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(vc)) {
      vc = tabs->selectedViewController();
    } else if (auto split = std::dynamic_pointer_cast<ui::SplitViewController>(vc)) {
      vc = split->viewControllers().empty() ? nullptr : split->viewControllers().back();
    } else {
      break;
    }
  }
  return found;
}

}  // namespace

// Text, count and photo are centred on the frame's width, but the two lower buttons have fixed
// positions reaching x 260 on a phone and 390 on a tablet, so the card must be at least that wide.
DQPhotoAlertView::DQPhotoAlertView(ui::Rect frame) : DQStrangerCard(frame), pad_(platform::Device::isTablet()) {
  setBackgroundColor(ui::Color::rgb(0.5, 0.5, 0.5, 0.75));
  setCornerRadius(25);
  setBorderWidth(2);
  setBorderColor(ui::Color::white(0.95));
  setAccessibilityIdentifier("photoAlert");
  const double W = frame.width();
  text_ = std::make_shared<ui::Label>(ui::Rect((W - 220) / 2, 5, 220, pad_ ? 90 : 72));
  text_->setFont(ui::Font::boldSystemFont(pad_ ? 19 : 15));
  text_->setTextColor(ui::Color::white());
  text_->setTextAlignment(ui::TextAlignment::Center);
  text_->setNumberOfLines(4);
  text_->setAccessibilityIdentifier("photoAlert.text");
  common_ = std::make_shared<ui::Label>(ui::Rect((W - 190) / 2, pad_ ? 220 : 170, 190, 15));
  common_->setFont(ui::Font::systemFont(pad_ ? 18 : 13));
  common_->setTextColor(ui::Color::white());
  common_->setTextAlignment(ui::TextAlignment::Center);
  common_->setAccessibilityIdentifier("photoAlert.common");
  ignore_ = std::make_shared<ui::Button>(pad_ ? ui::Rect(50, 250, 120, 40) : ui::Rect(30, 190, 90, 40));
  ignore_->setImage(ui::Image::named("ignore.png"));
  ignore_->setTitleColor(ui::Color::white());
  ignore_->titleLabel().setFont(ui::Font::systemFont(pad_ ? 20 : 14));
  ignore_->setAccessibilityIdentifier("photoAlert.ignore");
  add_ = std::make_shared<ui::Button>(pad_ ? ui::Rect(210, 250, 180, 40) : ui::Rect(140, 190, 120, 40));
  add_->setImage(ui::Image::named("add.png"));
  add_->setTitleColor(ui::Color::white());
  add_->titleLabel().setFont(ui::Font::systemFont(pad_ ? 20 : 14));
  add_->titleLabel().setNumberOfLines(2);
  add_->setAccessibilityIdentifier("photoAlert.add");
  photo_ = std::make_shared<ui::Button>(ui::Rect((W - 80) / 2, pad_ ? 110 : 85, 80, 80));
  photo_->setShadow({0.5, {0, 2}, 3});
  photo_->setAccessibilityIdentifier("photoAlert.photo");
  close_ = std::make_shared<ui::Button>(ui::Rect(5, 5, 40, 40));
  close_->setImage(ui::Image::named("close.png"));
  close_->setAccessibilityIdentifier("photoAlert.close");
  ignore_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { ignore(); });
  add_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    // The type is read at the tap, not when the card is built, so the button's action follows a
    // type set later.
    if (userType() == 3) {
      didsureButton();
    } else {
      addAsFriend();
    }
  });
  photo_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { zoomInPhoto(); });
  close_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { exit(); });
  for (ui::ViewPtr v : {ui::ViewPtr(text_), ui::ViewPtr(common_), ui::ViewPtr(ignore_), ui::ViewPtr(add_),
                        ui::ViewPtr(photo_), ui::ViewPtr(close_)})
    addSubview(v);
  // The photo fades in over 1 s after 0.5 s.
  photo_->setAlpha(0);
  ui::View::animate(1.0, 0.5, [p = photo_] { p->setAlpha(1); });
  // The texts reflect the user and type known at this moment; a later change needs another
  // refresh() to be seen.
  refresh();
}

void DQPhotoAlertView::show() {
  DQStrangerCard::show();
  // Each step acts on the transform the card already has (identity unless its shower turned it).
  const Transform start = transform();
  // On a tablet the card is turned a further three quarters of a circle. The same angle is passed
  // to every step so that only the scale moves.
  const double turn = start.rotation + (pad_ ? 3 * std::numbers::pi / 2 : 0);
  setTransform({start.scale * 0.6, turn});
  // From a starting scale of 1 the card begins at 0.6 and grows to 1.08 in 0.3 s, then jumps to
  // 1.134 and settles at about 1.02 in 0.2 s. The second step runs from the completion handler,
  // where the card may already be gone, hence the weak pointer.
  ui::View::animateTransform(*this, {start.scale * 0.6 * 1.8, turn}, 0.3, [weak = weak_from_this(), turn](bool) {
    auto card = weak.lock();
    if (!card) return;
    const double jump = card->transform().scale * 1.05;
    card->setTransform({jump, turn});
    ui::View::animateTransform(*card, {jump * 0.9, turn}, 0.2);
  });
}

// May run without a user: the name is then empty, the count hidden and the photo left as it was.
// Type 3 is someone who is already a friend, so the buttons become Cancel and Chat, matching the
// branch in the add button's handler.
void DQPhotoAlertView::refresh() {
  auto u = user();
  const std::string nickname = u ? u->nickname() : std::string();
  switch (userType()) {
    case 0: text_->setText(cardText("PossibleFriends") + "\n" + nickname); break;
    case 1: text_->setText(formatted("AddNewFriend", nickname)); break;
    case 3: text_->setText(nickname); break;
    default: text_->setText(formatted("DoYouKnow", nickname)); break;
  }
  const bool friendAlready = userType() == 3;
  ignore_->setTitle(cardText(friendAlready ? "Cancel" : "Ignore"));
  add_->setTitle(cardText(friendAlready ? "Chat" : "AddAsFriend"));
  const int joint = u ? u->joint() : 0;
  common_->setText(joint > 0 ? formatted("CommonFriends", std::to_string(joint)) : std::string());
  common_->setHidden(joint <= 0);
  if (u) photo_->setBackgroundImage(ui::Image::named("photo_" + std::to_string(u->idx())));
}

// Withdraws the stored request before answering 0. Without a service or a user the card is still
// answered.
void DQPhotoAlertView::ignore() {
  if (auto u = user(); u && DQService::exists()) DQService::sharedService().removeFriendRequest(u->idx());
  answer(0);
}

void DQPhotoAlertView::addAsFriend() {
  if (auto u = user(); u && DQService::exists()) DQService::sharedService().removeFriendRequest(u->idx());
  answer(1);
}

void DQPhotoAlertView::didsureButton() {
  // The user is fetched before ignore() answers the card, and the local pointer keeps it for the
  // chat page opened afterwards.
  auto u = user();
  ignore();
  if (u && DQService::exists()) DQService::sharedService().launchMsgPage(u->idx(), true);
}

// Gives the same answer as ignore() but leaves the friend request in place.
void DQPhotoAlertView::exit() { answer(0); }

void DQPhotoAlertView::zoomInPhoto() {
  auto u = user();
  if (!u) return;
  // Blocks a second tap while a fetch or the viewer is on its way. The fetch's callback calls this
  // method directly, so the disabled button does not stop it.
  photo_->setEnabled(false);
  const int32_t idx = u->idx();
  const auto big = platform::Paths::inbox() / ("photo_" + std::to_string(idx) + "b.jpg");
  const auto small = platform::Paths::inbox() / ("photo_" + std::to_string(idx) + ".jpg");
  // With an error code, a failing file check counts as "not there" instead of throwing.
  std::error_code ec;
  if (std::filesystem::exists(big, ec)) {
    openViewer(big.string(), false);
  } else if (std::filesystem::exists(small, ec)) {
    openViewer(small.string(), true);
  } else {
    // Neither is here: both are fetched, and the viewer opens if a card is still shown then.
    std::weak_ptr<DQPhotoAlertView> weak = std::static_pointer_cast<DQPhotoAlertView>(shared_from_this());
    // The worker gets copies of the index and path and only a weak pointer to the card, so a slow
    // download does not keep a dismissed card alive. Views are touched only in the block posted
    // back to the main loop.
    platform::TrackedThreads::spawn("cardPhotos", [weak, idx, big](std::stop_token) {
      DQImageUtil::photoGET(idx);
      DQImageUtil::bigPhotoGET(idx);
      std::error_code e;
      // Without the large file nothing is posted. This also keeps the retry from looping: when
      // zoomInPhoto() runs again, it finds that file and opens it instead of fetching once more.
      if (!std::filesystem::exists(big, e)) return;
      platform::RunLoop::main().post([weak] {
        auto self = weak.lock();
        // The card object may still exist after its alert has closed, so the count of shown cards
        // is checked as well.
        if (!self || DQStrangerCard::getNumAlertInstance() < 1) return;
        if (DQService::exists()) {
          if (auto w = DQService::sharedService().window()) w->setHidden(true);
        }
        self->zoomInPhoto();
      });
    });
  }
}

void DQPhotoAlertView::openViewer(const std::string& path, bool smallOnly) {
  auto u = user();
  auto viewer = std::make_shared<ViewerBoard>();
  viewer->setFilePath(path);
  // With only the small picture on the device, the viewer is told whose it is and that the large
  // one has still to be downloaded.
  if (smallOnly && u) {
    viewer->setCurrentUserIdx(u->idx());
    viewer->setNeedDownloadBigPhoto(true);
  }
  viewer->setNoToolbar(true);
  viewer->setOpenerTitle(u ? u->nickname() : std::string());
  if (auto* nav = shownNavigation()) nav->pushViewController(viewer, true);
  // Opening the photo also ends the card as Ignore does: the request is removed and the answer is
  // 0. This happens even if no navigation controller was found to show the viewer.
  ignore();
}
