// The profile pages' shared rules.
#include "account/profile_completion.h"

#include "account/xd_login_view_controller.h"
#include "channel/dq_socket.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/controls.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {
// Holds the rules and steps that the profile pages share: how long a name must be, where the photo
// lives, and how the channel login and the hand-over start. The photo functions all go through one
// path, so what storePhoto writes is what photoButtonImage finds; showStoredPhoto therefore
// belongs after a successful storePhoto.
constexpr const char* kTag = "profile";
constexpr double kPhotoFadeSeconds = 1.5;

// The replaceable login stays empty until setChannelLogin fills it; an empty one makes
// loginChannel use the socket.
std::function<void()>& channelLogin() {
  static std::function<void()> login;
  return login;
}
}  // namespace

// UTF-8 bytes and UTF-16 units are equal in number only for pure ASCII. "Anna" has 4 of each,
// needs 6 and fails; "Zoë" has 5 - 1 = 4 bytes but 3 units, needs 2 and passes. An empty name
// needs 6.
int ProfileCompletion::minimumNameLength(const std::string& name) {
  return name.size() == nsstr::utf16Length(name) ? 6 : 2;
}

bool ProfileCompletion::nameLongEnough(const std::string& name) {
  return static_cast<int>(nsstr::utf16Length(name)) >= minimumNameLength(name);
}

std::string ProfileCompletion::nameTooShortMessage(int minimum) {
  std::string text = ui::localizedText("NameTooShort");
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(minimum));
  return text;
}

std::filesystem::path ProfileCompletion::photoPath() { return platform::Paths::inbox() / "myPhoto.jpg"; }

bool ProfileCompletion::hasStoredPhoto() { return static_cast<bool>(DQImage::imageWithContentsOfFile(photoPath())); }

ui::Image ProfileCompletion::photoButtonImage() {
  if (hasStoredPhoto()) return ui::Image("Library/inbox/myPhoto.jpg (rounded)", {80, 80});
  return ui::Image("empty80R.png", {80, 80});
}

void ProfileCompletion::showStoredPhoto(ui::Button& photo) {
  photo.setBackgroundImage(photoButtonImage());
  photo.setTitle(std::nullopt);
  ui::View::animateAlpha(photo, 0, 1, kPhotoFadeSeconds);
}

bool ProfileCompletion::storePhoto(const DQImage& edited) {
  DQImage cropped = DQImageUtil::cropImageWithImage(edited);
  std::error_code ec;
  // The error code keeps a failure from throwing; the write below then fails and reports it.
  std::filesystem::create_directories(photoPath().parent_path(), ec);
  if (!cropped || !DQImageUtil::saveInSizeToFile(cropped, 240, photoPath())) {
    ZLOGW(kTag) << "profile photo not written";
    return false;
  }
  DQImageCache::sharedCache().removeObjectForKey(0);
  Preference::writeBoolWithVal("ProfilePhotoUpdated", true);
  ZLOGI(kTag) << "profile photo written";
  return true;
}

void ProfileCompletion::loginChannel() {
  if (auto& login = channelLogin()) {
    login();
    return;
  }
  DQSocket::getTCPScoket().login();
}

void ProfileCompletion::setChannelLogin(std::function<void()> login) { channelLogin() = std::move(login); }

void ProfileCompletion::handOver() {
  DQService::sharedService().callInitializationThread();
  XDLoginViewController::launchUserPage();
}
