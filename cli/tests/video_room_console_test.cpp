// The video rooms' console commands when there is nothing to start: their replies to a missing
// room, a wrong word and an application without a key window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kwvoip/media/ms_camera.h"

#include "cli/video_room_console.h"
#include "ui/application.h"

namespace {

// Calls the functions behind screenroom, roomview and cameraclip directly and compares their whole
// replies, so no console or running room is needed. The first test covers refusals only. The
// second writes real clips into a temporary folder and reads them back frame by frame to check the
// stamp in each picture.
TEST(VideoRoomConsoleTest, RepliesWithoutARoom) {
  // The "no key window" replies depend on this, since a window left by an earlier test could be
  // taken for the one to share.
  ui::Application::resetForTesting();
  // Wording is checked before the window: a third word gets the usage text although there is no
  // key window either.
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
  // The blanks around "stop" show that surrounding space is ignored.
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

// The clip's pictures carry the camera's stamps: frame numbers from 0, bit 15 for the back camera.
TEST(VideoRoomConsoleTest, CameraClipHoldsTheStampedPictures) {
  // The process number in the name keeps test runs going on at the same time out of each other's
  // clips.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zuna-clip-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A back camera stamp is 0x8000 plus the frame number, so its second picture reads 0x8001.
  struct Case {
    std::string words;
    std::vector<int> stamps;
  } const cases[] = {
      {"3", {0, 1, 2}},
      {"2 back", {0x8000, 0x8001}},
  };
  // Both cases write the same path, the longer clip first, so frames left over from it would show
  // up in the second.
  for (const auto& c : cases) {
    const std::string file = (dir / "clip.y4m").string();
    EXPECT_EQ(cli::cameraClipCommand(file + " " + c.words),
              "cameraclip: wrote " + std::to_string(c.stamps.size()) + " pictures of the " +
                  (c.words.find("back") != std::string::npos ? "back" : "front") + " camera at 640x480 to " + file);
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg\n");
    // A 4:2:0 picture is a full luma plane and two quarter-size chroma planes: 307200 + 2 * 76800
    // = 460800 bytes.
    std::vector<uint8_t> picture(640 * 480 * 3 / 2);
    std::vector<int> read;
    // Ends at the end of the file, at a wrong frame header or at a short picture; the last two
    // leave too few stamps and fail the comparison below.
    while (std::fgets(line, sizeof line, f) && std::string(line) == "FRAME\n" &&
           std::fread(picture.data(), 1, picture.size(), f) == picture.size())
      read.push_back(ms_camera_read_stamp(picture.data(), 640, 640, 480));
    std::fclose(f);
    EXPECT_EQ(read, c.stamps) << c.words;
  }
  EXPECT_EQ(cli::cameraClipCommand(""), "cameraclip: cameraclip <file.y4m> [frames] [back]");
  // "front" is refused as a word, although leaving out "back" already means the front camera.
  EXPECT_EQ(cli::cameraClipCommand((dir / "clip.y4m").string() + " front"), "cameraclip: cameraclip <file.y4m> [frames] [back]");
  // The folder "none" was never created, so the file can't be opened.
  EXPECT_EQ(cli::cameraClipCommand((dir / "none" / "clip.y4m").string() + " 2"),
            "cameraclip: could not write " + (dir / "none" / "clip.y4m").string());
  std::filesystem::remove_all(dir);
}

}  // namespace
