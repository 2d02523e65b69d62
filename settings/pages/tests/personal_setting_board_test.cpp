// The phone's settings board and the Me tab that opens it.
#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "settings/me_tab.h"
#include "settings/navigation_controller.h"
#include "settings/pages/mq_my_controller.h"
#include "settings/pages/personal_setting_board.h"
#include "settings/pages/settings_page_makers.h"
#include "settings/pages/settings_wiring.h"
#include "settings/pages/tests/settings_pages_support.h"
#include "ui/animation.h"
#include "ui/shared_alerts.h"

using settings_test::SettingsTest;

namespace {

// These tests open the phone's settings board on a navigation controller, change its controls, and
// check what reaches the stored settings, the disk and the server hooks. Edits wait in the board
// until navSaveAndPop; going back drops them. The last test starts from the Me tab and follows its
// rows to their pages. The wiring must be installed before pages are opened, and because it and
// the notification observer are process-wide, the teardown undoes them before the base fixture
// goes.
class BoardTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    installSettingsWiring();
    root = std::make_shared<OrientationRespectfulNavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(root);
    auto& center = platform::NotificationCenter::defaultCenter();
    profileToken = center.addObserver("NOTI_PROFILE", [this](const platform::Notification&) { ++profileNotes; });
  }
  void TearDown() override {
    // The observer captured this fixture, so it must be gone before the fixture is destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(profileToken);
    SettingsPageMakers::resetForTesting();
    setMeTabMaker(nullptr);
    root.reset();
    SettingsTest::TearDown();
  }
  // The push is not animated and the driver settles, so the board has loaded its stored values
  // when this returns. Settings a test wants shown must therefore be written first.
  std::shared_ptr<PersonalSettingBoard> openBoard() {
    auto board = std::make_shared<PersonalSettingBoard>();
    root->pushViewController(board, false);
    driver.settle();
    return board;
  }
  // Taps a switch and lets its flip end.
  void flip(DQUIToggleView& s) {
    ASSERT_TRUE(driver.tapView(s));
    ui::Animations::finishAll();
    platform::RunLoop::main().runPending();
  }

  std::shared_ptr<OrientationRespectfulNavigationController> root;
  int profileNotes = 0;
  int profileToken = 0;
};

}  // namespace

// A leading plus marks a phone number; other names pass unchanged. With k as the length divided by
// three and cut to a whole number, k characters stay readable at each end: 14 / 3 gives 4, so
// positions 4 to 9 are masked.
TEST(PersonalSettingBoardMask, MiddleThirdOfAPhoneNumberIsMasked) {
  struct Case {
    const char* account;
    const char* shown;
  } cases[] = {
      {"+8613900001234", "+861\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF1234"},  // 14: 4 + 6 + 4
      {"+1234", "+\u25CF\u25CF\u25CF4"},                                 // 5: 1 + 3 + 1
      {"zunademo", "zunademo"},
      {"", ""},
      {"+", "\u25CF"},  // k = 0: positions 0 to 0
  };
  for (const auto& c : cases) EXPECT_EQ(PersonalSettingBoard::maskedAccount(c.account), c.shown) << c.account;
}

TEST_F(BoardTest, BoardShowsTheStoredProfileAndSwitchesAndSlidesTheRowsInOnTheClock) {
  Preference::writeStringWithVal("myUsername", "+8613900001234");
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  Preference::writeStringWithVal("myMood", "calm");
  Preference::writeBoolWithVal("EnableRinging", true);
  // This switch is stored as an integer, unlike the others, which are booleans.
  Preference::writeIntWithVal("enableHD", 1);
  auto board = openBoard();
  EXPECT_EQ(PersonalSettingBoard::instance(), board);
  EXPECT_EQ(board->address().text(), "+861\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF1234");
  EXPECT_EQ(board->nickname().text(), "Ann Lee");
  EXPECT_EQ(board->mood().text(), "calm");
  // No e-mail was stored, and the missing value shows as empty text.
  EXPECT_EQ(board->email().text(), "");
  EXPECT_FALSE(board->noBother().isChecked());
  EXPECT_FALSE(board->customBG().isChecked());
  EXPECT_TRUE(board->ringTone().isChecked());
  EXPECT_TRUE(board->enableHD().isChecked());
  // Rows are placed at once; the logout button follows "CleanData" when the animations end.
  EXPECT_EQ(board->noBother().frame().y(), 226);
  EXPECT_EQ(board->enableHD().frame().y(), 346);
  // The advances add up to 410 ms. At 390 the button is still at 800, and at 410 it has moved to
  // 567, so the first animation must end between the two.
  advanceMs(390);
  EXPECT_EQ(board->logOutButton().frame().y(), 800) << "no animation has ended yet";
  advanceMs(20);
  EXPECT_EQ(board->logOutButton().frame().y(), 516 + 41 + 10);
}

TEST_F(BoardTest, BackDropsEveryEditAndSaveStoresTheSwitches) {
  auto board = openBoard();
  flip(board->noBother());
  flip(board->enableHD());  // the warning shows, the value waits for Save
  EXPECT_TRUE(board->enableHD().isChecked());
  EXPECT_EQ(Preference::readIntWithDefault("enableHD", 0), 0);
  board->nickname().setText("Somebody New");
  ASSERT_TRUE(driver.back());
  driver.settle();
  EXPECT_FALSE(Preference::readBool("BlockStrangers"));
  // The typed name never reached the settings, so the key is still absent rather than empty.
  EXPECT_EQ(Preference::readString("myNickname"), std::nullopt);

  // Save with the name unchanged and a switch on: the switches are stored, nothing is posted.
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  // The board takes its name field from the settings. Without the stored seven-letter name the
  // field would be empty, and a save is refused for a name that short before it gets to the
  // switches.
  board = openBoard();
  flip(board->noBother());
  board->navSaveAndPop();
  driver.settle();
  EXPECT_TRUE(Preference::readBool("BlockStrangers"));
  EXPECT_FALSE(Preference::readBool("CustomBG"));
  // The default of 7 tells a stored 0 from a missing key: the save wrote the switch although it
  // was off.
  EXPECT_EQ(Preference::readIntWithDefault("enableHD", 7), 0);
  EXPECT_EQ(profileNotes, 0);
  EXPECT_EQ(profileUpdates, 0);
  EXPECT_NE(root->topViewController(), board) << "a save leaves the board";
}

TEST_F(BoardTest, CustomBackgroundCountsOnlyWhenAPictureWasWrittenDuringThisVisit) {
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  // The picker takes its pictures from this source, so one made in memory stands in for a photo
  // library. The source is static and is reset at the end.
  DQImagePicker::setLibrarySource([] {
    return std::vector<std::pair<std::string, DQImage>>{{"sea.png", DQImage::filled(8, 8, 0x3366ccff)}};
  });
  auto board = openBoard();
  flip(board->customBG());  // opens the background picker
  ASSERT_EQ(board->pickingUpType(), 2);
  auto picker = std::dynamic_pointer_cast<DQImagePicker>(root->presentedViewController());
  ASSERT_TRUE(picker);
  // Picking writes the background file during the visit, which is what lets the save keep the
  // switch on.
  picker->pick(0);
  driver.settle();
  EXPECT_TRUE(board->backgroundPathAssigned());
  EXPECT_TRUE(std::filesystem::exists(SettingsActions::backgroundPath()));
  board->navSaveAndPop();
  driver.settle();
  EXPECT_TRUE(Preference::readBool("CustomBG"));

  // Next visit: the switch shows on, but no picture was chosen this time.
  board = openBoard();
  EXPECT_TRUE(board->customBG().isChecked());
  board->navSaveAndPop();
  driver.settle();
  // The save needs both the switch and a picture assigned in this visit. The file from the first
  // visit does not count, so the setting falls back to off.
  EXPECT_FALSE(Preference::readBool("CustomBG"));
  EXPECT_TRUE(std::filesystem::exists(SettingsActions::backgroundPath())) << "the picture stays on disk";
  DQImagePicker::resetForTesting();
}

TEST_F(BoardTest, PickedPhotoIsCroppedToTheSquareAndCommittedAtSave) {
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  DQImagePicker::setLibrarySource([] {
    return std::vector<std::pair<std::string, DQImage>>{{"wide.png", DQImage::filled(600, 300, 0xff0000ff)}};
  });
  auto board = openBoard();
  board->getImageFromSource();
  auto picker = std::dynamic_pointer_cast<DQImagePicker>(root->presentedViewController());
  ASSERT_TRUE(picker);
  picker->pick(0);
  // The editor is presented by the picker, not by the navigation controller, so it is looked up
  // there.
  auto editor = std::dynamic_pointer_cast<DQImageEditor>(picker->presentedViewController());
  ASSERT_TRUE(editor);
  editor->finish();
  driver.settle();
  EXPECT_TRUE(board->photoAssigned());
  // Until the save, the cropped picture waits in its own pending file, and the profile photo is
  // not replaced yet. The 600 by 300 source has come out as a 240 by 240 square.
  auto pending = DQImage::imageWithContentsOfFile(SettingsActions::pendingPhotoPath());
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending.size().width, 240);
  EXPECT_EQ(pending.size().height, 240);
  board->navSaveAndPop();
  driver.settle();
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"));
  EXPECT_TRUE(Preference::readBool("ProfilePhotoUpdated"));
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(profileNotes, 0) << "a photo alone is no profile change";
  DQImagePicker::resetForTesting();
}

TEST_F(BoardTest, NewNameIsSavedToldAndPostedAndTheBoardLeaves) {
  // One online friend gives the name broadcast somebody to reach.
  addUser(301, 0, 0, 1);
  Preference::writeStringWithVal("myNickname", "Ann Lee");
  auto board = openBoard();
  board->nickname().setText("Annie Lee");
  board->navSaveAndPop();
  driver.settle();
  // The broadcast runs on its own thread, so it must be finished before the recorded names are
  // read.
  joinBroadcasts();
  EXPECT_EQ(Preference::readString("myNickname"), "Annie Lee");
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(profileNotes, 1);
  EXPECT_EQ(profileUpdates, 1);
  // The local pointer still holds the board, so the empty instance shows that leaving clears it,
  // not destruction.
  EXPECT_EQ(PersonalSettingBoard::instance(), nullptr);
}

TEST_F(BoardTest, MeTabRowsOpenTheirPagesAndOnlyTheRadioKeepsTheTabBar) {
  auto me = std::dynamic_pointer_cast<MQMyController>(makeMeTabPage());
  ASSERT_TRUE(me);
  // The Me page has to be the root of a navigation controller, since its rows push their pages
  // there. This replaces the plain root from the setup.
  root = std::make_shared<OrientationRespectfulNavigationController>(me);
  window->setRootViewController(root);
  driver.settle();
  // The order matters: the row numbers in the cases below index this list.
  EXPECT_EQ(me->dataArray(), (std::vector<std::string>{ui::localizedText("Timeline"), ui::localizedText("FileManager"),
                                                       ui::localizedText("Walkie Talkie"), ui::localizedText("BlackList"),
                                                       ui::localizedText("Setting")}));
  struct Case {
    int row;
    const char* kind;
    bool hidesTabBar;
  } cases[] = {
      {0, "XHAlbumTableViewController", true}, {1, "FileManagerBoard", true}, {2, "StudioBoard", false},
      {3, "BlackListBoard", true},             {4, "PersonalSettingBoard", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    me->tableViewDidSelectRowAtIndexPath(*me->tableView(), {0, c.row});
    driver.settle();
    auto top = root->topViewController();
    // Without this check, a row that opened nothing would go on to compare the Me page itself.
    ASSERT_NE(top, me);
    EXPECT_NE(driver.dump().find(c.kind), std::string::npos) << driver.dump();
    EXPECT_EQ(top->hidesBottomBarWhenPushed(), c.hidesTabBar);
    // Each row starts again from the Me page; otherwise the pages would pile up on the stack.
    root->popToRootViewController(false);
    driver.settle();
  }
  // The Add button opens the add-friend menu.
  ASSERT_TRUE(me->navigationItem().rightBarButtonItem());
  me->navigationItem().rightBarButtonItem()->trigger();
  driver.settle();
  EXPECT_EQ(root->topViewController()->kind(), "XDSearchViewController");
}
