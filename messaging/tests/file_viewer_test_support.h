// The file viewer's test ground: the receive path's sandbox and store, a phone window with a
// navigation stack, and the viewer opened on a file in it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "messaging/dq_file_viewer.h"
#include "photos/tests/file_samples.h"
#include "messaging/tests/phone_stack.h"
#include "platform/device.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace file_viewer {

class FileViewerTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    messaging_test::showPhoneStack(window, home, nav);
    settle();
  }
  void TearDown() override {
    DQFileViewer::setPickerMaker(nullptr);
    platform::TrackedThreads::joinAll();
    platform::RunLoop::main().runPending();
    viewer.reset();
    nav.reset();
    home.reset();
    window.reset();
    platform::Device::setState(platform::Device::phone());
    ReceiveTest::TearDown();
  }
  void settle() {
    platform::TrackedThreads::joinAll();
    platform::RunLoop::main().runPending();
    driver.settle();
  }
  // The viewer on |path|, pushed over the home page.
  std::shared_ptr<DQFileViewer> open(const std::filesystem::path& path, bool editPhoto = false) {
    viewer = DQFileViewer::initViewWithOptions(false);
    viewer->setFilePath(path.string());
    viewer->setEditPhoto(editPhoto);
    nav->pushViewController(viewer, false);
    settle();
    return viewer;
  }
  // A file of |bytes| in Documents.
  std::filesystem::path doc(const std::string& name, const std::string& bytes) {
    return file_samples::write(platform::Paths::documents() / name, bytes);
  }

  // Each of |among| has one stored file message of |name| when it is in |sent|, else none.
  void expectFileMessages(const std::vector<int32_t>& among, const std::vector<int32_t>& sent, const std::string& name) {
    for (int32_t idx : among) {
      const bool wanted = std::find(sent.begin(), sent.end(), idx) != sent.end();
      const auto rows = rowsOf(idx);
      ASSERT_EQ(rows.size(), wanted ? 1u : 0u) << idx;
      if (wanted) {
        EXPECT_EQ(dbRowInt(rows[0], "attachment"), 8) << idx;
        EXPECT_EQ(dbRowText(rows[0], "attachpath"), name) << idx;
      }
    }
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> home;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<DQFileViewer> viewer;
  ui::Driver driver;
};

}  // namespace file_viewer
