// The settings store: kinds and their readings, atomic saves, damaged files, threads.
#include "platform/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/tests/prefs_test_support.h"

namespace platform {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using prefs_test::readBytes;
using prefs_test::writeBytes;

// Each test gets its own scratch folder, so stores never meet between tests. If the folder could
// not be made, its path is empty and the store path would become relative to the working
// directory; the assertion in SetUp stops the test body from running in that case.
class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
  prefs_test::ScratchDir scratch{"defaults"};
  // Must stay declared after scratch, because its initialiser reads scratch.path(). Nothing here
  // creates the Preferences folder, so the first save has to make it.
  fs::path file = scratch.path() / "Preferences" / "zuna.defaults.json";
};

TEST_F(DefaultsTest, EveryKindSurvivesSaveAndReload) {
  // The last six digits, 123456, are a fraction of a second down to the microsecond, so a date
  // rounded to seconds or milliseconds on saving would fail the comparison after the reload.
  auto when = WallTime(std::chrono::microseconds(1'781'234'567'123'456));
  // The num value is text that looks like a number. Comparing the whole array after the reload
  // shows that nested values keep their JSON type.
  json guard = json::array({json{{"state", "open"}, {"num", "1234"}}});
  {
    // The scope destroys the first store before the file is examined, so the second one can only
    // get its values from disk.
    Defaults d(file);
    EXPECT_TRUE(d.load().ok);  // no file yet: empty, not an error
    d.setString("myNickname", "Zoë 你好");
    d.setInteger("myIDX", 4999999);
    d.setInteger("serverOffset", -7);
    d.setBool("Registered", true);
    d.setFloat("Credit", 12.1f);
    d.setDate("KeepLocationUpdating", when);
    d.setArray("PendingFriendArray", json::array({5, 9}));
    d.setArray("Guard", guard);
    d.setString("empty", "");
    ASSERT_TRUE(d.synchronize());
    EXPECT_FALSE(d.hasUnsavedChanges());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Defaults d(file);
  ASSERT_TRUE(d.load().ok);
  EXPECT_EQ(d.string("myNickname"), "Zoë 你好");
  EXPECT_EQ(d.integer("myIDX"), 4999999);
  EXPECT_EQ(d.integer("serverOffset"), -7);
  EXPECT_EQ(d.boolean("Registered"), true);
  EXPECT_EQ(d.floating("Credit"), 12.1f);  // exactly the same 32-bit float
  EXPECT_EQ(d.date("KeepLocationUpdating"), when);
  EXPECT_EQ(d.array("PendingFriendArray"), json::array({5, 9}));
  EXPECT_EQ(d.array("Guard"), guard);
  // A saved empty string stays a value, distinct from the key below that was never set and yields
  // nothing.
  EXPECT_EQ(d.string("empty"), "");
  EXPECT_FALSE(d.object("missing"));
  // The float is saved as its shortest decimal, not as a long double expansion.
  EXPECT_NE(readBytes(file).find("12.1"), std::string::npos);
  // 12.1f widened to a double is about 12.100000381, so finding those digits would mean the float
  // had been written at double precision.
  EXPECT_EQ(readBytes(file).find("12.100000381"), std::string::npos);
}

TEST(DefaultsReadings, EachStoredKindReadsAsEveryOtherKind) {
  struct Case {
    json stored;
    int64_t asInt;
    float asFloat;
    bool asBool;
    std::optional<std::string> asString;
  };
  // Text is read by its leading number after skipped spaces: "  -17 apples" gives -17, while "abc"
  // gives 0. Fractions are cut towards zero, so -2.9 gives -2, and twenty nines stop at INT64_MAX
  // instead of wrapping. "YES" and "true" are true although their number is 0. Arrays and dates
  // read as 0 and false, and have no text at all.
  const Case cases[] = {
      {json("42"), 42, 42.0f, true, "42"},
      {json("  -17 apples"), -17, -17.0f, true, "  -17 apples"},
      {json("+8"), 8, 8.0f, true, "+8"},
      {json("3.75"), 3, 3.75f, true, "3.75"},
      {json("abc"), 0, 0.0f, false, "abc"},
      {json(""), 0, 0.0f, false, ""},
      {json("YES"), 0, 0.0f, true, "YES"},
      {json("true"), 0, 0.0f, true, "true"},
      {json("no"), 0, 0.0f, false, "no"},
      {json("007"), 7, 7.0f, true, "007"},
      {json("000"), 0, 0.0f, false, "000"},
      {json("99999999999999999999"), INT64_MAX, 1e20f, true, "99999999999999999999"},
      {json(0), 0, 0.0f, false, "0"},
      {json(255), 255, 255.0f, true, "255"},
      {json(2.9), 2, 2.9f, true, "2.9"},
      {json(-2.9), -2, -2.9f, true, "-2.9"},
      {json(true), 1, 1.0f, true, "1"},
      {json(false), 0, 0.0f, false, "0"},
      {json::array({1}), 0, 0.0f, false, std::nullopt},
      {Defaults::dateToJson(WallTime{}), 0, 0.0f, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(Defaults::toInteger(c.stored), c.asInt);
    // Compares within a few units in the last place, since values such as 2.9 are held as doubles
    // and narrowed on reading.
    EXPECT_FLOAT_EQ(Defaults::toFloat(c.stored), c.asFloat);
    EXPECT_EQ(Defaults::toBool(c.stored), c.asBool);
    EXPECT_EQ(Defaults::toString(c.stored), c.asString);
  }
  // Text that looks like a date is not converted, and an object with the $date key but text as its
  // value gives no date either.
  EXPECT_FALSE(Defaults::toDate(json("2026-01-01")));
  EXPECT_FALSE(Defaults::toDate(json{{"$date", "x"}}));
}

TEST_F(DefaultsTest, SaveInterruptedBeforeRenameLeavesThePreviousFile) {
  Defaults d(file);
  d.load();
  d.setString("myNickname", "before");
  ASSERT_TRUE(d.synchronize());
  const std::string before = readBytes(file);

  // Changed before the fork, so both processes hold the same unsaved values: the child tries to
  // save them, and the parent still has them for its own save at the end.
  d.setString("myNickname", "after");
  d.setInteger("myIDX", 77);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, which skips destructors, so it cannot delete the scratch
  // folder the parent still needs. Status 0 comes only from the hook; status 1 means synchronize()
  // returned without the hook ending the process.
  if (child == 0) {
    // The process dies after the new content is on disk but before it replaces the store.
    d.setBeforeRenameHookForTesting([] { ::_exit(0); });
    (void)d.synchronize();
    ::_exit(1);
  }
  int status = 0;
  // Waiting first ensures the child has finished with the files before the parent reads them.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the save did not reach the rename";

  EXPECT_EQ(readBytes(file), before);
  Defaults reloaded(file);
  ASSERT_TRUE(reloaded.load().ok);
  EXPECT_EQ(reloaded.string("myNickname"), "before");
  EXPECT_FALSE(reloaded.object("myIDX"));

  // The leftover temporary file does not stop the next save.
  ASSERT_TRUE(d.synchronize());
  Defaults after(file);
  after.load();
  EXPECT_EQ(after.string("myNickname"), "after");
  EXPECT_EQ(after.integer("myIDX"), 77);
}

TEST_F(DefaultsTest, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // "torn" ends inside a string, while "not an object" is valid JSON with the wrong top level.
  // "binary" passes its length, 10, because it starts with a zero byte that would otherwise end
  // the string at once.
  const Case cases[] = {
      {"torn", R"({"myIDX": 12, "myNickname": "ha)"},
      {"empty", ""},
      {"not an object", "[1, 2, 3]"},
      {"binary", std::string("\x00\xff\x13garbage", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the fresh store and the set-aside file of the previous case. The folder is then made
    // again because writeBytes does not create folders.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    writeBytes(file, c.bytes);

    Defaults d(file);
    Defaults::LoadReport report = d.load();
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.error.find(file.string()), std::string::npos) << report.error;
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    ASSERT_FALSE(report.setAside.empty());
    EXPECT_EQ(readBytes(report.setAside), c.bytes);  // kept for inspection, untouched
    EXPECT_FALSE(fs::exists(file));

    // The store works on: a new save makes a fresh file beside the set-aside one.
    d.setInteger("myIDX", 5);
    ASSERT_TRUE(d.synchronize());
    Defaults again(file);
    EXPECT_TRUE(again.load().ok);
    EXPECT_EQ(again.integer("myIDX"), 5);
    EXPECT_TRUE(fs::exists(report.setAside));
  }
}

TEST_F(DefaultsTest, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
  Defaults d(file);
  d.load();
  // The bytes ff and fe never occur in valid UTF-8, and the JSON library's default dump() throws
  // on them. The integer saved beside them shows that one bad string does not cost the other
  // settings.
  d.setString("myMood", std::string("ok\xff\xfe"));
  d.setInteger("myIDX", 3);
  ASSERT_TRUE(d.synchronize());
  Defaults again(file);
  ASSERT_TRUE(again.load().ok);
  EXPECT_EQ(again.integer("myIDX"), 3);
  // Only the valid start is compared, which leaves open how many replacement characters follow it.
  EXPECT_EQ(again.string("myMood")->substr(0, 2), "ok");
}

TEST_F(DefaultsTest, WritesFromManyThreadsAllReachTheFile) {
  for (bool autosave : {false, true}) {
    SCOPED_TRACE(autosave ? "autosave" : "explicit save");
    // Without this the second round would start with all 1600 keys of the first, and lost writes
    // would go unnoticed.
    fs::remove_all(file.parent_path());
    {
      Defaults d(file);
      d.load();
      d.setAutosave(autosave);
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop goes on changing it; the store can be taken
        // by reference because the threads are joined before it is destroyed.
        threads.emplace_back([&d, t] {
          for (int i = 0; i < 200; ++i) {
            d.setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
            // Saves at i = 0, 50, 100 and 150 in each thread, so saves overlap with writes from
            // the others. The results are ignored here; the final save or flush after the joins is
            // what must leave nothing unsaved.
            if (i % 50 == 0) (void)d.synchronize();
            (void)d.integer("k0_0");
          }
        });
      }
      for (auto& th : threads) th.join();
      if (autosave) {
        d.flushAutosave();
      } else {
        ASSERT_TRUE(d.synchronize());
      }
      EXPECT_FALSE(d.hasUnsavedChanges());
    }
    Defaults reloaded(file);
    ASSERT_TRUE(reloaded.load().ok);
    // Every thread writes its own keys, k0_0 to k7_199, so a single lost write makes the count
    // fall below 1600.
    EXPECT_EQ(reloaded.dictionaryRepresentation().size(), 8u * 200u);
    EXPECT_EQ(reloaded.integer("k7_199"), 199);
  }
}

}  // namespace
}  // namespace platform
