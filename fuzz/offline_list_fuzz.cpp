// Feeds the offline-list reader (olm_new.php's reply) arbitrary lists on a temporary store, with
// one friend and a download host that refuses at once: nothing may crash, read out of bounds or
// reach a path outside the sandbox. Deletions go nowhere (no service object).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "utils/network_state.h"

namespace {
std::filesystem::path g_root;
void cleanUp() {
  DQSmsParse::shareInstance().waitForDownloads();
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::setLevel(platform::LogLevel::None);
  std::string tmpl =
      (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) +
      "/zuna-offline-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  g_root = tmpl.c_str();
  platform::Paths::setRootForTesting(g_root);
  std::atexit(cleanUp);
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto& parser = DQSmsParse::shareInstance();
  parser.parseOfflineMsg(text);
  parser.parseOfflineMsg("MSG=" + text);
  parser.waitForDownloads();
  return 0;
}
