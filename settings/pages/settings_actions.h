// What the two settings pages (the tablet's SettingsViewController and the phone's
// PersonalSettingBoard) share: the name, mood and e-mail rules, telling online friends about a new
// mood or name, committing a picked profile photo, cleaning attachment files and logging out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/clock.h"

class GRAlertView;

class SettingsActions {
 public:
  SettingsActions() = delete;

  enum class Layout { Tablet, Phone };

  // What leaves the pages, replaceable by tests. Unset members use the real services.
  struct Hooks {
    std::function<void(int32_t peer, const std::string& content)> send200;
    std::function<void(int32_t peer, int32_t msgId, const std::string& json)> send800;
    // The pause after each recipient of a broadcast; unset, the gap passes on the current clock.
    std::function<void(platform::Duration)> pause;
    std::function<void()> uploadPhoto;
    std::function<void()> updateProfile;
    // Shows the shared alert (title key, message text, cancel key, other button keys, style).
    std::function<void(const std::string& title, const std::string& message)> alert;
    // Ends the program after a logout (exit code 0).
    std::function<void()> quit;
  };
  static void setHooks(Hooks hooks);
  static void resetForTesting();

  // ---- rules
  // The refused name's minimum length (6 for pure ASCII, else 2); nothing when the name passes.
  static std::optional<int> nameRefusedMinimum(const std::optional<std::string>& name);
  // Contains "@" and "." anywhere.
  static bool emailAcceptable(const std::string& email);
  // Whether a mood text is stored: the tablet stores any change, the phone one of at least 3
  // UTF-16 units that differs from the stored mood.
  static bool moodToStore(Layout layout, const std::string& mood);
  // Names and moods travel in the message language: one that a receiver would read as language
  // is refused.
  static bool textAllowed(const std::string& text);

  // The shared alert (style 3) with |title| and |message| and one button "OK".
  static void showAlert(const std::string& title, const std::string& message);
  // The application's short version string ("3.2").
  static std::string shortVersion();
  // The shared alert (style 4) titled |title| with |message| (keys), a "Cancel" button and
  // |buttons| (keys); |answer| hears the tapped index (0 Cancel, then the buttons in order).
  static void ask(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                  std::function<void(GRAlertView&, int)> answer);
  // The localized "Version" text with the short version and the build number.
  static std::string versionText();
  // Posts the stored profile to the server (DQService::shouldUpdateProfile).
  static void updateProfile();

  // ---- the save
  struct Entries {
    std::optional<std::string> name, email, mood;
  };
  struct SaveResult {
    bool completed = false;       // false: a rule refused an entry and the save stopped
    bool profileChanged = false;  // a new name, mood or e-mail was stored
  };
  // The name rule, then the layout's order: tablet name, e-mail, mood; phone name, mood, e-mail,
  // then |phoneSwitches|. A refusal shows its alert and stops; what was stored before stays.
  static SaveResult saveEntries(Layout layout, const Entries& entries,
                                const std::function<void()>& phoneSwitches = nullptr);
  // The photo picked during this visit: the pending file onto the profile photo, then the upload.
  static void commitPhoto();
  // "Documents/tmpMyPhoto.jpg".
  static std::filesystem::path pendingPhotoPath();
  // "Documents/bgimg.jpg".
  static std::filesystem::path backgroundPath();

  // ---- broadcasts, each on a tracked worker thread of its own
  static void sendingNewMoodThread();
  static void sendingNewNicknameThread();
  // The online friends (persons, type 0, status above 0) of the user list, in list order.
  static std::vector<int32_t> recipients();
  // The body of one broadcast, on the calling thread (the threads above run it); a stop asked
  // for during a gap ends it.
  static void broadcastMood(std::stop_token stop = {});
  static void broadcastNickname(std::stop_token stop = {});

  // ---- clean data and logout
  // Removes the regular files FileArray lists in Documents older than 30 days (or 1 s with
  // |all|), following no link and keeping the chat background and a pending photo.
  static void cleanData(bool all);
  // Logs out: resets the account keys, empties Documents, (phone) Library/inbox and the database
  // folder, removes every setting, then quits. The photo library and the output logs stay.
  static void logout(Layout layout);
};
