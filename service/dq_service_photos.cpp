// DQService: photo downloads with their batch count, my new photo announced, the clean-up of
// unlisted users' photos and the intake of handed-over files.
#include <filesystem>

#include "photos/image_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "service/dq_service_internal.h"
#include "service/user_lists.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/network_state.h"
#include "utils/string_util.h"

using dqservice_internal::copyOfUsers;
using dqservice_internal::UsersLocked;

namespace {

constexpr const char* kTag = "DQService";
// Finished downloads of the current batch, shared by all download threads.
std::atomic<int32_t> g_finished{0};

}  // namespace

int32_t DQService::finishedPhotoDownloads() {
  return g_finished.load();
}
void DQService::resetFinishedPhotoDownloads() {
  g_finished = 0;
}

void DQService::downloadPhotoThread(int32_t idx) {
  const std::string host = MyServers::getMainPhpServerAddress();
  DQImageUtil::photoGETFromServer(idx, host);
  DQImageUtil::bigPhotoGETFromServer(idx, host);
  const int32_t done = ++g_finished;
  if (done == 2) reloadData();
  if (done == numToReach_.load()) {
    reloadData();
    if (Preference::readInt("photoCounter") == 0) {
      Preference::writeIntWithVal("photoCounter", 1);
    } else {
      Preference::writeBoolWithVal("photoDownloaded", true);
    }
  }
}

void DQService::forceDownloadUserPhoto(int32_t idx) {
  ZLOGI(kTag) << "forceDownloadUserPhoto " << idx;
  g_finished = 0;
  numToReach_ = 1;
  spawnTask("downloadPhotoThread", [this, idx](std::stop_token) { downloadPhotoThread(idx); });
}

void DQService::sendingNewPhotoThread(std::stop_token stop) {
  auto& h = hooks();
  for (const auto& u : copyOfUsers()) {
    if (stop.stop_requested()) return;
    if (u->status() <= 0 || u->groupId() != 0 || u->type() != 0) continue;
    if (h.sendMessage200) h.sendMessage200(u->idx(), "[<NEWPHOTO>]");
    sleep(stop, 0.25);
  }
}

void DQService::clearUnusedPhotos() {
  ZLOGI(kTag) << "clearUnusedPhotos";
  // Before the list has been read from the friends table (or while it is empty) every photo
  // would look unused: nothing is deleted then.
  if (!usersLoaded_.load()) return;
  if (copyOfUsers().empty()) return;
  std::error_code ec;
  const auto inbox = platform::Paths::inbox();
  std::vector<std::filesystem::path> unused;
  for (const auto& entry : std::filesystem::directory_iterator(inbox, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("photo_", 0) != 0) continue;
    const std::string stem = entry.path().stem().string();
    const int64_t number = user_lists::leadingInt(std::string_view(stem).substr(6));
    bool listed;
    {
      UsersLocked locked;
      listed = AllUsers::getUser(static_cast<int32_t>(number)) != nullptr;
    }
    if (!listed) unused.push_back(entry.path());
  }
  for (const auto& path : unused) {
    std::filesystem::remove(path, ec);
  }
}

std::optional<std::string> DQService::copyFileToFile(const std::string& address) {
  // The source: a file URL or a plain path.
  std::string source = address;
  if (source.rfind("file://", 0) == 0) source = source.substr(7);
  source = StringUtil::urldecode(source);
  const size_t slash = address.rfind('/');
  const std::string name =
      StringUtil::urldecode(slash == std::string::npos ? address : address.substr(slash + 1));
  // Only a plain base name may name the new file: nothing that climbs out of Documents.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    ZLOGW(kTag) << "handed-over file refused: not a plain name";
    return std::nullopt;
  }
  const auto target = platform::Paths::documents() / name;
  // The copy is made beside the target and then replaces a file of that name, so a file that
  // cannot be read (or that is the target itself) never costs the file already there.
  const auto partial = platform::Paths::documents() / ("." + name + ".part");
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  if (!std::filesystem::copy_file(source, partial, ec) || ec) {
    ZLOGW(kTag) << "copy file to file error " << ec.message();
    std::filesystem::remove(partial, ec);
    return std::nullopt;
  }
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    ZLOGW(kTag) << "copy file to file error " << ec.message();
    std::filesystem::remove(partial, ec);
    return std::nullopt;
  }
  return target.string();
}
