/*
 * Sends texts and files to a user and prints a stored conversation. The commands split off the
 * first word, resolve it to a conversation number and leave the rest to the service or the message
 * store. Both senders check that the service exists before they ask for it, and return an empty
 * string on success, so any text they return is a usage or error message. Helpers work out a voice
 * memo's length and a free file name before a file is handed over.
 */
#include "cli/send_console.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "http/files.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/users.h"

namespace sendconsole {

namespace {
// Only the blanks around the first word are dropped: "  ann  hi there " gives "ann" and "hi there
// ", with the trailing blank kept. Blank input gives two empty strings.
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
  // Only an argument that is a number to its end is taken as one; "12ab" goes on to the name
  // search. A nickname made of digits alone is therefore never looked up.
  if (*end == '\0') {
    // The range is checked on the long before narrowing, so an overflowing number, which strtol
    // clamps, is refused and not wrapped into some other user's number.
    if (n > 0 && n < 200000000) return static_cast<int32_t>(n);
    return std::nullopt;
  }
  std::optional<int32_t> found;
  // The list is walked under the users lock. The loop leaves by break, not by return, so that the
  // unlock below is reached.
  DQLock::lockUsers().lock();
  for (const auto& u : AllUsers::getList()) {
    if (u && (u->nickname() == who || u->address() == who)) {
      found = u->idx();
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

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Seconds of an AMR-NB file (20 ms a frame), or of an mp3 file estimated at 128 kbit/s (from
// its size: an mp3 is never read whole here).
int voiceSeconds(const std::filesystem::path& file, const std::string& ext) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // The estimate takes 16000 bytes a second, so 480000 bytes give 30 seconds. AMR files over 1 MiB
  // are estimated too, which bounds what is read into memory; an unreadable size gives the minimum
  // of 1.
  if (ext != ".amr" || ec || size > (uint64_t(1) << 20)) return std::max(1, int(ec ? 0 : size / 16000));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (ext == ".amr" && bytes.rfind("#!AMR\n", 0) == 0) {
    // Whole frame lengths in bytes, header byte included, indexed by the frame type. No entry is
    // zero, so the walk below moves on with each frame and must end.
    static const int kFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
    size_t at = 6, frames = 0;
    while (at < bytes.size()) {
      // The type sits in bits 3 to 6 of the header: 0x3c gives 7, so the next frame starts 32
      // bytes on. A last frame that is cut short still counts.
      at += size_t(kFrameBytes[(static_cast<unsigned char>(bytes[at]) >> 3) & 0x0f]);
      ++frames;
    }
    // Rounds to the nearest second: 125 frames are 2500 ms and give 3, while 74 frames are 1480 ms
    // and give 1.
    return std::max(1, int((frames * 20 + 500) / 1000));
  }
  return std::max(1, int(bytes.size() / 16000));
}

}  // namespace

// Returns a bare name, to be joined with the Documents folder by the user of it. If "a.jpg" is
// taken, "a-1.jpg" is tried, then "a-2.jpg"; the number is added to the original stem, so suffixes
// do not pile up.
std::filesystem::path freeDocumentsName(const std::string& base) {
  const auto docs = platform::Paths::documents();
  std::filesystem::path name(base);
  const std::string stem = name.stem().string(), ext = name.extension().string();
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(docs / name, ec) && n < 10000; ++n)
    name = stem + "-" + std::to_string(n) + ext;
  return name;
}

std::string sendfile(const std::string& args) {
  auto [who, path] = firstWord(args);
  // The path is everything after the user, so it may hold spaces inside; only trailing ones go,
  // along with line ends.
  while (!path.empty() && (path.back() == '\r' || path.back() == '\n' || path.back() == ' '))
    path.pop_back();
  if (who.empty() || path.empty()) return "sendfile: sendfile <user> <path>";
  auto idx = conversationOf(who);
  if (!idx) return "sendfile: no user \"" + who + "\"";
  if (!DQService::exists()) return "sendfile: not logged in";
  std::error_code ec;
  const std::filesystem::path source(path);
  if (!std::filesystem::is_regular_file(source, ec)) {
    // A folder or a device is there, but nothing that can be sent.
    if (std::filesystem::exists(source, ec)) return "sendfile: \"" + path + "\" is not a file";
    return "sendfile: no such file \"" + path + "\"";
  }
  auto base = httpPlainFileName(source.filename().string());
  if (!base) return "sendfile: no such file \"" + path + "\"";
  const std::string ext = lower(source.extension().string());
  const auto size = std::filesystem::file_size(source, ec);
  // The attachment kind and the content text must be chosen together: 2 for a picture, 1 for a
  // voice memo with its seconds, as in "(Vm)3", and 8 for everything else.
  int kind = 8;
  std::string content;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif") {
    kind = 2;
    content = "(iMG)";
  } else if (ext == ".amr" || ext == ".mp3") {
    kind = 1;
    content = "(Vm)" + std::to_string(voiceSeconds(source, ext));
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(fl) %.2fKB ", double(size / 1024));
    content = buf;
  }
  // The copy into Documents and the upload run off the console; a failure shows with the
  // message's failed mark.
  const auto name = freeDocumentsName(*base);
  auto sent = DQService::sharedService().sendFileCopy(*idx, kind, source, name.string(), content);
  // A row number of zero or less means that no message was made, and the reason comes with it.
  // Later failures are not seen here.
  if (sent.row <= 0) return "sendfile: \"" + path + "\" not sent: " + sent.refused;
  return {};
}

std::string messages(const std::string& args) {
  auto [who, rest] = firstWord(args);
  if (who.empty()) return "messages: messages <user>";
  auto idx = conversationOf(who);
  if (!idx) return "messages: no user \"" + who + "\"";
  const auto rows = DBManager::sharedService().msgDB_fetchAllWithLimit(*idx, 0);
  // The store gives the newest first; a conversation reads oldest first.
  std::ostringstream out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const auto& r = *it;
    const bool mine = r.type.value_or(0) == 2;
    const auto status = r.status.value_or(0);
    const auto kind = r.attachment.value_or(0);
    out << (mine ? "me> " : "them> ") << r.content.value_or("");
    // Kinds from 20 up mark an attachment not yet fetched. They are above zero too, so this test
    // has to come first.
    if (kind >= 20)
      out << " [attachment not downloaded]";
    else if (kind > 0)
      out << " [attachment " << kind << "]";
    // State is shown for the user's own messages only: 2 is failed, 0 is pending, and any other
    // value reads as delivered. The reason for a failure is looked up by row id and may be absent.
    if (mine && status == 2) {
      auto why = DQService::sendFailureReason(static_cast<int32_t>(r._id.value_or(0)));
      out << (why ? " (failed: " + *why + ")" : std::string(" (failed)"));
    } else if (mine) {
      out << (status == 0 ? " (pending)" : " (delivered)");
    }
    out << "\n";
  }
  std::string s = out.str();
  if (s.empty()) return "messages: none";
  s.pop_back();
  return s;
}

}  // namespace sendconsole
