// Photo clean-up, user files in Documents, handed-over files and localized dates.
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <fstream>

#include "service/dq_service.h"
#include "service/file_path.h"
#include "service_test_support.h"

namespace {

using service_test::ServiceTest;

// Every case works on real files below home: handed-over files start outside Documents, and the
// expectations look at what is left in inbox or Documents.
class FilesTest : public ServiceTest {
 protected:
  // The age source set by a case captures that case's local map by reference, so it has to be
  // cleared before later cases can call it.
  void TearDown() override {
    FilePath::setFileAgeForTesting(nullptr);
    ServiceTest::TearDown();
  }
  // Opening the stream truncates an existing file, so touching a name again replaces its bytes.
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // caller goes on.
  void touch(const std::filesystem::path& p, const std::string& bytes = "x") {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << bytes;
  }
  std::filesystem::path inbox() { return home / "Library" / "inbox"; }
  std::filesystem::path documents() { return home / "Documents"; }
  // The rows must be in the database before the reload, and joinWorkers waits for it, so the
  // caller sees the new list.
  void listUsers(std::initializer_list<int32_t> idxs) {
    for (int32_t idx : idxs) DBManager::sharedService().evdbm_insertAddressNickname(idx, "a", "n");
    DQService::sharedService().reloadZunaUsers();
    DQService::sharedService().joinWorkers();
  }
  bool inInbox(const std::string& name) { return std::filesystem::exists(inbox() / name); }
};

TEST_F(FilesTest, ClearUnusedPhotosKeepsListedUsersGroupsAndMyPhoto) {
  const char* files[] = {
      "photo_7.jpg",         "photo_7b.jpg",         "photo_8.jpg", "photo_8b.jpg",
      "photo_100000005.jpg", "photo_100000006b.jpg", "myPhoto.jpg", "other.jpg"};
  for (auto f : files) touch(inbox() / f);
  auto& s = DQService::sharedService();
  // Not yet loaded, then loaded but empty: nothing goes.
  s.clearUnusedPhotos();
  for (auto f : files) EXPECT_TRUE(inInbox(f)) << f;
  s.reloadZunaUsers();
  s.joinWorkers();
  s.clearUnusedPhotos();
  for (auto f : files) EXPECT_TRUE(inInbox(f)) << f;

  // A group's photo carries its index plus 100000000: group 5 keeps photo_100000005.jpg, while
  // photo_100000006b.jpg goes because there is no group 6.
  DBManager::sharedService().evdbm_insertGroupNickname(5, "G");
  listUsers({8});
  s.clearUnusedPhotos();
  struct Want {
    const char* name;
    bool kept;
  };
  for (Want w :
       {Want{"photo_7.jpg", false}, Want{"photo_7b.jpg", false}, Want{"photo_8.jpg", true},
        Want{"photo_8b.jpg", true}, Want{"photo_100000005.jpg", true},
        Want{"photo_100000006b.jpg", false}, Want{"myPhoto.jpg", true}, Want{"other.jpg", true}}) {
    EXPECT_EQ(inInbox(w.name), w.kept) << w.name;
  }
}

// Case counts in the endings: report.PDF is listed but pic.Jpg is not. Photos are told apart by
// the whole name, so photo_3.jpg is left out while photo_x.png counts as a user file.
TEST_F(FilesTest, FileArrayListsUserFilesByTheirExactEndings) {
  for (auto f : {"report.PDF", "clip.webm", "photo_3.jpg", "song.mp3", "pic.Jpg", "ufile",
                 "myPhoto.jpg", "deck.pptx", "inbox", "photo_x.png"})
    touch(documents() / f);
  auto list = FilePath::FileArray();
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"deck.pptx", "photo_x.png", "report.PDF", "song.mp3"}));
}

TEST_F(FilesTest, RemoveOldFilesByAge) {
  struct Case {
    bool all;
    std::vector<std::string> kept;
  };
  // Ages are in seconds. 2592001 is one second more than 30 days of 86400, so old.pdf goes in both
  // rounds; day.pdf, at exactly one day, goes only when the flag is true.
  const std::map<std::string, double> ages = {
      {"new.pdf", 0.5}, {"day.pdf", 86400}, {"old.pdf", 2592001}};
  FilePath::setFileAgeForTesting([&](const std::filesystem::path& p) -> std::optional<double> {
    auto it = ages.find(p.filename().string());
    return it == ages.end() ? std::nullopt : std::optional<double>(it->second);
  });
  for (const Case& c : {Case{false, {"day.pdf", "new.pdf"}}, Case{true, {"new.pdf"}}}) {
    // The round before has deleted files, so each round starts by creating all three again.
    for (auto& [name, age] : ages) touch(documents() / name);
    EXPECT_TRUE(FilePath::removeOldFiles(c.all));
    auto left = FilePath::FileArray();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.kept) << c.all;
  }
}

TEST_F(FilesTest, HandedOverFileTakesOnlyAPlainName) {
  touch(home / "in" / "my report.pdf", "report");
  auto& s = DQService::sharedService();
  // The name is percent-decoded before it is used, so %20 becomes the space in the stored file's
  // name.
  auto path = s.copyFileToFile("file://" + (home / "in").string() + "/my%20report.pdf");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (documents() / "my report.pdf").string());
  std::ifstream in(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "report");
  // A second copy replaces the first.
  touch(home / "in" / "my report.pdf", "second");
  ASSERT_TRUE(s.copyFileToFile((home / "in").string() + "/my%20report.pdf"));
  std::ifstream again(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "second");
  // Decoding comes before the name check: ..%2F..%2Fetc%2Fpasswd becomes ../../etc/passwd. The
  // others give a parent folder, an empty name or a name with a NUL byte.
  for (const char* hostile :
       {"/tmp/x/..%2F..%2Fetc%2Fpasswd", "/tmp/x/..", "/tmp/x/%2E%2E", "/tmp/x/", "/tmp/a%00b"}) {
    EXPECT_FALSE(s.copyFileToFile(hostile)) << hostile;
  }
}

TEST_F(FilesTest, AHandedOverFileThatCannotBeReadLeavesTheFileOfThatNameAlone) {
  touch(documents() / "notes.txt", "kept");
  auto& s = DQService::sharedService();
  auto text = [&] {
    std::ifstream in(documents() / "notes.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Missing, a folder, and the file in Documents handed over as itself.
  std::filesystem::create_directories(home / "in" / "notes.txt");
  // Both sources share the name of the existing file, so clearing the target before the source
  // proves readable would lose "kept".
  for (const std::string& from : {(home / "gone" / "notes.txt").string(), (home / "in" / "notes.txt").string()}) {
    EXPECT_FALSE(s.copyFileToFile("file://" + from)) << from;
    EXPECT_EQ(text(), "kept") << from;
  }
  // Source and target are one file here; truncating the target before reading would empty it.
  auto self = s.copyFileToFile("file://" + (documents() / "notes.txt").string());
  ASSERT_TRUE(self);
  EXPECT_EQ(text(), "kept");
  // Nothing half-copied stays behind.
  for (const auto& e : std::filesystem::directory_iterator(documents()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST(DealTimeTest, LocalizedDateFormsByType) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  const double t = 1700000000;  // 2023-11-14 22:13:20 UTC
  // adoptDefault takes ownership of the zone, so it is not deleted here. The default holds for the
  // whole process, and the expected hour depends on it.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  const std::string time = DealTime::getLocalizedDate(t, 0);
  const std::string shortDate = DealTime::getLocalizedDate(t, 1);
  const std::string mediumDate = DealTime::getLocalizedDate(t, 5);
  // 22:13 appears as 10:13 on the 12-hour clock of en_US. Only the digits are matched, so the
  // spacing before PM does not matter.
  EXPECT_NE(time.find("10:13"), std::string::npos) << time;
  EXPECT_EQ(time.find("2023"), std::string::npos) << time;
  EXPECT_NE(shortDate.find("11/14/23"), std::string::npos) << shortDate;
  EXPECT_NE(mediumDate.find("Nov 14, 2023"), std::string::npos) << mediumDate;
  EXPECT_NE(mediumDate.find("10:13"), std::string::npos) << mediumDate;
}

}  // namespace
