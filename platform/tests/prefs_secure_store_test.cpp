// The credential store: encrypted at rest, private key file, and damaged files never crash it.
#include "platform/secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/log.h"
#include "platform/tests/prefs_test_support.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

using prefs_test::readBytes;
using prefs_test::writeBytes;

// Gives only the permission bits. A file that cannot be examined gives 0, which matches none of
// the modes expected below, so a missing file fails the check.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Each test works in a Keychain folder that does not exist until a store makes it, and the log is
// captured into a string so that tests can search it for errors and leaked secrets. The capture
// points at a member of the fixture, so TearDown must end it before that string is destroyed.
class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    Log::setCaptureForTesting(&logs);
  }
  void TearDown() override { Log::setCaptureForTesting(nullptr); }
  // A store holding two secrets, saved and closed.
  void makeStoreWithSecrets() {
    // The assertions here return from this helper only; a failure marks the test as failed, but
    // the calling test body goes on.
    SecureStore s(dir);
    ASSERT_TRUE(s.open().ok);
    ASSERT_TRUE(s.set("myPassword", kPassword));
    ASSERT_TRUE(s.set("FBAccessTokenKey", kToken));
  }
  // Long, distinctive values, so a match in the store file or the log can hardly be chance.
  static constexpr const char* kPassword = "pa55-Word-unique-7731";
  static constexpr const char* kToken = "EAAB-token-unique-9911";
  prefs_test::ScratchDir scratch{"secure"};
  fs::path dir = scratch.path() / "Keychain";
  std::string logs;
};

TEST_F(SecureStoreTest, SecretsSurviveReopenAndAreNotInTheFilesInClear) {
  makeStoreWithSecrets();
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "secure.key"), 0600u);
  EXPECT_EQ(modeOf(dir / "secure.store"), 0600u);
  EXPECT_EQ(fs::file_size(dir / "secure.key"), 32u);
  std::string blob = readBytes(dir / "secure.store");
  EXPECT_EQ(blob.find(kPassword), std::string::npos);
  EXPECT_EQ(blob.find(kToken), std::string::npos);
  EXPECT_EQ(blob.find("myPassword"), std::string::npos);  // names are hidden too

  SecureStore s(dir);
  ASSERT_TRUE(s.open().ok);
  EXPECT_EQ(s.get("myPassword"), kPassword);
  EXPECT_EQ(s.get("FBAccessTokenKey"), kToken);
  ASSERT_TRUE(s.remove("FBAccessTokenKey"));
  // Opened while the first store is still alive, so the removal must already have reached the disk
  // when remove() returned.
  SecureStore again(dir);
  ASSERT_TRUE(again.open().ok);
  EXPECT_FALSE(again.get("FBAccessTokenKey"));
  EXPECT_EQ(again.get("myPassword"), kPassword);
  EXPECT_EQ(logs.find(kPassword), std::string::npos);
}

TEST_F(SecureStoreTest, SameValueSavedTwiceGivesDifferentBytes) {
  SecureStore s(dir);
  ASSERT_TRUE(s.open().ok);
  ASSERT_TRUE(s.set("a", "1"));
  std::string first = readBytes(dir / "secure.store");
  // Passing through another value makes the last save a real change, yet leaves the same contents
  // as the first. Equal bytes would then mean that the encryption repeats itself.
  ASSERT_TRUE(s.set("a", "2"));
  ASSERT_TRUE(s.set("a", "1"));
  EXPECT_NE(readBytes(dir / "secure.store"), first);  // a fresh nonce on every save
}

TEST_F(SecureStoreTest, DamagedOrMissingFilesGiveAClearErrorAndEmptyValues) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* errorMentions;
  };
  // The key of 'k' characters has the right length, 32, so it gets past a length check and fails
  // only against the stored data. The expected texts keep that case, "another key", apart from
  // altered contents, "damaged".
  const Case cases[] = {
      {"key file missing", [](const fs::path& d) { fs::remove(d / "secure.key"); }, "missing"},
      {"key file short", [](const fs::path& d) { writeBytes(d / "secure.key", "short"); },
       "key file"},
      {"key file of another store",
       [](const fs::path& d) { writeBytes(d / "secure.key", std::string(32, 'k')); },
       "another key"},
      {"value file flipped",
       [](const fs::path& d) {
         std::string b = readBytes(d / "secure.store");
         // Flips a single bit near the end and keeps the length, so only a check of the contents
         // can notice it.
         b[b.size() - 3] ^= 0x40;
         writeBytes(d / "secure.store", b);
       },
       "damaged"},
      {"value file torn",
       [](const fs::path& d) {
         std::string b = readBytes(d / "secure.store");
         writeBytes(d / "secure.store", b.substr(0, 20));
       },
       "damaged"},
      {"value file empty", [](const fs::path& d) { writeBytes(d / "secure.store", ""); },
       "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case damages a newly made store, not one repaired by the case before.
    fs::remove_all(dir);
    makeStoreWithSecrets();
    c.damage(dir);
    // Drops what was logged while the store was made, so the error found below must come from this
    // open().
    logs.clear();

    SecureStore s(dir);
    SecureStore::OpenReport report = s.open();
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.error.find(c.errorMentions), std::string::npos) << report.error;
    EXPECT_FALSE(s.get("myPassword"));
    EXPECT_TRUE(s.names().empty());
    EXPECT_NE(logs.find(report.error), std::string::npos) << "the error is logged";
    EXPECT_EQ(logs.find(kPassword), std::string::npos);

    // The store goes on working with a usable key, and the next open is clean.
    ASSERT_TRUE(s.set("myPassword", "new-one"));
    // Also covers the cases where the key file was missing or unusable: whatever key file is there
    // after the save must be private.
    EXPECT_EQ(modeOf(dir / "secure.key"), 0600u);
    SecureStore again(dir);
    EXPECT_TRUE(again.open().ok);
    EXPECT_EQ(again.get("myPassword"), "new-one");
  }
}

TEST_F(SecureStoreTest, KeyFileReadableByOthersIsMadePrivate) {
  makeStoreWithSecrets();
  ::chmod((dir / "secure.key").c_str(), 0644);
  // Loose permissions are repaired on opening instead of being treated as damage: the open
  // succeeds, the secret is still readable, and the mode goes from 0644 back to 0600.
  SecureStore s(dir);
  EXPECT_TRUE(s.open().ok);
  EXPECT_EQ(s.get("myPassword"), kPassword);
  EXPECT_EQ(modeOf(dir / "secure.key"), 0600u);
}

}  // namespace
}  // namespace platform
