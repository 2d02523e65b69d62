// What the fuzz targets of the message parser share: a store in a temporary folder (removed at
// exit), one friend (5) in one group (12), and attachments that may only come from a loopback
// port that refuses at once.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/network_state.h"

inline std::filesystem::path& SmsParseFuzzRoot() {
  static std::filesystem::path root;
  return root;
}

// Set-up of the fuzz target |name| (its folder is /dev/shm/<name>-XXXXXX, or under /tmp).
inline void SetUpSmsParseFuzz(const std::string& name) {
  platform::Log::setLevel(platform::LogLevel::None);
  std::string tmpl =
      (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) +
      "/" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  SmsParseFuzzRoot() = tmpl.c_str();
  platform::Paths::setRootForTesting(SmsParseFuzzRoot());
  std::atexit([] {
    DQSmsParse::shareInstance().waitForDownloads();
    std::error_code ec;
    std::filesystem::remove_all(SmsParseFuzzRoot(), ec);
  });
  // Attachments may only come from a loopback port that refuses at once.
  MyServers::setSources({[] { return std::optional<std::string>("127.0.0.1:1"); },
                         [] { return std::string("127.0.0.1:1"); }});
  auto config = std::make_shared<platform::Config>();
  config->apply("http.api.host = 127.0.0.1:1\nattachment.port = 1\n");
  platform::Config::setCurrent(config);
  Preference::writeIntWithVal("myIDX", 0x4d2);
  Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
  auto& db = DBManager::sharedService();
  db.evdbm_insertAddressNickname(5, "friend", "Friend");
  db.evdbm_insertGroupNickname(12, "Group");
  db.groupDB_insertIdxWithNameRankUsername(12, 5, "Friend", 0, std::nullopt);
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(5);
  u->setNickname("Friend");
  DQLock::lockUsers().lock();
  AllUsers::getList().push_back(u);
  DQLock::lockUsers().unlock();
}
