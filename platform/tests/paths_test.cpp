// Where the sandbox's files are looked up.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RootCase {
  const char* root;
  const char* name;
  const char* expected;
};

// The roots cover a trailing slash, which must not be doubled, the bare file system root, and a
// relative path, which stays relative.
TEST(Paths, AnInboxFileIsLookedUpInTheSandboxsLibraryInboxWithoutMakingIt) {
  const std::vector<RootCase> cases = {
      {"/tmp/zuna-paths-a", "photo_1001.jpg", "/tmp/zuna-paths-a/Library/inbox/photo_1001.jpg"},
      {"/tmp/zuna-paths-a/", "photo_7.jpg", "/tmp/zuna-paths-a/Library/inbox/photo_7.jpg"},
      {"/", "photo_2.jpg", "/Library/inbox/photo_2.jpg"},
      {"relative/home", "photo_3b.jpg", "relative/home/Library/inbox/photo_3b.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    platform::Paths::setRootForTesting(c.root);
    EXPECT_EQ(platform::Paths::inboxFileLocation(c.name), c.expected);
    EXPECT_EQ(platform::Paths::inboxFileLocation(c.name), (platform::Paths::inboxLocation() / c.name).string());
    // Working out the location must not create the folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(platform::Paths::inboxLocation()));
  }
  // The root is shared by the whole process, so the last case's value must not reach later tests.
  platform::Paths::setRootForTesting({});
}

}  // namespace
