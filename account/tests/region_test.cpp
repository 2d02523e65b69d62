// The region picker: which list for which first language, the English grouping, the Chinese
// section titles by transliteration, choosing an entry, Cancel, and missing list files.
#include <fstream>

#include "account/tests/account_test_support.h"
#include "ui/navigation_controller.h"
#include "utils/pinyin.h"

namespace {

// Keeps the entries handed over in order, so a test can check both how often the delegate was
// called and with what.
class Receiver : public XDRegionViewControllerDelegate {
 public:
  void changeTheRegion(const RegionEntry& e) override { chosen.push_back(e); }
  std::vector<RegionEntry> chosen;
};

class RegionPickerTest : public AccountScreenTest {
 protected:
  // Presents the picker in a navigation controller of its own over an empty root screen and lets
  // the driver settle, so the caller gets a picker that is already up. Each call builds a new
  // picker but reuses the fixture's receiver, whose list therefore runs on across calls.
  std::shared_ptr<XDRegionViewController> open() {
    auto picker = std::make_shared<XDRegionViewController>();
    picker->setDelegate(receiver);
    show(std::make_shared<ui::ViewController>());
    nav->present(std::make_shared<ui::NavigationController>(picker), true);
    driver.settle();
    return picker;
  }
  // Replaces a file that is already there. The temporary stream closes at the end of the
  // statement, so the text is written out before a reader opens the path.
  void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
  }
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

// Encoding (".UTF-8") and modifier ("@euro") fall away and "_" becomes "-". Chinese also gains a
// script: Hans for CN or for no region, Hant for TW and HK. "C" and "POSIX" give an empty string.
TEST(PreferredLanguages, PosixLocalesInThePlatformsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh-Hans-CN"}, {"zh_TW.UTF-8", "zh-Hant-TW"}, {"zh_HK", "zh-Hant-HK"}, {"zh", "zh-Hans"},
      {"en_US.UTF-8", "en-US"},      {"de_DE@euro", "de-DE"},       {"C", ""},            {"POSIX", ""},
  };
  for (auto [posix, want] : cases) EXPECT_EQ(PreferredLanguages::fromPosixLocale(posix), want) << posix;
}

TEST_F(RegionPickerTest, OnlyZhHansCNShowsTheChineseList) {
  const std::pair<const char*, bool> cases[] = {
      {"zh-Hans-CN", true}, {"zh-Hans", false}, {"zh-Hant-TW", false}, {"en-US", false}, {"zh-Hans-SG", false},
  };
  for (auto [lang, chinese] : cases) {
    SCOPED_TRACE(lang);
    PreferredLanguages::setForTesting({lang, "en-US"});
    XDRegionViewController picker;
    picker.setupData();
    ASSERT_FALSE(picker.regionArray().empty());
    const std::string first = picker.regionArray()[0][0][0];
    // "中" starts with byte 0xE4 in UTF-8, while an ASCII letter stays below 0x80. Without the cast
    // a signed char would be negative and the comparison would always be false.
    EXPECT_EQ(chinese, static_cast<unsigned char>(first[0]) >= 0x80) << first;
    EXPECT_NE(logText.find(std::string("语言：") + lang), std::string::npos);
  }
}

// Sections are sorted by letter although "zeta" comes first in the file; only the order inside a
// section is the file's. "alpha" and "Angola" share A because the initial is upper-cased.
TEST_F(RegionPickerTest, EnglishEntriesGroupByUpperCasedInitialInFileOrder) {
  RegionLists::setResourceDirectory(home);
  writeFile(home / "englishRegionList.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <array><string>zeta</string><string>+1</string></array>
  <array><string>Brazil</string><string>+55</string><string>ignored</string></array>
  <array><string>alpha</string><string>+2</string></array>
  <array><string>Bolivia</string><string>+591</string></array>
  <array><string>Angola</string><string>+244</string></array>
  <array><string></string><string>+9</string></array>
  <array><string>lonely</string></array>
</array></plist>)");
  std::vector<std::string> keys;
  std::vector<std::vector<RegionEntry>> sections;
  XDRegionViewController::groupEnglish(RegionLists::readEntries(home / "englishRegionList.plist"), keys, sections);
  // Three keys also show that the entry with an empty name and the one without a code were dropped
  // on the way.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "Z"}));
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0].size(), 2u);
  EXPECT_EQ(sections[0][0][0], "alpha");  // file order within a letter
  EXPECT_EQ(sections[0][1][0], "Angola");
  EXPECT_EQ(sections[1][0], (RegionEntry{"Brazil", "+55", "ignored"}));
  EXPECT_EQ(sections[2][0][0], "zeta");

  // The same file again, this time through the screen: the picker reads it from the resource
  // directory set at the top.
  auto picker = open();
  auto table = picker->regionTableView();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "B", "Z"}));
  EXPECT_NE(driver.dump().find("Angola"), std::string::npos);
}

TEST_F(RegionPickerTest, ChineseSectionsAreTitledByTransliteration) {
  PreferredLanguages::setForTesting({"zh-Hans-CN"});
  XDRegionViewController picker;
  picker.setupData();
  const auto& keys = picker.keyArray();
  const auto& sections = picker.regionArray();
  // The two lists run in parallel, section s being titled by key s, so the loop below may index
  // both with one counter.
  ASSERT_EQ(keys.size(), sections.size());
  ASSERT_GT(keys.size(), 10u);
  size_t entries = 0;
  for (size_t s = 0; s < keys.size(); ++s) {
    ASSERT_EQ(keys[s].size(), 1u);
    EXPECT_TRUE(keys[s][0] >= 'A' && keys[s][0] <= 'Z') << keys[s];
    if (s > 0) {
      // Strictly less: the titles are sorted and no letter has two sections.
      EXPECT_LT(keys[s - 1], keys[s]);
    }
    for (const auto& e : sections[s]) {
      std::string latin = pinyinOfName(e[0]);
      ASSERT_FALSE(latin.empty()) << e[0];
      EXPECT_EQ(std::toupper(static_cast<unsigned char>(latin[0])), keys[s][0]) << e[0];
      ++entries;
    }
  }
  // The total over all sections, so an entry lost in grouping shows up here. It has to change with
  // the Chinese list.
  EXPECT_EQ(entries, 131u);
  EXPECT_EQ(pinyinOfName("中国"), "zhong guo");
  // "中国" sits under Z with "+86".
  bool found = false;
  for (size_t s = 0; s < keys.size(); ++s) {
    for (const auto& e : sections[s]) found |= e[0] == "中国" && e[1] == "+86" && keys[s] == "Z";
  }
  EXPECT_TRUE(found);
}

TEST_F(RegionPickerTest, ChoosingHandsTheWholeEntryAndCancelHandsNothing) {
  auto picker = open();
  const auto& sections = picker->regionArray();
  ASSERT_FALSE(sections.empty());
  // Taken from section 1 rather than 0, so a picker that ignored the section number would hand
  // over a different entry.
  const RegionEntry expected = sections[1][0];
  ASSERT_TRUE(driver.selectRow("regionTableView", {1, 0})) << driver.lastError();
  driver.settle();
  ASSERT_EQ(receiver->chosen.size(), 1u);
  EXPECT_EQ(receiver->chosen[0], expected);
  EXPECT_FALSE(nav->presentedViewController());  // closed

  open();
  ASSERT_TRUE(driver.tap("Cancel")) << driver.lastError();
  driver.settle();
  // Still the one entry from the first picker, since both pickers report to the same receiver.
  EXPECT_EQ(receiver->chosen.size(), 1u);
  EXPECT_FALSE(nav->presentedViewController());
}

TEST_F(RegionPickerTest, MissingOrBrokenListsGiveAnEmptyPickerThatStillCloses) {
  RegionLists::setResourceDirectory(home);
  for (const char* content : {"", "<plist><array><array>", "<plist><dict/></plist>"}) {
    SCOPED_TRACE(content);
    std::filesystem::remove(home / "englishRegionList.plist");
    // The empty string stands for no file at all; the other two are XML cut short and a root that
    // is not an array.
    if (*content) writeFile(home / "englishRegionList.plist", content);
    auto picker = open();
    EXPECT_TRUE(picker->keyArray().empty());
    EXPECT_EQ(picker->numberOfSectionsInTableView(*picker->regionTableView()), 0);
    ASSERT_TRUE(driver.tap("Cancel")) << driver.lastError();
    driver.settle();
    EXPECT_FALSE(nav->presentedViewController());
  }
  // An oversized file is not read.
  writeFile(home / "englishRegionList.plist", std::string(RegionLists::kMaxFileBytes + 1, ' '));
  EXPECT_TRUE(RegionLists::readEntries(home / "englishRegionList.plist").empty());
}

}  // namespace
