// The reply readers on the application's settings store: SIP accounts keep their password in the
// secure credential store only.
#include "http/app_settings.h"
#include "store/preference.h"
#include "http/reply_readers.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// True when some file below |root| holds |needle| in the clear.
bool anyFileHolds(const std::filesystem::path& root, const std::string& needle) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(DQXMLAgentOnPreference, SipPasswordLandsOnlyInTheSecureStore) {
  const auto root = std::filesystem::path(testing::TempDir()) / "reply_settings_sip";
  std::filesystem::remove_all(root);
  platform::Paths::setRootForTesting(root);
  Preference::resetForTesting();
  Preference::writeIntWithVal("myIDX", 77);

  DQXMLAgent agent(appReplySettings());
  agent.initXMLParser(
      "<r><s id=\"acc1\" u=\"sipuser\" p=\"Pw-only-in-the-vault\" ip=\"198.51.100.7\"/>"
      "<f idx=\"77\" id=\"me\"/><f idx=\"78\" id=\"you\"/></r>");
  auto users = agent.parse();
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);  // the own index 77 is dropped
  EXPECT_EQ((*users)[0].idx, 78);

  auto stored = Preference::readArray("sip_acc1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, nlohmann::json({"sipuser", "Pw-only-in-the-vault", "198.51.100.7"}));
  ASSERT_TRUE(Preference::synchronize());
  EXPECT_TRUE(anyFileHolds(root, "198.51.100.7"));            // the account is saved…
  EXPECT_FALSE(anyFileHolds(root, "Pw-only-in-the-vault"));   // …its password nowhere in the clear

  Preference::resetForTesting();
  platform::Paths::setRootForTesting({});
}

}  // namespace
