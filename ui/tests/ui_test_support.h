// Shared fixture of the view model's tests: a fresh application, a main window and a log of
// controller callbacks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui_test {

// Appends "<name>.<callback>" for each callback it gets.
class LoggingController : public ui::ViewController {
 public:
  // The title is the name too, so a dump shows which page is up. The log is kept by reference and
  // must outlive the controller; controllers from `make` write to the fixture's own `log`.
  LoggingController(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {
    setTitle(name_);
  }
  void viewDidLoad() override { log_.push_back(name_ + ".didLoad"); }
  void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    // The fixture lets go of its window first, then runs what is still queued. That work runs
    // while the members of the derived fixture exist, so callbacks that captured them stay valid,
    // and it is not left over for the next test.
    window.reset();
    platform::RunLoop::main().runPending();
  }
  std::shared_ptr<LoggingController> make(const std::string& name) {
    return std::make_shared<LoggingController>(name, log);
  }
  // Hands over the entries and leaves the log empty, so a second call returns just the callbacks
  // that came in between.
  std::vector<std::string> takeLog() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};

}  // namespace ui_test
