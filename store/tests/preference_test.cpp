// Preference: the readers' rules, credentials kept out of the plain file, reloads and screen size.
#include "store/preference.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/defaults.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"
#include "platform/secure_store.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be read gives an empty string, in which no secret would be found either. A
// test that looks for absence should first show that the file has content.
std::string readBytes(const fs::path& p) {
  return platform::prefs_files::readAll(p, nullptr, nullptr).value_or("");
}

// Gives each test its own directory tree, stores that are not yet open and a captured log. Tests
// may therefore write the files by hand before the first Preference call opens them.
class PreferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and root can be taken
    // from it only afterwards.
    std::string tmpl = ::testing::TempDir() + "zuna-pref-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The root is set before the reset, so whatever opens next opens under the temporary
    // directory.
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Log::setCaptureForTesting(&logs);
  }
  void TearDown() override {
    // Capturing stops first because the log text is a member of this fixture. The stores are then
    // dropped before their root is cleared and the directory deleted.
    platform::Log::setCaptureForTesting(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    // The screen size test changes the device, so the phone is put back for whichever test runs
    // next.
    platform::Device::setState(platform::Device::phone());
    fs::remove_all(root);
  }
  fs::path plainFile() const { return root / "Library/Preferences/zuna.defaults.json"; }
  fs::path secureFile() const { return root / "Library/Keychain/secure.store"; }
  // Saves, forgets everything in memory and opens the stores again from disk.
  void reload() {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(Preference::synchronize());
    Preference::resetForTesting();
  }

  // Distinctive texts, so that a search through raw file bytes or the log cannot match them by
  // chance.
  static constexpr const char* kPassword = "my-Pass-unique-4410";
  static constexpr const char* kSipPassword = "sip-Pass-unique-8832";
  static constexpr const char* kToken = "fb-Token-unique-2207";
  fs::path root;
  std::string logs;
};

TEST_F(PreferenceTest, ReadersFollowTheStoreRules) {
  // arrange writes the values and check reads them back; the loop below gives every case empty
  // stores.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"stored 0 is returned, not the default",
       [] { Preference::writeIntWithVal(PrefKey::GridType, 0); },
       [] { EXPECT_EQ(Preference::readIntWithDefault(PrefKey::GridType, PrefDefault::GridType), 0); }},
      {"removed key gives the default",
       [] {
         // The stored 3 is removed through Defaults directly, not through Preference, and the
         // reader must notice and return 15.
         Preference::writeIntWithVal(PrefKey::CountryIndex, 3);
         platform::Defaults::standard().remove(PrefKey::CountryIndex);
       },
       [] {
         EXPECT_EQ(Preference::readIntWithDefault(PrefKey::CountryIndex, PrefDefault::CountryIndex), 15);
       }},
      {"stored empty string stays empty",
       [] { Preference::writeStringWithVal(PrefKey::myNickname, ""); },
       [] { EXPECT_EQ(Preference::readStringWithDefault(PrefKey::myNickname, PrefDefault::myNickname), ""); }},
      {"nil string removes the key, so the default returns",
       [] {
         Preference::writeStringWithVal(PrefKey::myNickname, "Ann");
         Preference::writeStringWithVal(PrefKey::myNickname, std::nullopt);
       },
       [] {
         // Without the key, the reader with a default gives "Me" while the plain reader gives no
         // value. An empty stored string, as in the case above, counts as present.
         EXPECT_EQ(Preference::readStringWithDefault(PrefKey::myNickname, PrefDefault::myNickname), "Me");
         EXPECT_FALSE(Preference::readString(PrefKey::myNickname));
       }},
      {"myIDX stored as text reads as its number",
       [] { Preference::writeStringWithVal(PrefKey::myIDX, "1234567"); },
       [] {
         // The number readers convert text: "1234567" reads as 1234567, and as true because it is
         // not zero.
         EXPECT_EQ(Preference::readInt(PrefKey::myIDX), 1234567);
         EXPECT_TRUE(Preference::readBool(PrefKey::myIDX));
       }},
      {"an integer reads as its decimal text",
       [] { Preference::writeIntWithVal(PrefKey::myIDX, 4242); },
       [] { EXPECT_EQ(Preference::readString(PrefKey::myIDX), "4242"); }},
      {"missing keys read as the empty values",
       [] {},
       [] {
         // For a missing key the number and bool readers return 0 or false, while the text, date
         // and array readers return no value at all.
         EXPECT_EQ(Preference::readInt(PrefKey::photoCounter), 0);
         EXPECT_EQ(Preference::readFloat(PrefKey::Credit), 0.0f);
         EXPECT_FALSE(Preference::readBool(PrefKey::Registered));
         EXPECT_FALSE(Preference::readString(PrefKey::myEmail));
         EXPECT_FALSE(Preference::readDate(PrefKey::LastSubmitFeedback));
         EXPECT_FALSE(Preference::readArray(PrefKey::PendingFriendArray));
         EXPECT_EQ(Preference::readFloatWithDefault(PrefKey::AmpRatio, PrefDefault::AmpRatio), 1.0f);
       }},
      {"a stored date is not an array nor a text",
       [] { Preference::writeDateWithVal(PrefKey::KeepLocationUpdating, platform::WallTime{}); },
       [] {
         // A default-constructed time is still a stored date and must not be taken for a missing
         // one.
         EXPECT_EQ(Preference::readDate(PrefKey::KeepLocationUpdating), platform::WallTime{});
         EXPECT_FALSE(Preference::readArray(PrefKey::KeepLocationUpdating));
         EXPECT_FALSE(Preference::readString(PrefKey::KeepLocationUpdating));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Memory is cleared as well as the files; otherwise a case could still see values left by the
    // one before it.
    Preference::resetForTesting();
    fs::remove_all(root / "Library");
    c.arrange();
    c.check();
  }
}

TEST_F(PreferenceTest, CredentialsNeverReachThePlainFile) {
  Preference::writeStringWithVal(PrefKey::myUsername, "alice");
  Preference::writeStringWithVal(PrefKey::myPassword, kPassword);
  Preference::writeStringWithVal(PrefKey::FBAccessTokenKey, kToken);
  // In a sip array the second element is the password. The array stays in the plain file, but that
  // element must not appear there.
  Preference::writeArrayWithVal(PrefKey::sip("acc1"), json::array({"alice-sip", kSipPassword, "10.1.2.3"}));
  ASSERT_TRUE(Preference::synchronize());

  std::string plain = readBytes(plainFile());
  // Proves that the file exists and holds the array, without which the searches for secrets below
  // would succeed on an empty string.
  ASSERT_NE(plain.find("alice-sip"), std::string::npos) << "the file was written";
  EXPECT_NE(plain.find("10.1.2.3"), std::string::npos);
  std::string secure = readBytes(secureFile());
  ASSERT_FALSE(secure.empty());
  for (const char* secret : {kPassword, kToken, kSipPassword}) {
    EXPECT_EQ(plain.find(secret), std::string::npos) << secret;
    // The credential file must not hold the secrets as readable text either, and the log must not
    // mention them.
    EXPECT_EQ(secure.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // For a key that is secret as a whole, even its name stays out of the plain file.
  EXPECT_EQ(plain.find("myPassword"), std::string::npos);
  EXPECT_EQ(plain.find("FBAccessTokenKey"), std::string::npos);

  // Callers see no difference.
  EXPECT_EQ(Preference::readString(PrefKey::myPassword), kPassword);
  EXPECT_EQ(Preference::readString(PrefKey::FBAccessTokenKey), kToken);
  // Reading puts the password back in its place, so the caller gets the same three elements it
  // wrote.
  EXPECT_EQ(Preference::readArray(PrefKey::sip("acc1")),
            json::array({"alice-sip", kSipPassword, "10.1.2.3"}));

  // Removing them removes them from the credential store too.
  Preference::writeStringWithVal(PrefKey::FBAccessTokenKey, std::nullopt);
  Preference::writeArrayWithVal(PrefKey::sip("acc1"), std::nullopt);
  // Goes through the disk, so the checks below cannot be satisfied by what was only changed in
  // memory.
  reload();
  EXPECT_FALSE(Preference::readString(PrefKey::FBAccessTokenKey));
  EXPECT_FALSE(Preference::readArray(PrefKey::sip("acc1")));
  // Only the password that was not removed is left. Removing a sip array must also remove its
  // password entry, or it would stay behind in the credential store.
  EXPECT_EQ(platform::SecureStore::standard().names(), std::vector<std::string>{"myPassword"});
}

TEST_F(PreferenceTest, ShortSipAccountArraysAreStoredAsGiven) {
  // A reply element without a password attribute stores only the user name.
  Preference::writeArrayWithVal(PrefKey::sip("a"), json::array({"user-only"}));
  // Here the second element exists but is empty, which is not the same as having no second
  // element.
  Preference::writeArrayWithVal(PrefKey::sip("b"), json::array({"u", ""}));
  reload();
  EXPECT_EQ(Preference::readArray(PrefKey::sip("a")), json::array({"user-only"}));
  EXPECT_EQ(Preference::readArray(PrefKey::sip("b")), json::array({"u", ""}));
  // Only "b" has a password element, so only it gets an entry, even though the password is empty.
  // Array "a" has one element and nothing to move out.
  EXPECT_EQ(platform::SecureStore::standard().names(), std::vector<std::string>{"sip_b"});
}

TEST_F(PreferenceTest, EveryKindSurvivesAReload) {
  // The extra 5 microseconds would be lost if dates were saved in whole seconds or milliseconds.
  auto when = platform::WallTime(std::chrono::seconds(1'800'000'000)) + std::chrono::microseconds(5);
  Preference::writeBoolWithVal(PrefKey::Registered, true);
  Preference::writeIntWithVal(PrefKey::myIDX, 0x2a);
  // The key is built from the hex form of the id, so 0xabc gives "LAT_abc", the literal key used
  // to read it back below.
  Preference::writeIntWithVal(PrefKey::LAT(0xabc), -33868800);
  Preference::writeFloatWithVal(PrefKey::Credit, 12.5f);
  // 0.92 has no exact binary form, so the equality below holds only if saving and loading give
  // back the same float.
  Preference::writeFloatWithVal(PrefKey::EUR, 0.92f);
  // The non-ASCII letter checks that text encoding survives the file.
  Preference::writeStringWithVal(PrefKey::myNickname, "Zoë");
  Preference::writeStringWithVal(PrefKey::myPassword, kPassword);
  Preference::writeDateWithVal(PrefKey::EXPIRES(0xabc), when);
  Preference::writeArrayWithVal(PrefKey::PendingFriendArray, json::array({17, 23}));
  Preference::writeArrayWithVal(PrefKey::sip("x"), json::array({"u", kSipPassword, "s"}));
  reload();

  EXPECT_TRUE(Preference::readBool(PrefKey::Registered));
  EXPECT_EQ(Preference::readInt(PrefKey::myIDX), 42);
  EXPECT_EQ(Preference::readInt("LAT_abc"), -33868800);
  EXPECT_EQ(Preference::readFloat(PrefKey::Credit), 12.5f);
  EXPECT_EQ(Preference::readFloat(PrefKey::EUR), 0.92f);
  EXPECT_EQ(Preference::readString(PrefKey::myNickname), "Zoë");
  EXPECT_EQ(Preference::readString(PrefKey::myPassword), kPassword);
  EXPECT_EQ(Preference::readDate("EXPIRES_abc"), when);
  EXPECT_EQ(Preference::readArray(PrefKey::PendingFriendArray), json::array({17, 23}));
  EXPECT_EQ(Preference::readArray("sip_x"), json::array({"u", kSipPassword, "s"}));
}

TEST_F(PreferenceTest, WritesOfAProcessThatExitsWithoutSavingSurvive) {
  // The stores must not be open in this process before the fork (their threads would not follow).
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits the temporary root from SetUp, so it writes to the same files the parent
  // reads later.
  if (child == 0) {
    Preference::writeIntWithVal(PrefKey::myIDX, 777);
    Preference::writeStringWithVal(PrefKey::myPassword, kPassword);
    // std::exit runs exit handlers and static destructors; _exit would skip them.
    std::exit(0);  // no synchronize(): the store saves its own changes
  }
  int status = 0;
  // The parent must not touch Preference before the child has ended, or it could open the stores
  // before the child's values are in the files.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, hence WIFEXITED first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Preference::readInt(PrefKey::myIDX), 777);
  EXPECT_EQ(Preference::readString(PrefKey::myPassword), kPassword);
}

TEST_F(PreferenceTest, CredentialsFoundInThePlainFileAreMovedOut) {
  fs::create_directories(plainFile().parent_path());
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // open() reads it. In the JSON, the outer pairs become an object, while the three strings under
  // sip_old become an array.
  std::ofstream(plainFile()) << json{{"myIDX", 9},
                                     {"myPassword", kPassword},
                                     {"FBAccessTokenKey", kToken},
                                     {"sip_old", {"u", kSipPassword, "srv"}}}
                                    .dump();
  // Opening does the move by itself. The plain file is read right after this, with no
  // synchronize() in between.
  EXPECT_TRUE(Preference::open());
  std::string plain = readBytes(plainFile());
  for (const char* secret : {kPassword, kToken, kSipPassword}) {
    EXPECT_EQ(plain.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(Preference::readInt(PrefKey::myIDX), 9);
  EXPECT_EQ(Preference::readString(PrefKey::myPassword), kPassword);
  EXPECT_EQ(Preference::readString(PrefKey::FBAccessTokenKey), kToken);
  // The array still reads as a whole, although its password no longer lies in the plain file.
  EXPECT_EQ(Preference::readArray("sip_old"), json::array({"u", kSipPassword, "srv"}));
}

TEST_F(PreferenceTest, LostKeyFileGivesEmptyCredentialsAndKeepsTheRest) {
  Preference::writeIntWithVal(PrefKey::myIDX, 31);
  Preference::writeStringWithVal(PrefKey::myPassword, kPassword);
  Preference::writeArrayWithVal(PrefKey::sip("acc"), json::array({"u", kSipPassword, "srv"}));
  // Puts both files on disk and drops the open stores, so the next open has to work with the key
  // file gone.
  reload();
  // Only the key goes; the credential file itself stays.
  fs::remove(root / "Library/Keychain/secure.key");

  // A false result does not make Preference unusable: the plain settings still read, as the checks
  // below show.
  EXPECT_FALSE(Preference::open());
  EXPECT_NE(logs.find("key file"), std::string::npos) << logs;
  EXPECT_EQ(Preference::readInt(PrefKey::myIDX), 31);
  EXPECT_FALSE(Preference::readString(PrefKey::myPassword));
  // The lost password reads as an empty string in its own place. Leaving it out would shift "srv"
  // to the second position, where the password belongs.
  EXPECT_EQ(Preference::readArray(PrefKey::sip("acc")), json::array({"u", "", "srv"}));
  // The user signs in again; the new password is kept.
  Preference::writeStringWithVal(PrefKey::myPassword, "again");
  reload();
  // Once a new password has been saved, opening succeeds again, so the loss is reported only until
  // then.
  EXPECT_TRUE(Preference::open());
  EXPECT_EQ(Preference::readString(PrefKey::myPassword), "again");
}

TEST_F(PreferenceTest, DamagedSettingsFileStartsEmptyAndIsReported) {
  fs::create_directories(plainFile().parent_path());
  // The closing brace is missing. The text does say Registered is true, yet it must read as false:
  // nothing is taken from a file that does not parse.
  std::ofstream(plainFile()) << R"({"Registered": true, "myIDX": 1)";
  EXPECT_FALSE(Preference::open());
  EXPECT_FALSE(Preference::readBool(PrefKey::Registered));
  EXPECT_NE(logs.find("damaged"), std::string::npos) << logs;
}

TEST_F(PreferenceTest, ScreenSizeFollowsTheDevice) {
  using platform::DeviceIdiom;
  using platform::DeviceOrientation;
  struct Case {
    DeviceIdiom idiom;
    DeviceOrientation orientation;
    float width, height;
  };
  // The phone swaps its figures when turned, 375 by 667 becoming 667 by 375, while the tablet
  // gives 1024 by 768 in each orientation listed.
  const Case cases[] = {
      {DeviceIdiom::Phone, DeviceOrientation::Portrait, 375, 667},
      {DeviceIdiom::Phone, DeviceOrientation::LandscapeLeft, 667, 375},
      {DeviceIdiom::Tablet, DeviceOrientation::Portrait, 1024, 768},  // always landscape figures
      {DeviceIdiom::Tablet, DeviceOrientation::PortraitUpsideDown, 1024, 768},
      {DeviceIdiom::Tablet, DeviceOrientation::LandscapeRight, 1024, 768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    platform::Device::setState(c.idiom == DeviceIdiom::Tablet ? platform::Device::tablet()
                                                              : platform::Device::phone());
    platform::Device::setOrientation(c.orientation);
    EXPECT_EQ(Preference::screenWidth(), c.width);
    EXPECT_EQ(Preference::screenHeight(), c.height);
  }
}

TEST_F(PreferenceTest, AccountsWrittenFromManyThreadsKeepTheirPasswords) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        // Ids such as "3-7" are unique across threads, so the 120 accounts never share a key and
        // any mix-up comes from the stores, not from the test.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        Preference::writeArrayWithVal(PrefKey::sip(id), json::array({"u" + id, "p" + id, "s"}));
        Preference::writeIntWithVal("n" + id, i);
        auto back = Preference::readArray(PrefKey::sip(id));
        // Read back while other threads are writing: the password, which is kept apart from the
        // rest of its array, must already be there and belong to this id.
        EXPECT_EQ((*back)[1], "p" + id);
      }
    });
  }
  // All writers must be done before reload(), which drops the stores they are using.
  for (auto& th : threads) th.join();
  reload();
  for (int t = 0; t < 6; ++t) {
    for (int i = 0; i < 20; ++i) {
      std::string id = std::to_string(t) + "-" + std::to_string(i);
      // The same check from disk, so no account may have been lost or paired with another's
      // password when the files were saved.
      EXPECT_EQ(Preference::readArray(PrefKey::sip(id)), json::array({"u" + id, "p" + id, "s"}));
    }
  }
}

TEST(PreferenceKeys, FamiliesAreFormattedAsTheirKeys) {
  // Lower-case hex without padding or a 0x prefix: 0x1f gives "1f", not "0000001f".
  EXPECT_EQ(PrefKey::LAT(0x1f), "LAT_1f");
  // The id is treated as unsigned, so the highest 32-bit value gives "ffffffff" and not "-1".
  EXPECT_EQ(PrefKey::LON(0xffffffffu), "LON_ffffffff");
  // Decimal in, hex out: 100000123 is 0x5f5e17b.
  EXPECT_EQ(PrefKey::EXPIRES(100000123), "EXPIRES_5f5e17b");
  EXPECT_EQ(PrefKey::sip("42"), "sip_42");
  // Unlike the three families above, this one is decimal: 17 stays "17", where hex would give
  // "11".
  EXPECT_EQ(PrefKey::groupRefresh(17), "groupRefresh_17");
  EXPECT_TRUE(Preference::isSecretKey(PrefKey::myPassword));
  EXPECT_TRUE(Preference::isSecretKey(PrefKey::FBAccessTokenKey));
  // The user name counts as plain data; only keys for which this returns true are kept out of the
  // plain file as a whole.
  EXPECT_FALSE(Preference::isSecretKey(PrefKey::myUsername));
}

}  // namespace
