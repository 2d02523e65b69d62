// The settings pages' shared rules and actions.
#include "settings/pages/settings_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>

#include <nlohmann/json.hpp>

#include "account/profile_completion.h"
#include "channel/dq_connection.h"
#include "photos/image_util.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/secure_store.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "service/file_path.h"
#include "service/sms_language.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kActionsTag = "settings";
constexpr auto kBroadcastGap = std::chrono::milliseconds(100);
// The application's short version string and build number.
constexpr const char* kShortVersion = "3.2";
constexpr const char* kBuildNumber = "320";

std::mutex gHooksMu;
SettingsActions::Hooks gHooks;

SettingsActions::Hooks hooks() {
  std::lock_guard lock(gHooksMu);
  return gHooks;
}

void refuse(const std::string& message) { SettingsActions::showAlert("Zuna3S", message); }

// Sends |one| to every recipient of a copy of the user list, 100 ms apart on the current clock;
// each send reads the stored value again, so a later save reaches the remaining friends. A stop
// asked for during a gap ends the broadcast. The hooks are read once.
void broadcast(const char* what, std::stop_token stop,
               const std::function<void(const SettingsActions::Hooks&, int32_t)>& one) {
  const auto h = hooks();
  const auto to = SettingsActions::recipients();
  ZLOGI(kActionsTag) << what << " to " << to.size() << " online friends";
  for (int32_t idx : to) {
    one(h, idx);
    if (h.pause) {
      h.pause(kBroadcastGap);
    } else if (!platform::sleepFor(kBroadcastGap, stop)) {
      ZLOGI(kActionsTag) << what << " stopped";
      return;
    }
  }
}

// |p| as an absolute path without "." or ".." parts or a final separator, for comparing places.
std::filesystem::path plain(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::absolute(p, ec).lexically_normal();
  return r.has_filename() ? r : r.parent_path();
}

// |p| with its links resolved as far as it exists, for comparing places.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(p, ec);
  return ec ? plain(p) : plain(r);
}

// True when |inner| is |outer| or lies under it.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// What logout never deletes: the photo library and the program's output logs, each as given and
// with its links resolved.
std::vector<std::filesystem::path> keptByLogout() {
  std::vector<std::filesystem::path> given{platform::Paths::photoLibrary()};
  for (int n = 0; n < platform::Paths::kOutputLogs; ++n) given.push_back(platform::Paths::outputLog(n));
  std::vector<std::filesystem::path> kept;
  for (const auto& p : given) {
    kept.push_back(plain(p));
    kept.push_back(resolved(p));
  }
  return kept;
}

// Empties |folder| (its entries, not the folder itself), following no link, but keeps every
// path of |kept| and what lies under it: a folder on the way to a kept path is emptied around it.
void emptyFolder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& kept) {
  ZLOGI(kActionsTag) << "folderPath " << folder.string();
  const auto real = resolved(folder), given = plain(folder);
  for (const auto& k : kept) {
    if (within(real, k) || within(given, k)) {
      ZLOGI(kActionsTag) << "kept: " << folder.string() << " is the photo library or lies in it";
      return;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename();
    const std::filesystem::path places[] = {real / name, given / name};
    bool keep = false, holds = false;
    for (const auto& k : kept) {
      for (const auto& at : places) {
        keep = keep || k == at;
        holds = holds || within(k, at);
      }
    }
    if (keep) continue;
    std::error_code rm;
    if (holds && entry.is_directory(rm) && !entry.is_symlink(rm)) {
      emptyFolder(entry.path(), kept);
      continue;
    }
    std::filesystem::remove_all(entry.path(), rm);
    if (rm) ZLOGW(kActionsTag) << "cannot delete " << name.string() << ": " << rm.message();
  }
}

}  // namespace

void SettingsActions::setHooks(Hooks h) {
  std::lock_guard lock(gHooksMu);
  gHooks = std::move(h);
}

void SettingsActions::resetForTesting() { setHooks({}); }

void SettingsActions::showAlert(const std::string& title, const std::string& message) {
  if (auto h = hooks(); h.alert) return h.alert(title, message);
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText(title), message, nullptr,
                                                                        "OK", {});
  alert->setStyle(3);
  alert->show();
}

void SettingsActions::ask(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                          std::function<void(GRAlertView&, int)> answer) {
  std::vector<std::string> others;
  for (const auto& b : buttons) others.push_back(ui::localizedText(b));
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText(title), ui::localizedText(message), std::move(answer), ui::localizedText("Cancel"), others);
  alert->setStyle(4);
  alert->show();
}

std::string SettingsActions::shortVersion() { return kShortVersion; }

std::string SettingsActions::versionText() {
  std::string text = ui::localizedText("Version");
  for (const char* value : {kShortVersion, kBuildNumber}) {
    if (auto at = text.find("%@"); at != std::string::npos) {
      text.replace(at, 2, value);
    } else {
      text += std::string(" ") + value;
    }
  }
  return text;
}

void SettingsActions::updateProfile() {
  if (auto h = hooks(); h.updateProfile) return h.updateProfile();
  if (DQService::exists()) DQService::sharedService().shouldUpdateProfile();
}

std::optional<int> SettingsActions::nameRefusedMinimum(const std::optional<std::string>& name) {
  const std::string text = name.value_or("");
  if (ProfileCompletion::nameLongEnough(text)) return std::nullopt;
  return ProfileCompletion::minimumNameLength(text);
}

bool SettingsActions::emailAcceptable(const std::string& email) {
  return email.find('@') != std::string::npos && email.find('.') != std::string::npos;
}

bool SettingsActions::moodToStore(Layout layout, const std::string& mood) {
  const auto stored = Preference::readString("myMood");
  if (layout == Layout::Tablet) return mood != stored.value_or("") || !stored;
  return nsstr::utf16Length(mood) >= 3 && mood != stored;
}

bool SettingsActions::textAllowed(const std::string& text) { return smslang::userTextAllowed(text); }

SettingsActions::SaveResult SettingsActions::saveEntries(Layout layout, const Entries& entries,
                                                         const std::function<void()>& phoneSwitches) {
  SaveResult result;
  if (auto minimum = nameRefusedMinimum(entries.name)) {
    refuse(ProfileCompletion::nameTooShortMessage(*minimum));
    return result;
  }
  // Names and moods travel inside messages: one the receivers would read as language is refused
  // before anything is stored.
  if (!textAllowed(entries.name.value_or("")) || !textAllowed(entries.mood.value_or(""))) {
    ZLOGW(kActionsTag) << "name or mood refused: it holds the message language's marks";
    refuse(ui::localizedText("TextNotAllowed"));
    return result;
  }
  if (entries.name && *entries.name != Preference::readString("myNickname")) {
    Preference::writeStringWithVal("myNickname", *entries.name);
    result.profileChanged = true;
    sendingNewNicknameThread();
  }
  auto mood = [&] {
    const std::string text = entries.mood.value_or("");
    if (!moodToStore(layout, text)) return;
    Preference::writeStringWithVal("myMood", text);
    result.profileChanged = true;
    sendingNewMoodThread();
  };
  auto email = [&] {
    // An empty field counts as no e-mail at all.
    if (!entries.email || entries.email->empty()) return true;
    if (!emailAcceptable(*entries.email)) {
      refuse(ui::localizedText("EmailError"));
      return false;
    }
    if (*entries.email != Preference::readString("myEmail")) {
      Preference::writeStringWithVal("myEmail", *entries.email);
      result.profileChanged = true;
    }
    return true;
  };
  if (layout == Layout::Tablet) {
    if (!email()) return result;
    mood();
  } else {
    mood();
    if (!email()) return result;
    if (phoneSwitches) phoneSwitches();
  }
  result.completed = true;
  return result;
}

std::filesystem::path SettingsActions::pendingPhotoPath() { return platform::Paths::documents() / "tmpMyPhoto.jpg"; }

std::filesystem::path SettingsActions::backgroundPath() { return platform::Paths::documents() / "bgimg.jpg"; }

void SettingsActions::commitPhoto() {
  Preference::writeBoolWithVal("ProfilePhotoUpdated", true);
  const auto target = ProfileCompletion::photoPath();
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::remove(target, ec);
  std::filesystem::rename(pendingPhotoPath(), target, ec);
  if (!ec) {
    DQImageCache::sharedCache().removeObjectForKey(0);
  } else {
    ZLOGW(kActionsTag) << "Unable to move file: " << ec.message();
  }
  // The upload is asynchronous: the save goes on while it runs.
  if (auto h = hooks(); h.uploadPhoto) {
    h.uploadPhoto();
  } else if (DQService::exists()) {
    DQService::sharedService().uploadProfilePhoto();
  }
}

std::vector<int32_t> SettingsActions::recipients() {
  // Under the lock only the recipients' indices are copied (no reference to a user is taken),
  // as briefly as a copy of the list would hold it.
  std::vector<int32_t> out;
  DQLock::lockUsers().lock();
  const auto& list = AllUsers::getList();
  out.reserve(list.size());
  for (const auto& u : list) {
    if (u && u->groupId() == 0 && u->type() == 0 && u->status() > 0) out.push_back(u->idx());
  }
  DQLock::lockUsers().unlock();
  return out;
}

void SettingsActions::broadcastMood(std::stop_token stop) {
  broadcast("new mood", std::move(stop), [](const Hooks& h, int32_t idx) {
    const std::string content = "[<NEWMOOD>]" + Preference::readStringWithDefault("myMood", "");
    if (h.send200) {
      h.send200(idx, content);
    } else {
      DQConnection::sendMessage200WithContent(idx, content);
    }
  });
}

void SettingsActions::broadcastNickname(std::stop_token stop) {
  broadcast("new nickname", std::move(stop), [](const Hooks& h, int32_t idx) {
    nlohmann::json body = {{"cmd", "UpdateNickname"}, {"nickname", Preference::readStringWithDefault("myNickname", "")}};
    if (h.send800) {
      h.send800(idx, 0, body.dump());
    } else {
      DQConnection::sendMessage800MsgIDWithContent(idx, 0, body.dump());
    }
  });
}

void SettingsActions::sendingNewMoodThread() {
  platform::TrackedThreads::spawn("sendingNewMoodThread", [](std::stop_token stop) { broadcastMood(stop); });
}

void SettingsActions::sendingNewNicknameThread() {
  platform::TrackedThreads::spawn("sendingNewNicknameThread", [](std::stop_token stop) { broadcastNickname(stop); });
}

void SettingsActions::cleanData(bool all) {
  const double limit = all ? 1 : 2592000;
  const auto dir = platform::Paths::documents();
  for (const auto& name : FilePath::FileArray()) {
    // The chat background and a photo waiting for Save are the person's, not attachments.
    if (name == "bgimg.jpg" || name == "tmpMyPhoto.jpg") continue;
    const auto path = dir / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // no link is followed
    auto age = FilePath::ageOf(path);
    if (!age || *age <= limit) continue;
    if (::unlink(path.c_str()) != 0) ZLOGW(kActionsTag) << "cannot delete " << name;
  }
}

void SettingsActions::logout(Layout layout) {
  for (const char* key : {"Registered", "Initialized", "ProfileComplete", "AddressBookQueried", "photoDownloaded",
                          "ProfilePhotoUpdated"}) {
    Preference::writeBoolWithVal(key, false);
  }
  Preference::writeIntWithVal("myIDX", 0);
  Preference::synchronize();
  // No store operation runs while their files go, and none opens them again afterwards.
  DBManager::sharedService().sealStores();
  // The photo library (by default in Documents) and the output logs are the person's, not the
  // account's: they stay.
  const auto kept = keptByLogout();
  emptyFolder(platform::Paths::documents(), kept);
  if (layout == Layout::Phone) emptyFolder(platform::Paths::inbox(), kept);
  emptyFolder(platform::Paths::appDatabase(), kept);
  auto& defaults = platform::Defaults::standard();
  const auto every = defaults.dictionaryRepresentation();
  for (const auto& [key, value] : every.items()) defaults.remove(key);
  auto& secure = platform::SecureStore::standard();
  for (const auto& name : secure.names()) secure.remove(name);
  Preference::synchronize();
  ZLOGI(kActionsTag) << "logged out";
  if (auto h = hooks(); h.quit) return h.quit();
  // The program's own quit (its signal handler) ends the loop and exits with 0.
  std::raise(SIGTERM);
}
