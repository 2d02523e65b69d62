// Whole-file replacement: the durable writer and the caches' writer leave the new content whole,
// with the mode asked, and no temporary file; a folder that is missing fails with a reason.
#include "platform/prefs_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/tests/prefs_test_support.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

using prefs_test::readBytes;
using prefs_test::writeBytes;

using Writer = std::function<bool(const fs::path&, std::string_view, mode_t, std::string*)>;

struct Way {
  const char* name;
  Writer write;
};

const Way kWays[] = {
    {"durable", [](const fs::path& p, std::string_view b, mode_t m,
                   std::string* e) { return prefs_files::writeAtomically(p, b, m, e); }},
    {"cache", [](const fs::path& p, std::string_view b, mode_t m,
                 std::string* e) { return prefs_files::replaceCacheFile(p, b, m, e); }},
};

TEST(PrefsFiles, EachWayReplacesTheWholeFileWithTheModeAskedAndNoTemporaryLeft) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    prefs_test::ScratchDir scratch("replace");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path file = scratch.path() / "preview.png";
    writeBytes(file, std::string(5000, 'o'));  // longer than the new content: nothing of it stays
    // A temporary left by an interrupted earlier write, with another mode.
    writeBytes(fs::path(file.string() + ".tmp"), "stale");
    ::chmod((file.string() + ".tmp").c_str(), 0600);
    std::string error;
    ASSERT_TRUE(way.write(file, std::string("new\0bytes", 9), 0644, &error)) << error;
    EXPECT_EQ(readBytes(file), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

TEST(PrefsFiles, EachWayFailsWithAReasonWhenTheFolderIsMissing) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    prefs_test::ScratchDir scratch("missing");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path file = scratch.path() / "no-such-folder" / "preview.png";
    std::string error;
    EXPECT_FALSE(way.write(file, "bytes", 0644, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
}  // namespace platform
