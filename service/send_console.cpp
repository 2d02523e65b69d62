/*
 * Carries out two text commands: one sends a message, the other prints a conversation. Both cut
 * the first word off their arguments with firstWord and turn it into a conversation index with
 * conversationOf before they use the message service or the store. Problems come back as readable
 * text; for send, an empty answer means that rows were created for the message.
 */
#include "service/send_console.h"

#include <cstdlib>
#include <sstream>

#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/users.h"

namespace sendconsole {

namespace {
// Only the first run of blanks separates: "7  hello  there" gives "7" and "hello  there". A blank
// input gives two empty strings.
std::pair<std::string, std::string> firstWord(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_first_of(" \t", b);
  if (e == std::string::npos) return {s.substr(b), {}};
  const size_t r = s.find_first_not_of(" \t", e);
  return {s.substr(b, e - b), r == std::string::npos ? "" : s.substr(r)};
}
}  // namespace

std::optional<int32_t> conversationOf(const std::string& who) {
  if (who.empty()) return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(who.c_str(), &end, 10);
  // A word that is wholly a number is an index and is not looked up as a nickname; "12ab" stops at
  // 'a' and goes on to the lookup. An overflowing number is clamped by strtol and so fails the
  // range test.
  if (*end == '\0') {
    if (n > 0 && n < 200000000) return static_cast<int32_t>(n);
    return std::nullopt;
  }
  std::optional<int32_t> found;
  DQLock::lockUsers().lock();
  for (const auto& u : AllUsers::getList()) {
    if (u && (u->nickname() == who || u->address() == who)) {
      found = u->idx();
      // Leaves the loop instead of returning, so that the unlock below is reached. The first match
      // wins.
      break;
    }
  }
  DQLock::lockUsers().unlock();
  return found;
}

std::string send(const std::string& args) {
  auto [who, text] = firstWord(args);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (who.empty() || text.empty()) return "send: send <user> <text>";
  auto idx = conversationOf(who);
  if (!idx) return "send: no user \"" + who + "\"";
  if (!DQService::exists()) return "send: not logged in";
  auto rows = DQService::sharedService().sendTextMessage(*idx, text);
  if (rows.empty()) return "send: this text cannot be sent (it holds <Z>, <U> or /`)";
  return {};
}

std::string messages(const std::string& args) {
  auto [who, rest] = firstWord(args);
  auto idx = conversationOf(who);
  if (!idx) return "messages: no user \"" + who + "\"";
  DbRows rows = DBManager::sharedService().msgDB_fetchAllWithLimit(*idx, 0);
  // The store gives the newest first; a conversation reads oldest first.
  std::ostringstream out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const auto& r = *it;
    const bool mine = dbRowInt(r, "type") == 2;
    const auto status = dbRowInt(r, "status");
    const auto kind = dbRowInt(r, "attachment");
    out << (mine ? "me> " : "them> ") << dbRowText(r, "content").value_or("");
    // Tested before the plain "greater than 0" case, which would otherwise catch these values too:
    // 21 is reported as not downloaded, 1 as attachment 1.
    if (kind >= 20)
      out << " [attachment not downloaded]";
    else if (kind > 0)
      out << " [attachment " << kind << "]";
    if (mine) out << (status == 0 ? " (pending)" : status == 1 ? " (delivered)" : " (failed)");
    out << "\n";
  }
  std::string s = out.str();
  if (s.empty()) return "messages: none";
  // Drops the last line end. It must follow the empty test, since pop_back on an empty string is
  // undefined.
  s.pop_back();
  return s;
}

}  // namespace sendconsole
