// Plain base names of file names from the network, and atomic file replacement.
#include "http/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

TEST(HttpPlainFileName, KeepsOnlyAPlainBaseName) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"photo_5.jpg", "photo_5.jpg"},
      {"../../etc/passwd", "passwd"},
      {"/abs/x.amr", "x.amr"},
      {"dir\\win.txt", "win.txt"},
      {"a/b\\c", "c"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"dir/", std::nullopt},
      {"x/..", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"..hidden", "..hidden"},
      {"名字 1.png", "名字 1.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpPlainFileName(c.in), c.want) << c.in;
}

TEST(HttpWriteFileAtomically, ReplacesWholeFilesAndLeavesNoTemporaries) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "http_atomic";
  std::filesystem::remove_all(dir);
  const auto file = dir / "sub" / "photo.jpg";
  ASSERT_TRUE(httpWriteFileAtomically(file, "first"));
  ASSERT_TRUE(httpWriteFileAtomically(file, std::string("sec\0ond", 7)));
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), std::string("sec\0ond", 7));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);

  // A target that cannot be written leaves the old content and no temporary behind.
  std::filesystem::create_directories(dir / "blocked.jpg");  // a directory in the way
  EXPECT_FALSE(httpWriteFileAtomically(dir / "blocked.jpg", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked.jpg"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

}  // namespace
