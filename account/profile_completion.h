// What the profile pages of phones (XDProfileViewController) and tablets (ProfileBoard) share:
// the name rule, storing the edited photo, and the hand-over to the main interface.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "photos/image_util.h"
#include "ui/geometry.h"

namespace ui {
class Button;
}

class ProfileCompletion {
 public:
  ProfileCompletion() = delete;

  // 6 for a name of ASCII characters only, else 2 (any other character lowers the minimum).
  static int minimumNameLength(const std::string& name);
  // Whether |name|, counted in UTF-16 units, reaches its minimum.
  static bool nameLongEnough(const std::string& name);
  // "NameTooShort" with the minimum filled in (a raw "%d" is never shown).
  static std::string nameTooShortMessage(int minimum);

  // "Library/inbox/myPhoto.jpg" under the home folder.
  static std::filesystem::path photoPath();
  // The photo button's picture: the stored photo at 80 × 80, rounded, or "empty80R.png".
  static bool hasStoredPhoto();
  static ui::Image photoButtonImage();
  // Shows the photo just stored on |photo| without a title, fading in from transparent over
  // 1.5 s on the main loop's clock.
  static void showStoredPhoto(ui::Button& photo);
  // Crops the edited picture (240 × 240), writes it as JPEG within 240 × 240 to photoPath() and
  // sets "ProfilePhotoUpdated". False when the file could not be written: then nothing changes
  // (the old photo, if any, stays in place).
  static bool storePhoto(const DQImage& edited);

  // Asks the signalling channel to log in (DQSocket::login); tests and the program may replace it.
  static void loginChannel();
  static void setChannelLogin(std::function<void()> login);
  // DQService::callInitializationThread, then DQAppDelegate::launchUserPage.
  static void handOver();
};
