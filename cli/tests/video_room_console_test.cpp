// The video rooms' console commands when there is nothing to start: their replies to a missing
// room, a wrong word and an application without a key window.
#include <gtest/gtest.h>

#include <string>

#include "cli/video_room_console.h"
#include "ui/application.h"

namespace {

TEST(VideoRoomConsoleTest, RepliesWithoutARoom) {
  ui::Application::resetForTesting();
  struct Case {
    std::string line;
    std::string reply;
  } const cases[] = {
      {"", "screenroom: not sharing"},
      {"stop", "screenroom: not sharing"},
      {"1001 abc extra", "screenroom: screenroom <room> [ignore-id] | screenroom stop"},
      {"1001", "screenroom: no key window to share"},
      {"1001 someMemberId", "screenroom: no key window to share"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::screenRoomCommand(c.line), c.reply) << c.line;
  struct ViewCase {
    std::string line;
    std::string reply;
  } const viewCases[] = {
      {"", "roomview: in no room"},
      {"  stop ", "roomview: in no room"},
      {"1001 front", "roomview: roomview <room> [back] | roomview stop"},
      {"1001 back extra", "roomview: roomview <room> [back] | roomview stop"},
  };
  for (const auto& c : viewCases) EXPECT_EQ(cli::roomViewCommand(c.line), c.reply) << c.line;
}

}  // namespace
