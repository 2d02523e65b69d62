// The file viewer's Send on the multi-party user picker, as the program installs it: the friend
// list alone, three friends at most, one file message per picked friend, on the phone and on the
// tablet.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "messaging/dq_file_viewer.h"
#include "messaging/tests/file_viewer_test_support.h"
#include "paidcalls/file_viewer_picker.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "store/db_manager.h"
#include "utils/dq_telephony.h"

namespace {

class FileViewerPicker : public file_viewer::FileViewerTest {
 protected:
  void SetUp() override {
    FileViewerTest::SetUp();
    installFileViewerPicker();
  }
  void TearDown() override {
    FileViewerTest::TearDown();
    DQTelephony::setIsPhone(true);
  }
  // The viewer on a file in Documents, on a phone or a tablet (the window takes the screen's size).
  void openViewer(const std::string& file, bool tablet) {
    platform::Device::setState(tablet ? platform::Device::tablet() : platform::Device::phone());
    DQTelephony::setIsPhone(!tablet);
    const auto screen = platform::Device::bounds();
    window->setFrame(ui::Rect(0, 0, screen.width, screen.height));
    open(doc(file, "%PDF-1.4 not really"));
  }
  // The picker shown after the bar's Send.
  MQUserPickUpBoard* pickerShown() {
    if (auto presented = std::dynamic_pointer_cast<ui::NavigationController>(nav->presentedViewController()))
      return dynamic_cast<MQUserPickUpBoard*>(presented->topViewController().get());
    for (const auto& child : viewer->childViewControllers())
      if (auto* p = dynamic_cast<MQUserPickUpBoard*>(child.get())) return p;
    return nullptr;
  }
  std::vector<std::string> listed(MQUserPickUpBoard& picker) {
    std::vector<std::string> names;
    for (const auto& section : picker.friendsVC()->friendsArray())
      for (const auto& u : section) names.push_back(u->nickname());
    std::sort(names.begin(), names.end());
    return names;
  }
  void addListed(int32_t idx, const std::string& nickname, int type, int32_t groupId) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname(nickname);
    u->setType(type);
    u->setGroupId(groupId);
    DQLock::withUsers([&] {
      AllUsers::getList().push_back(u);
      return 0;
    });
  }

};

TEST_F(FileViewerPicker, OffersTheFriendsAloneAndSendsTheFileToEachPickedOne) {
  addUser(2001, "ann");
  addUser(2002, "bob");
  addUser(2003, "cy");
  addUser(2004, "dee");
  addListed(49, "below fifty", 0, 0);
  addListed(2005, "maybe", 1, 0);
  addListed(7, "club", 0, 7);
  addListed(2006, "club member", 0, 2006);
  struct Case {
    bool tablet;
    std::vector<int32_t> ticks;  // in order; a fourth is refused
    std::vector<int32_t> sent;
  } cases[] = {
      {false, {}, {}},
      {false, {2001, 2002, 2003, 2004}, {2001, 2002, 2003}},
      {true, {2004, 2002}, {2004, 2002}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tablet ? "tablet" : "phone");
    openViewer("report.pdf", c.tablet);
    ASSERT_TRUE(driver.tap("fileViewer.send"));
    settle();
    MQUserPickUpBoard* picker = pickerShown();
    ASSERT_TRUE(picker);
    // The friend list alone under its title strip, no possible friends, groups or accounts
    // below 50, and three picks at most.
    EXPECT_FALSE(picker->segment());
    EXPECT_TRUE(driver.find("pickTitle"));
    EXPECT_EQ(picker->limit(), 3);
    EXPECT_EQ(listed(*picker), (std::vector<std::string>{"ann", "bob", "cy", "dee"}));
    int refused = 0;
    for (int32_t idx : c.ticks) {
      picker->friendsVC()->toggleUser(idx);
      settle();
      if (driver.visibleAlert()) {
        ++refused;
        ASSERT_TRUE(driver.chooseAlertAction("OK"));
      }
    }
    EXPECT_EQ(refused, c.ticks.size() > 3 ? 1 : 0);
    ASSERT_TRUE(driver.tap("pickGo"));
    settle();
    EXPECT_FALSE(pickerShown());
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(nav->topViewController(), viewer);
    expectFileMessages({2001, 2002, 2003, 2004}, c.sent, "report.pdf");
    // Each case sends afresh.
    for (int32_t idx : c.sent) DBManager::sharedService().msgDB_deleteAll(idx);
    nav->popViewController(false);
    settle();
  }
}

TEST_F(FileViewerPicker, APickerOutlivingItsViewerSendsNothing) {
  addUser(2001, "ann");
  openViewer("report.pdf", false);
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settle();
  MQUserPickUpBoard* picker = pickerShown();
  ASSERT_TRUE(picker);
  picker->friendsVC()->toggleUser(2001);
  // The viewer goes while its picker is still up; Go then has nobody to hand the picks to.
  nav->popViewController(false);
  viewer.reset();
  settle();
  ASSERT_TRUE(driver.tap("pickGo"));
  settle();
  EXPECT_TRUE(rowsOf(2001).empty());
}

}  // namespace
