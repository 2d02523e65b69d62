// The settings pages' shared rules and actions: name, mood and e-mail rules, the broadcasts to
// online friends, the photo commit, cleaning data and logging out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "platform/defaults.h"
#include "platform/secure_store.h"
#include "service/file_path.h"
#include "settings/pages/tests/settings_pages_support.h"
#include "ui/shared_alerts.h"

using settings_test::Sent;
using settings_test::SettingsTest;
using Layout = SettingsActions::Layout;

namespace {

std::string moodLine(const std::string& mood) { return "[<NEWMOOD>]" + mood; }
std::string nameLine(const std::string& name) {
  return "{\"cmd\":\"UpdateNickname\",\"nickname\":\"" + name + "\"}";
}

}  // namespace

TEST(SettingsRules, NameMinimumIsSixForAsciiAndTwoOtherwise) {
  struct Case {
    std::optional<std::string> name;
    std::optional<int> refusedWith;
  } cases[] = {
      {"Annie", 6},          // five ASCII letters
      {"Annies", std::nullopt},
      {"\xC3\xA9" "a", std::nullopt},  // "éa": one letter is not ASCII
      {"\xC3\xA9", 2},                 // "é" alone
      {"\xE7\x8E\x8B\xE4\xBC\x9F", std::nullopt},  // two CJK characters
      {"", 6},
      {std::nullopt, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsActions::nameRefusedMinimum(c.name), c.refusedWith) << c.name.value_or("(absent)");
  }
}

TEST(SettingsRules, EmailNeedsAnAtAndADotAnywhere) {
  struct Case {
    const char* email;
    bool ok;
  } cases[] = {{".@", true}, {"a@b", false}, {"a.b", false}, {"ann@zuna.test", true}, {"", false}, {"@.", true}};
  for (const auto& c : cases) EXPECT_EQ(SettingsActions::emailAcceptable(c.email), c.ok) << c.email;
}

TEST_F(SettingsTest, BroadcastsReachOnlyOnlineFriendsInListOrderAHundredMillisecondsApart) {
  addUser(301, 0, 0, 1);  // online friend
  addUser(302, 0, 1, 1);  // possible friend
  addUser(303, 0, 0, 0);  // offline friend
  addUser(304, 7, 0, 1);  // a group conversation
  addUser(305, 0, 0, 3);  // online friend (busy)
  EXPECT_EQ(SettingsActions::recipients(), (std::vector<int32_t>{301, 305}));

  Preference::writeStringWithVal("myMood", "at sea");
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  SettingsActions::broadcastMood();
  SettingsActions::broadcastNickname();
  EXPECT_EQ(mood, (std::vector<Sent>{{301, moodLine("at sea")}, {305, moodLine("at sea")}}));
  EXPECT_EQ(names, (std::vector<Sent>{{301, nameLine("Ann Lee")}, {305, nameLine("Ann Lee")}}));
  EXPECT_EQ(gaps, std::vector<platform::Duration>(4, std::chrono::milliseconds(100)));
}

TEST_F(SettingsTest, WithNoOnlineFriendABroadcastSendsNothing) {
  addUser(303, 0, 0, 0);
  Preference::writeStringWithVal("myMood", "quiet");
  SettingsActions::broadcastMood();
  SettingsActions::broadcastNickname();
  EXPECT_TRUE(mood.empty());
  EXPECT_TRUE(names.empty());
}

TEST_F(SettingsTest, EachSaveFollowsItsLayoutsOrderAndStopsAtABadEmail) {
  addUser(301, 0, 0, 1);
  struct Case {
    Layout layout;
    SettingsActions::Entries entries;
    bool completed;
    std::optional<std::string> nickname, mood, email;
    std::vector<Sent> moodSent;
    std::vector<std::string> alerts;
    bool switchesRan;
  } cases[] = {
      // A new name and a bad e-mail: the name is stored and told; the phone stores its mood too.
      {Layout::Phone, {"Ann Lee", "annzuna", "sailing"}, false, "Ann Lee", "sailing", std::nullopt,
       {{301, moodLine("sailing")}}, {"Zuna3S / The e-mail address is not valid."}, false},
      {Layout::Tablet, {"Ann Lee", "annzuna", "sailing"}, false, "Ann Lee", std::nullopt, std::nullopt, {},
       {"Zuna3S / The e-mail address is not valid."}, false},
      // A two-character mood stays back on the phone; everything else goes through.
      {Layout::Phone, {"Ann Lee", "ann@zuna.test", "ok"}, true, "Ann Lee", std::nullopt, "ann@zuna.test", {}, {},
       true},
      // The tablet stores and sends an empty mood as the marker alone.
      {Layout::Tablet, {"Ann Lee", std::nullopt, ""}, true, "Ann Lee", "", std::nullopt, {{301, moodLine("")}}, {},
       false},
      // A short name stops everything.
      {Layout::Phone, {"Ann", "ann@zuna.test", "sailing"}, false, std::nullopt, std::nullopt, std::nullopt, {},
       {"Zuna3S / The name needs at least 6 characters."}, false},
      // Language marks in a name or mood: refused, nothing stored or sent.
      {Layout::Tablet, {"Ann<Z>Lee", std::nullopt, "fine"}, false, std::nullopt, std::nullopt, std::nullopt, {},
       {"Zuna3S / " + ui::localizedText("TextNotAllowed")}, false},
      {Layout::Phone, {"Ann Lee", std::nullopt, "`[call me"}, false, std::nullopt, std::nullopt, std::nullopt, {},
       {"Zuna3S / " + ui::localizedText("TextNotAllowed")}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.entries.name.value_or("") + " / " + c.entries.mood.value_or("(none)"));
    for (auto key : {"myNickname", "myMood", "myEmail"}) Preference::writeStringWithVal(key, std::nullopt);
    mood.clear();
    names.clear();
    alerts.clear();
    bool switchesRan = false;
    auto r = SettingsActions::saveEntries(c.layout, c.entries, [&] { switchesRan = true; });
    joinBroadcasts();
    EXPECT_EQ(r.completed, c.completed);
    EXPECT_EQ(Preference::readString("myNickname"), c.nickname);
    EXPECT_EQ(Preference::readString("myMood"), c.mood);
    EXPECT_EQ(Preference::readString("myEmail"), c.email);
    EXPECT_EQ(mood, c.moodSent);
    const std::vector<Sent> namesSent = c.nickname ? std::vector<Sent>{{301, nameLine(*c.nickname)}} : std::vector<Sent>{};
    EXPECT_EQ(names, namesSent);
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(switchesRan, c.switchesRan);
  }
}

TEST_F(SettingsTest, TwoSavesSideBySideTellTheRemainingFriendsTheLaterMood) {
  addUser(301, 0, 0, 1);
  addUser(302, 0, 0, 1);
  addUser(303, 0, 0, 1);
  // The first broadcast waits after its first send until the second save has stored its mood.
  std::mutex m;
  std::condition_variable cv;
  bool secondStored = false;
  int pauses = 0;
  auto h = SettingsActions::Hooks{};
  h.send200 = [this](int32_t peer, const std::string& c) { record(mood, {peer, c}); };
  h.pause = [&](platform::Duration) {
    std::unique_lock lock(m);
    if (++pauses == 1) cv.wait(lock, [&] { return secondStored; });
  };
  h.alert = [](const std::string&, const std::string&) {};
  SettingsActions::setHooks(h);
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  ASSERT_TRUE(SettingsActions::saveEntries(Layout::Tablet, {"Ann Lee", std::nullopt, "first"}).completed);
  {
    std::unique_lock lock(m);
    // Only the first broadcast's first send has gone before the second save.
    while (true) {
      lock.unlock();
      bool firstSent = false;
      {
        std::lock_guard g(mu);
        firstSent = !mood.empty();
      }
      lock.lock();
      if (firstSent && pauses == 1) break;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
  Preference::writeStringWithVal("myMood", "second");
  {
    std::lock_guard lock(m);
    secondStored = true;
  }
  cv.notify_all();
  joinBroadcasts();
  EXPECT_EQ(mood, (std::vector<Sent>{{301, moodLine("first")}, {302, moodLine("second")}, {303, moodLine("second")}}));
}

TEST_F(SettingsTest, PhotoCommitMovesThePendingPhotoAndUploadsEvenWhenTheMoveFails) {
  const auto photo = home / "Library" / "inbox" / "myPhoto.jpg";
  writeFile(photo, "old");
  writeFile(SettingsActions::pendingPhotoPath(), "new");
  SettingsActions::commitPhoto();
  EXPECT_TRUE(Preference::readBool("ProfilePhotoUpdated"));
  EXPECT_FALSE(std::filesystem::exists(SettingsActions::pendingPhotoPath()));
  std::ifstream in(photo);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "new");
  EXPECT_EQ(uploads, 1);

  // Nothing pending: the old photo is gone (deleted before the move) and the upload still runs.
  Preference::writeBoolWithVal("ProfilePhotoUpdated", false);
  SettingsActions::commitPhoto();
  EXPECT_TRUE(Preference::readBool("ProfilePhotoUpdated"));
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(profileUpdates, 0) << "a photo alone is no profile change";
}

TEST_F(SettingsTest, CleanDataRemovesOldAttachmentsOnlyAndKeepsTheBackgroundThePendingPhotoAndLinkTargets) {
  const auto docs = home / "Documents";
  const double day = 86400;
  std::map<std::string, double> ages = {{"29days.jpg", 29 * day}, {"31days.jpg", 31 * day}, {"2s.mp3", 2},
                                        {"bgimg.jpg", 40 * day},  {"tmpMyPhoto.jpg", 40 * day},
                                        {"notes.txt", 40 * day},  {"link.jpg", 40 * day}};
  FilePath::setFileAgeForTesting([&](const std::filesystem::path& p) -> std::optional<double> {
    auto it = ages.find(p.filename().string());
    if (it == ages.end()) return std::nullopt;
    return it->second;
  });
  for (const auto& [name, age] : ages) {
    if (name != "link.jpg") writeFile(docs / name);
  }
  const auto outside = home / "outside.jpg";
  writeFile(outside);
  std::filesystem::create_symlink(outside, docs / "link.jpg");
  auto present = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(docs)) out.insert(e.path().filename().string());
    return out;
  };

  SettingsActions::cleanData(false);
  EXPECT_EQ(present(), (std::set<std::string>{"29days.jpg", "2s.mp3", "bgimg.jpg", "tmpMyPhoto.jpg", "notes.txt",
                                              "link.jpg"}));
  SettingsActions::cleanData(true);
  EXPECT_EQ(present(), (std::set<std::string>{"bgimg.jpg", "tmpMyPhoto.jpg", "notes.txt", "link.jpg"}));
  EXPECT_TRUE(std::filesystem::exists(outside));
  FilePath::setFileAgeForTesting(nullptr);
}

TEST_F(SettingsTest, LogoutEmptiesTheSandboxAndTheSettingsThenQuitsWithZero) {
  const auto docs = home / "Documents";
  writeFile(docs / "a.jpg");
  writeFile(docs / "sub" / "b.pdf");
  writeFile(home / "Library" / "inbox" / "myPhoto.jpg");
  writeFile(home / "Library" / "AppDatabase" / "friends.sqlite");
  writeFile(home / "zuna.conf", "kept");
  for (auto key : {"Registered", "Initialized", "ProfileComplete"}) Preference::writeBoolWithVal(key, true);
  Preference::writeIntWithVal("myIDX", 1234);
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  Preference::writeStringWithVal("myPassword", "pw-ann-1");
  Preference::synchronize();

  struct Case {
    Layout layout;
    bool inboxKept;
  } cases[] = {{Layout::Tablet, true}, {Layout::Phone, false}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          auto h = SettingsActions::Hooks{};
          h.quit = [] { std::_Exit(0); };
          SettingsActions::setHooks(h);
          SettingsActions::logout(c.layout);
          std::_Exit(3);  // logout did not end the process
        },
        ::testing::ExitedWithCode(0), "");
    // The child's work is on disk; read it afresh.
    Preference::resetForTesting();
    EXPECT_FALSE(Preference::readBool("Registered"));
    EXPECT_EQ(Preference::readString("myNickname"), std::nullopt);
    EXPECT_EQ(Preference::readString("myPassword"), std::nullopt);
    EXPECT_EQ(Preference::readString("myIDX"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(docs));
    EXPECT_TRUE(std::filesystem::is_empty(home / "Library" / "AppDatabase"));
    EXPECT_EQ(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"), c.inboxKept);
    EXPECT_TRUE(std::filesystem::exists(home / "zuna.conf"));
  }
}
