// The settings pages' shared rules and actions: name, mood and e-mail rules, the broadcasts to
// online friends, the photo commit, cleaning data and logging out.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/defaults.h"
#include "platform/secure_store.h"
#include "service/file_path.h"
#include "settings/pages/tests/settings_pages_support.h"
#include "ui/shared_alerts.h"

using settings_test::Sent;
using settings_test::SettingsTest;
using Layout = SettingsActions::Layout;

namespace {

// These tests call the shared settings actions directly and check what is stored, sent and
// deleted. Hooks stand in for the sends, alerts, uploads and pauses, and the fixture records what
// passes through them. A save checks and stores its entries in its layout's order, then tells
// friends from background threads, so those threads must be joined before the records are read.
// Logging out ends the process, so it runs in a child process and is judged by what it leaves on
// disk.
std::string moodLine(const std::string& mood) { return "[<NEWMOOD>]" + mood; }
// The name goes into the JSON text as it is, so the names used with this helper must hold no quote
// or backslash.
std::string nameLine(const std::string& name) {
  return "{\"cmd\":\"UpdateNickname\",\"nickname\":\"" + name + "\"}";
}

}  // namespace

// The result is the minimum that was missed, or nothing when the name is accepted. One letter
// outside ASCII lowers the minimum from 6 to 2. Characters are counted, not bytes: "é" takes two
// bytes and is still refused with 2. An absent name is treated like an empty one.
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

// Both characters must be there, but neither their order nor any text around them matters, so ".@"
// passes.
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
  // The possible friend, the offline friend and the group drop out, while any status other than
  // offline shown here counts as online. The order of the list is kept.
  EXPECT_EQ(SettingsActions::recipients(), (std::vector<int32_t>{301, 305}));

  Preference::writeStringWithVal("myMood", "at sea");
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  // Called directly, a broadcast runs on the calling thread, so its records can be read at once
  // without a join.
  SettingsActions::broadcastMood();
  SettingsActions::broadcastNickname();
  EXPECT_EQ(mood, (std::vector<Sent>{{301, moodLine("at sea")}, {305, moodLine("at sea")}}));
  EXPECT_EQ(names, (std::vector<Sent>{{301, nameLine("Ann Lee")}, {305, nameLine("Ann Lee")}}));
  // Each send has its own gap, the last one included: two friends in two broadcasts make four.
  EXPECT_EQ(gaps, std::vector<platform::Duration>(4, std::chrono::milliseconds(100)));
}

TEST_F(SettingsTest, WithNoOnlineFriendABroadcastSendsNothing) {
  addUser(303, 0, 0, 0);
  // With a mood stored, empty records can only come from the lack of recipients.
  Preference::writeStringWithVal("myMood", "quiet");
  SettingsActions::broadcastMood();
  SettingsActions::broadcastNickname();
  EXPECT_TRUE(mood.empty());
  EXPECT_TRUE(names.empty());
}

// The phone stores name, mood and then e-mail; the tablet takes the e-mail before the mood. A bad
// e-mail therefore loses the mood only on the tablet, while the name is already stored and told on
// both. Short names and language marks are checked before anything is stored, so a mark in the
// mood holds back a good name too.
TEST_F(SettingsTest, EachSaveFollowsItsLayoutsOrderAndStopsAtABadEmail) {
  addUser(301, 0, 0, 1);
  struct Case {
    Layout layout;
    // Entries are listed as name, e-mail, mood, while the expected values below run nickname,
    // mood, e-mail.
    SettingsActions::Entries entries;
    bool completed;
    std::optional<std::string> nickname, mood, email;
    std::vector<Sent> moodSent;
    std::vector<std::string> alerts;
    // The callback that stores the switches runs only for a phone save that completes; the
    // completed tablet save leaves it out.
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
    // Writing no value removes the key, so whatever is found after the save was put there by this
    // case.
    for (auto key : {"myNickname", "myMood", "myEmail"}) Preference::writeStringWithVal(key, std::nullopt);
    mood.clear();
    names.clear();
    alerts.clear();
    bool switchesRan = false;
    auto r = SettingsActions::saveEntries(c.layout, c.entries, [&] { switchesRan = true; });
    // The sends happen on other threads; reading the records before they end would race with them.
    joinBroadcasts();
    EXPECT_EQ(r.completed, c.completed);
    EXPECT_EQ(Preference::readString("myNickname"), c.nickname);
    EXPECT_EQ(Preference::readString("myMood"), c.mood);
    EXPECT_EQ(Preference::readString("myEmail"), c.email);
    EXPECT_EQ(mood, c.moodSent);
    // The name is told in just the cases where it is stored, even when the save stops later at the
    // e-mail.
    const std::vector<Sent> namesSent = c.nickname ? std::vector<Sent>{{301, nameLine(*c.nickname)}} : std::vector<Sent>{};
    EXPECT_EQ(names, namesSent);
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(switchesRan, c.switchesRan);
  }
}

// The gaps pass on the clock: each send waits until the clock has moved 100 ms past the one
// before. A second save during the first gap reaches the remaining friends with its mood.
TEST_F(SettingsTest, TwoSavesSideBySideTellTheRemainingFriendsTheLaterMood) {
  addUser(301, 0, 0, 1);
  addUser(302, 0, 0, 1);
  addUser(303, 0, 0, 1);
  auto h = SettingsActions::Hooks{};  // no pause hook: the program's own gaps
  h.send200 = [this](int32_t peer, const std::string& c) { record(mood, {peer, c}); };
  h.alert = [](const std::string&, const std::string&) {};
  SettingsActions::setHooks(h);
  // The broadcast thread may be adding to the list, so it is copied under the lock and compared
  // outside it.
  auto sent = [this] {
    std::lock_guard lock(mu);
    return mood;
  };
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  // The entry matches the name already stored, so the mood is the only new value in this save.
  ASSERT_TRUE(SettingsActions::saveEntries(Layout::Tablet, {"Ann Lee", std::nullopt, "first"}).completed);
  // Waits until the thread has entered its first gap. By then the first send is done, and moving
  // the clock is sure to count towards that gap.
  clock->waitForSleeps(1);
  EXPECT_EQ(sent(), (std::vector<Sent>{{301, moodLine("first")}}));
  // 99 ms is not yet the gap.
  advanceMs(99);
  // Writing the setting directly plays the store of a second save. The broadcast reads the mood
  // again for each friend, which is why 302 gets "second" although the thread started with
  // "first".
  Preference::writeStringWithVal("myMood", "second");
  EXPECT_EQ(sent().size(), 1u);
  // 99 + 1 ms completes the gap. The count of sleeps is cumulative, so waiting for the second one
  // also waits for the second send.
  advanceMs(1);
  clock->waitForSleeps(2);
  EXPECT_EQ(sent(), (std::vector<Sent>{{301, moodLine("first")}, {302, moodLine("second")}}));
  advanceMs(100);
  clock->waitForSleeps(3);
  // A gap follows the last friend too, and it has to pass before the thread can end by itself.
  advanceMs(100);
  joinBroadcasts();
  EXPECT_EQ(sent(), (std::vector<Sent>{{301, moodLine("first")}, {302, moodLine("second")}, {303, moodLine("second")}}));
}

// Quitting asks the tracked threads to stop: a broadcast waiting in a gap ends there.
TEST_F(SettingsTest, AStopDuringAGapEndsTheBroadcast) {
  addUser(301, 0, 0, 1);
  addUser(302, 0, 0, 1);
  auto h = SettingsActions::Hooks{};
  h.send800 = [this](int32_t peer, int32_t, const std::string& c) { record(names, {peer, c}); };
  SettingsActions::setHooks(h);
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  SettingsActions::sendingNewNicknameThread();
  clock->waitForSleeps(1);
  // The clock is never moved, so the thread is still in its first gap when the join asks it to
  // stop. It leaves the wait without sending to 302.
  joinBroadcasts();
  EXPECT_EQ(names, (std::vector<Sent>{{301, nameLine("Ann Lee")}}));
}

TEST_F(SettingsTest, PhotoCommitMovesThePendingPhotoAndUploadsEvenWhenTheMoveFails) {
  const auto photo = home / "Library" / "inbox" / "myPhoto.jpg";
  // An old photo is in place first, so reading "new" afterwards shows that it was really replaced.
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
  // The first commit used up the pending file, so this move has nothing to move. The flag is set
  // and the upload runs all the same, bringing the total to 2.
  SettingsActions::commitPhoto();
  EXPECT_TRUE(Preference::readBool("ProfilePhotoUpdated"));
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(profileUpdates, 0) << "a photo alone is no profile change";
}

TEST_F(SettingsTest, CleanDataRemovesOldAttachmentsOnlyAndKeepsTheBackgroundThePendingPhotoAndLinkTargets) {
  const auto docs = home / "Documents";
  const double day = 86400;
  // Ages are in seconds. Each name tests one rule: 29 and 31 days lie on either side of the limit,
  // two files are kept for their names, one for its type, and one because it is a link.
  std::map<std::string, double> ages = {{"29days.jpg", 29 * day}, {"31days.jpg", 31 * day}, {"2s.mp3", 2},
                                        {"bgimg.jpg", 40 * day},  {"tmpMyPhoto.jpg", 40 * day},
                                        {"notes.txt", 40 * day},  {"link.jpg", 40 * day}};
  // Ages come from the table by file name, so no file needs its real time changed. The function
  // refers to the local table, and so it is removed before the test returns.
  FilePath::setFileAgeForTesting([&](const std::filesystem::path& p) -> std::optional<double> {
    auto it = ages.find(p.filename().string());
    if (it == ages.end()) return std::nullopt;
    return it->second;
  });
  for (const auto& [name, age] : ages) {
    // The link is left out here because it is created below as a symbolic link, which needs its
    // name to be free.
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

  // Without the flag, only attachments past the limit go: the 31-day picture is deleted and the
  // 29-day one stays.
  SettingsActions::cleanData(false);
  EXPECT_EQ(present(), (std::set<std::string>{"29days.jpg", "2s.mp3", "bgimg.jpg", "tmpMyPhoto.jpg", "notes.txt",
                                              "link.jpg"}));
  // With the flag, age no longer protects an attachment, so the two-second-old recording goes as
  // well. The names, the type and the link still do.
  SettingsActions::cleanData(true);
  EXPECT_EQ(present(), (std::set<std::string>{"bgimg.jpg", "tmpMyPhoto.jpg", "notes.txt", "link.jpg"}));
  // Deleting through the link would have removed this file outside Documents.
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
  // Puts the values on disk, so that finding them absent later means the logout removed them and
  // not that they were never written.
  Preference::synchronize();

  struct Case {
    Layout layout;
    // The tablet goes first because the files are not made again between cases: the phone's logout
    // deletes the photo that the tablet case expects to find.
    bool inboxKept;
  } cases[] = {{Layout::Tablet, true}, {Layout::Phone, false}};
  for (const auto& c : cases) {
    // The block runs in a child process, so the hooks and settings in this process stay as they
    // were and only the disk carries the result. Leaving through _Exit skips destructors and exit
    // handlers, so the child does not tear down the fixture. Code 3 marks a logout that returned.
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
    // Only the contents go; the folder itself must remain, or this call would throw.
    EXPECT_TRUE(std::filesystem::is_empty(home / "Library" / "AppDatabase"));
    EXPECT_EQ(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"), c.inboxKept);
    EXPECT_TRUE(std::filesystem::exists(home / "zuna.conf"));
  }
}

// The photo library and the output logs are not the account's: logout empties Documents around
// them, wherever the library is, and never follows a link out of the sandbox.
TEST_F(SettingsTest, LogoutKeepsThePhotoLibraryAndTheOutputLogs) {
  const auto docs = home / "Documents";
  const auto outside = home / "elsewhere";
  // Only the library in use is kept: when it is "albums/mine", the folder "albums" survives around
  // it, while "albums/other.jpg" and the default "Saved Photos" are deleted. Log names are kept
  // with a single digit, so "dr_9.log" stays and "dr_10.log" goes.
  struct Case {
    const char* name;
    std::optional<std::string> library;  // $ZUNA_PHOTO_LIBRARY under |home|; none: the default
    std::vector<std::string> made;       // under |home|
    std::set<std::string> left;          // under |home|/Documents afterwards, recursively
  } cases[] = {
      {"the default library",
       std::nullopt,
       {"Documents/Saved Photos/beach.jpg", "Documents/Saved Photos/Trip/dune.jpg", "Documents/dr_0.log",
        "Documents/dr_9.log", "Documents/img_5_1.jpg", "Documents/Inbox/x.pdf", "Documents/dr_10.log"},
       {"Saved Photos", "Saved Photos/beach.jpg", "Saved Photos/Trip", "Saved Photos/Trip/dune.jpg", "dr_0.log",
        "dr_9.log"}},
      {"a library deeper in Documents",
       "Documents/albums/mine",
       {"Documents/albums/mine/p.jpg", "Documents/albums/other.jpg", "Documents/Saved Photos/old.jpg",
        "Documents/dr_1.log"},
       {"albums", "albums/mine", "albums/mine/p.jpg", "dr_1.log"}},
      {"a library outside the sandbox",
       "elsewhere/photos",
       {"elsewhere/photos/p.jpg", "Documents/Saved Photos/old.jpg", "Documents/a.mov"},
       {}},
      {"a library named through a link out of Documents",
       "Documents/linked",
       {"elsewhere/photos/p.jpg", "Documents/a.mov"},
       {"linked"}},
      {"Documents itself as the library",
       "Documents",
       {"Documents/a.mov", "Documents/Saved Photos/old.jpg"},
       {"a.mov", "Saved Photos", "Saved Photos/old.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files kept by one case would show up in the next, so both folders start empty.
    std::filesystem::remove_all(docs);
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(docs);
    // Each file holds its own path as its text, which lets the last loop tell whether a kept file
    // was changed.
    for (const auto& f : c.made) writeFile(home / f, f);
    if (c.library == "Documents/linked") std::filesystem::create_directory_symlink(outside / "photos", docs / "linked");
    if (c.library) {
      ::setenv("ZUNA_PHOTO_LIBRARY", (home / *c.library).c_str(), 1);
    } else {
      ::unsetenv("ZUNA_PHOTO_LIBRARY");
    }
    EXPECT_EXIT(
        {
          auto h = SettingsActions::Hooks{};
          h.quit = [] { std::_Exit(0); };
          SettingsActions::setHooks(h);
          SettingsActions::logout(Layout::Phone);
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    std::set<std::string> left;
    // The iterator does not enter linked folders by default, so "linked" is listed as one entry
    // and the photos behind it are not.
    for (const auto& e : std::filesystem::recursive_directory_iterator(docs)) {
      left.insert(e.path().lexically_relative(docs).string());
    }
    // Comparing the whole set catches both a file deleted by mistake and one left behind.
    EXPECT_EQ(left, c.left);
    // What lay outside the sandbox, the library or a link's target, is untouched.
    for (const auto& f : c.made) {
      // A match at position 0 means the path starts with this folder.
      if (f.rfind("elsewhere/", 0) == 0) EXPECT_TRUE(std::filesystem::exists(home / f)) << f;
    }
    // Kept files keep their contents.
    const std::string inDocs = "Documents/";
    for (const auto& f : c.made) {
      // Skips files outside Documents and those the logout deleted. Cutting the ten characters of
      // the prefix turns "Documents/dr_0.log" into "dr_0.log", the form used in the set.
      if (f.rfind(inDocs, 0) != 0 || !left.count(f.substr(inDocs.size()))) continue;
      std::ifstream in(home / f, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), f);
    }
  }
}
