// The offline list (olm_new.php's reply): records last first, what each becomes, and which
// identifiers go back for deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "service/tests/receive_test_support.h"
#include "store/users.h"

namespace {

using receive_test::ReceiveTest;

// 0x65 is 101: records carry the sender in hex, while the call hook below writes it in decimal,
// hence "call 101 Ann".
constexpr int32_t kFriend = 0x65;
constexpr int32_t kStranger = 0x66;

// "*"-escaped text as the list carries it: every byte but letters and digits as *XX.
std::string esc(const std::string& text) {
  std::string out;
  // Bytes are read as unsigned because isalnum needs a value in that range and %02X must print
  // just two digits. The star is escaped as well. "first/`1" becomes first*2F*601.
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out.push_back(char(c));
    } else {
      // The star, two digits and the terminating zero fill the four bytes exactly.
      char b[4];
      std::snprintf(b, sizeof b, "*%02X", c);
      out += b;
    }
  }
  return out;
}

// Hex without a prefix, as the sender and time fields of a record are written. 24 bytes are ample
// for the 16 digits of a 64-bit value.
std::string hx(int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// Builds offline-list replies as text, runs them through DQSmsParse and compares the identifiers
// returned for deletion, the rows stored and the calls started. record() makes one record, and
// parse() joins several into a reply. Only kFriend is added as a user; kStranger stays unknown.
class OfflineList : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // The call hooks write into rec instead of starting anything, and are filled in before
    // setHooks hands the set to the parser.
    parseHooks.startCallFromPush = [this](int32_t c, const std::string& n) {
      rec.add("call " + std::to_string(c) + " " + n);
    };
    parseHooks.startConferenceFromPush = [this](int32_t c, const std::string&) {
      rec.add("conference " + std::to_string(c));
    };
    DQSmsParse::setHooks(parseHooks);
    addUser(kFriend, "Friend");
  }
  int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch()).count();
  }
  // A record: 0, sender, time, text, then |more| fields, then the identifier.
  std::string record(int32_t sender, int64_t time, const std::string& text, int64_t id,
                     std::vector<std::string> more = {}) {
    // Sender and time are hex, the identifier is decimal. Only the text is escaped here; fields in
    // |more| go in as given, so callers escape them, as in "a*2Ejpg" for a.jpg.
    std::string r = "0<Z>" + hx(sender) + "<Z>" + hx(time) + "<Z>" + esc(text);
    for (auto& m : more) r += "<Z>" + m;
    return r + "<Z>" + std::to_string(id);
  }
  std::vector<int64_t> parse(const std::vector<std::string>& records) {
    std::string reply = "MSG=";
    // <U> separates records. A text cannot split one by accident, because esc turns < and > into
    // *3C and *3E.
    for (size_t i = 0; i < records.size(); ++i) reply += (i ? "<U>" : "") + records[i];
    auto ids = DQSmsParse::shareInstance().parseOfflineMsg(reply);
    // Without this wait a caller could read the rows while an attachment download is still
    // running.
    DQSmsParse::shareInstance().waitForDownloads();
    return ids;
  }
};

TEST_F(OfflineList, EdgeCases) {
  const int64_t t = now();
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<int64_t> deleted;
    std::vector<std::string> stored;  // contents of the friend's rows, newest last
    std::vector<std::string> calls;
    std::vector<std::string> strangerStored = {};  // contents of the stranger's rows
  };
  // Identifiers are expected in the order of handling, last record first. That is why Ann's
  // notice, second in its list, starts the call and Bob's does not. A notice 5 s old starts a
  // call, one 15 s old does not.
  const Case cases[] = {
      {"two records, last first",
       {record(kFriend, t - 20, "first/`1", 11), record(kFriend, t - 10, "second/`2", 12)},
       {12, 11},
       {"first", "second"},
       {}},
      {"fresh call notice starts one call; the second starts nothing",
       {record(kFriend, t - 10, "[<CallFrom>]//Bob", 21, {hx(t)}),
        record(kFriend, t - 5, "[<CallFrom>]//Ann", 22, {hx(t)})},
       {22, 21},
       {},
       {"call 101 Ann"}},
      {"stale call notice leaves nothing", {record(kFriend, t - 15, "[<CallFrom>]//Bob", 23, {hx(t)})}, {23}, {}, {}},
      {"stranger's text is stored, then deleted", {record(kStranger, t - 10, "hi there", 31)}, {31}, {}, {}, {"hi there"}},
      {"stranger's command is deleted, not stored", {record(kStranger, t - 10, "[<NEWPHOTO>]", 32)}, {32}, {}, {}, {}},
      {"records of fewer than 4 fields stay", {"0<Z>65<Z>1", record(kFriend, t, "ok", 41)}, {41}, {"ok"}, {}},
      {"unreadable identifier is skipped", {"0<Z>65<Z>1<Z>x<Z>notanumber"}, {}, {}, {}},
      {"a command is deleted, not stored", {record(kFriend, t, "[<ZunaNinja>] x", 51)}, {51}, {}, {}},
      {"empty text is deleted", {"0<Z>65<Z>1<Z><Z>52"}, {52}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A call recorded in an earlier case would otherwise count in this one.
      std::lock_guard lock(rec.mu);
      rec.calls.clear();
    }
    DBManager::sharedService().msgDB_deleteAll(kFriend);
    DBManager::sharedService().msgDB_deleteAll(kStranger);
    EXPECT_EQ(parse(c.records), c.deleted);
    std::vector<std::string> contents;
    for (const auto& row : rowsOf(kFriend)) contents.push_back(contentOf(row));
    // Both sides are sorted, so this compares which texts are stored and not their order. The part
    // from "/`" on is not in the content: "first/`1" reads back as "first".
    std::sort(contents.begin(), contents.end());
    auto want = c.stored;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(contents, want);
    std::vector<std::string> calls;
    for (auto& call : rec.snapshot()) {
      if (call.rfind("call ", 0) == 0 || call.rfind("conference ", 0) == 0) calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> kept;
    for (const auto& row : rowsOf(kStranger)) kept.push_back(contentOf(row));
    EXPECT_EQ(kept, c.strangerStored);
  }
}

TEST_F(OfflineList, DuplicatesAreDeletedButStoredOnce) {
  const int64_t t = now();
  EXPECT_EQ(parse({record(kFriend, t, "hello/`7", 1)}), (std::vector<int64_t>{1}));
  // Sender, time and text are the same and only the identifier is new, so the record goes back for
  // deletion without a second row.
  EXPECT_EQ(parse({record(kFriend, t, "hello/`7", 2)}), (std::vector<int64_t>{2}));
  EXPECT_EQ(rowsOf(kFriend).size(), 1u);
}

TEST_F(OfflineList, AFutureDateIsStoredAsNow) {
  const int64_t t = now();
  parse({record(kFriend, t + 3600, "later", 1)});
  auto rows = rowsOf(kFriend);
  ASSERT_EQ(rows.size(), 1u);
  // The extra second allows for the clock moving on between now() and the store.
  EXPECT_LE(dbRowInt(rows[0], "date", 0), t + 1);
}

TEST_F(OfflineList, AFailedStoreKeepsItsRecordOnTheServer) {
  const int64_t t = now();
  breakMessageStore();
  // Record 5 could not be stored, so its identifier is held back. Record 6 is a command, which
  // needs no row, and is still returned for deletion.
  EXPECT_EQ(parse({record(kFriend, t, "kept", 5), record(kFriend, t, "[<ZunaNinja>] cmd", 6)}),
            (std::vector<int64_t>{6}));
  EXPECT_TRUE(logged("indexes 6"));
}

TEST_F(OfflineList, AttachmentNamesAndServersPassTheReceiveChecks) {
  const int64_t t = now();
  // A picture without a server field fetches from the own attachment server; a path for a
  // name drops the attachment and keeps the text.
  parse({record(kFriend, t, "pic", 1, {"2", "a*2Ejpg"}), record(kFriend, t, "evil", 2, {"2", "*2E*2E*2Fx"})});
  auto rows = rowsOf(kFriend);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, MsgRecord> byText;
  // Rows are looked up by the first four characters of their text, so the order they come back in
  // does not matter.
  for (auto& r : rows) byText[contentOf(r).substr(0, 4)] = r;
  EXPECT_EQ(dbRowInt(byText["pic"], "attachment"), 21);
  EXPECT_EQ(dbRowText(byText["pic"], "attachpath").value_or(""), "a.jpg");
  // The default of -1 tells a missing column from a stored 0. The dropped name unescapes to ../x.
  EXPECT_EQ(dbRowInt(byText["evil"], "attachment", -1), 0);
}

}  // namespace
