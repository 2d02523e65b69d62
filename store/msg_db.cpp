/*
 * Stores, updates, queries and deletes messages through RecordStore, and removes attachment files
 * along with their messages. Every MsgDB operation returns early when its file is not the open
 * one. Writers then call msgStoreWillWrite before touching a row, so a reader that remembers the
 * write count can tell whether its rows may be outdated. A new writer has to keep that order.
 * Deletions send attachment names through msgAttachmentFile, which confines them to the documents
 * folder.
 */
#include "store/msg_db.h"

#include "store/queue.h"
#include "store/record.h"
#include "store/records.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

#include <atomic>
#include <cassert>
#include <system_error>

namespace {
constexpr const char* kTag = "MsgDB";

DbDate now() { return platform::Clock::current().now(); }

std::atomic<uint64_t> g_writes{0};

void removeAttachment(const std::optional<std::string>& attachPath, int64_t attachment, int64_t type) {
  if (!attachPath || !msgAttachmentIsRemovedWithMessage(attachment, type)) return;
  auto file = msgAttachmentFile(*attachPath);
  if (!file) {
    ZLOGW(kTag) << "attachment name is not a plain file name; no file removed";
    return;
  }
  std::error_code ec;
  // symlink_status does not follow links, so a link is judged and removed as itself and its target
  // is left alone.
  auto st = std::filesystem::symlink_status(*file, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return;  // missing: no error
  // std::filesystem::remove would also delete an empty folder, so folders are turned away first.
  if (st.type() == std::filesystem::file_type::directory) {
    ZLOGW(kTag) << "attachment name points at a folder; nothing removed";
    return;
  }
  std::filesystem::remove(*file, ec);
  if (ec) ZLOGW(kTag) << "attachment file not removed: " << ec.message();
}
}  // namespace

// The acquire load pairs with the increment in msgStoreWillWrite, which makes the count usable
// from any thread.
uint64_t msgStoreWriteCount() { return g_writes.load(std::memory_order_acquire); }

void msgStoreWillWrite() {
  assert(dbOnStoreQueue());
  g_writes.fetch_add(1, std::memory_order_acq_rel);
}

bool msgAttachmentIsRemovedWithMessage(int64_t attachment, int64_t type) {
  // A picture (2) with type 1, a received one, keeps its file; with type 2 the file goes.
  return attachment == 1 || attachment == 4 || (attachment == 2 && type == 2);
}

std::optional<std::filesystem::path> msgAttachmentFile(std::string_view name) {
  // A recorded video's name may start with one "/": the same file in Documents.
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // "/clip.mov" has become "clip.mov" by now, while "//clip.mov" still holds a slash and is
  // refused. That matters because joining an absolute name to a path replaces the folder
  // altogether. The ".." test matches anywhere, so "a..b.jpg" is refused too.
  if (name.empty() || name == "." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return platform::Paths::documents() / std::string(name);
}

int64_t MsgDB::insertDQMsg(const DQMsg& m) {
  if (!isOpen()) return 0;
  msgStoreWillWrite();
  // r2 stays NULL because it holds the sender's row id on received messages; a message sent from
  // here must not match fetchQueryRowid. Absent dates become the current time.
  return RecordStore::insert(records::msgRecord(),
                             {{"idx", m.idx},
                              {"type", m.type},
                              {"attachment", m.attachment},
                              {"status", m.status},
                              {"read", m.read},
                              {"attachpath", dbText(m.attachPath)},
                              {"content", dbText(m.content)},
                              {"remote", dbText(m.remote)},
                              {"memberid", m.member_idx},
                              {"url", dbText(m.url)},
                              {"date", dbDateValue(m.date.value_or(now()))},
                              {"r1", dbDateValue(m.localDate.value_or(now()))},
                              {"r2", nullptr},
                              {"r3", m.groupid},
                              {"pending", m.pending}});
}

bool MsgDB::updateMsg(const DQMsg& m) {
  if (!isOpen()) return false;
  msgStoreWillWrite();
  // All five columns are overwritten from m, so m must carry the current value of each, not just
  // the changed one.
  return RecordStore::update(records::msgRecord(),
                             {{"status", m.status},
                              {"read", m.read},
                              {"content", dbText(m.content)},
                              {"remote", dbText(m.remote)},
                              {"url", dbText(m.url)}},
                             {{"_id", m._id}});
}

bool MsgDB::updateAttachStatus(const DQMsg& m) {
  if (!isOpen()) return false;
  msgStoreWillWrite();
  // Matches by conversation and path, not by _id, so every row of the conversation that names this
  // file changes together.
  return RecordStore::update(records::msgRecord(), {{"attachment", m.attachment}},
                             {{"idx", m.idx}, {"attachpath", dbText(m.attachPath)}});
}

bool MsgDB::updateStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date) {
  if (!isOpen()) return false;
  msgStoreWillWrite();
  return RecordStore::update(records::msgRecord(), {{"status", status}, {"date", dbDateValue(date)}},
                             {{"_id", rowid}});
}

bool MsgDB::updateSentStatusWithValAndDate(int32_t rowid, int32_t status, DbDate date) {
  if (!isOpen()) return false;
  // Counting first tells a missing or received row from a real update: row 12 with type 1 counts
  // 0, and the call returns false without raising the write count.
  if (RecordStore::count(records::msgRecord(), {{"_id", rowid}, {"type", 2}}) != 1) return false;
  msgStoreWillWrite();
  return RecordStore::update(records::msgRecord(), {{"status", status}, {"date", dbDateValue(date)}},
                             {{"_id", rowid}, {"type", 2}});
}

void MsgDB::increaseMsgPendingFlag(int32_t rowid) {
  if (!isOpen()) return;
  msgStoreWillWrite();
  // The new value is computed here from the row just read, which holds only because the store
  // queue lets no other writer in between. A NULL counts as 0, so the first increase gives 1.
  auto rows = RecordStore::getRecords<MsgRecord>(records::msgRecord(), RecordQuery::where({{"_id", rowid}}));
  if (rows.empty()) return;
  RecordStore::update(records::msgRecord(), {{"pending", rows.front().pending.value_or(0) + 1}},
                      {{"_id", rowid}});
}

void MsgDB::setAllMsgRead(int32_t idx) {
  if (!isOpen()) return;
  msgStoreWillWrite();
  // Only the rows not read yet are written: a long conversation read again costs a scan, not a
  // rewrite of every row.
  const auto& cls = records::msgRecord();
  // IS NOT also matches rows whose read is NULL; with <> the comparison would yield NULL and skip
  // them.
  RecordStore::run(cls, "UPDATE " + cls.tableName() + " SET read = 1 WHERE idx = ? AND read IS NOT 1", {idx});
}

std::vector<MsgRecord> MsgDB::fetchAllWithLimit(int32_t idx, int32_t n) {
  if (!isOpen()) return {};
  // Descending order makes the limit keep the newest rows: with _ids 1 to 5 and n = 2 the result
  // is 5, 4.
  return RecordStore::getRecords<MsgRecord>(records::msgRecord(),
                          RecordQuery::where({{"idx", idx}}).orderedBy("_id", false).limitedTo(n));
}

std::vector<MsgRecord> MsgDB::fetchQueryRowid(int32_t idx, int32_t senderRowId) {
  if (!isOpen()) return {};
  return RecordStore::getRecords<MsgRecord>(records::msgRecord(),
                                            RecordQuery::where({{"idx", idx}, {"r2", senderRowId}}));
}

int64_t MsgDB::fetchCount(int32_t idx) {
  if (!isOpen()) return 0;
  return RecordStore::count(records::msgRecord(), {{"idx", idx}});
}

std::vector<MsgRecord> MsgDB::fetchRecentOne(int32_t idx) {
  if (!isOpen()) return {};
  // The newest is chosen by date, with _id deciding between equal dates; fetchRecents picks by _id
  // alone.
  return RecordStore::getRecords<MsgRecord>(records::msgRecord(),
                                            RecordQuery::where({{"idx", idx}, {"type", 1}})
                                                .orderedBy("date", false)
                                                .orderedBy("_id", false)
                                                .limitedTo(1));
}

std::vector<MsgRecord> MsgDB::fetchRecents() {
  if (!isOpen()) return {};
  // The latest stored row (highest _id) of each conversation, chosen explicitly rather than by
  // whichever row a bare GROUP BY happens to keep; dates ordered by their numeric value.
  std::vector<MsgRecord> rows;
  // With rows 3 and 8 in one conversation and 5 in another, the subquery picks 8 and 5. The cast
  // matters for dates held as text, where "10" would sort before "9".
  if (!RecordStore::runRecords(records::msgRecord(),
                        "SELECT * FROM table_msgrecord WHERE _id IN "
                        "(SELECT MAX(_id) FROM table_msgrecord GROUP BY idx) "
                        "ORDER BY CAST(date AS REAL) DESC, _id DESC",
                        {}, rows)) {
    return {};
  }
  return rows;
}

std::vector<MsgRecord> MsgDB::getPendingMsg() {
  if (!isOpen()) return {};
  // Lowest _id first, so unsent messages come back in the order they were stored.
  return RecordStore::getRecords<MsgRecord>(records::msgRecord(),
                          RecordQuery::where({{"status", 0}, {"type", 2}}).orderedBy("_id", true));
}

void MsgDB::deleteDQMsg(const DQMsg& m) {
  if (!isOpen()) return;
  msgStoreWillWrite();
  // The file is chosen from the fields of m, not from the stored row, so m needs its path,
  // attachment and type filled in. The row is deleted even when the file could not be.
  removeAttachment(m.attachPath, m.attachment, m.type);
  RecordStore::remove(records::msgRecord(), {{"_id", m._id}});
}

void MsgDB::deleteAll(int32_t idx) {
  if (!isOpen()) return;
  msgStoreWillWrite();
  // The rows are read before they are deleted because they hold the only names of the files to
  // remove. A NULL attachment counts as 0, which the removal rule does not match, so that file
  // stays.
  for (const auto& row :
       RecordStore::getRecords<MsgRecord>(records::msgRecord(), RecordQuery::where({{"idx", idx}}))) {
    if (!row.attachpath) continue;
    removeAttachment(row.attachpath, row.attachment.value_or(0), row.type.value_or(0));
  }
  RecordStore::remove(records::msgRecord(), {{"idx", idx}});
}
