// The address book's lists and name look-up.
#include "service/address_book.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "utils/string_util.h"

namespace {
constexpr const char* kAddressBookTag = "AddressBook";

std::mutex g_bookMu;  // guards the source, the people cache and the reset count
AddressBook::Source g_bookSource;
// No value means not read yet; a book without people is kept as an empty list and not read again.
std::optional<std::vector<AddressBook::Person>> g_bookPeople;  // filled by the first look-up
int g_bookResets = 0;

// The source is copied out so that its functions run without the lock, on which a callback coming
// back into this class could otherwise deadlock.
AddressBook::Source bookSource() {
  std::lock_guard lock(g_bookMu);
  return g_bookSource;
}

// Without a status function the answer is NotDetermined; with no requestAccess either,
// getMobileNumbers then reports no access without asking.
AddressBook::Authorization bookStatus(const AddressBook::Source& s) {
  return s.status ? s.status() : AddressBook::Authorization::NotDetermined;
}

std::optional<std::vector<AddressBook::Person>> bookPeople(const AddressBook::Source& s, bool sorted) {
  if (!s.people) return std::nullopt;
  return s.people(sorted);
}

// The numbers the match sends, read through the source's number walk when it has one.
std::optional<std::vector<std::string>> bookMobileNumbers(const AddressBook::Source& s) {
  if (s.numbers) {
    // mobileNumbersOf takes no result from the walk, so whether the book opened is caught here; on
    // false the numbers gathered are thrown away.
    bool opened = false;
    auto out = AddressBook::mobileNumbersOf(
        [&](const std::function<bool(std::string_view)>& take) { opened = s.numbers(take); });
    if (!opened) return std::nullopt;
    return out;
  }
  auto all = bookPeople(s, false);
  if (!all) return std::nullopt;
  return AddressBook::mobileNumbersOf([&](const std::function<bool(std::string_view)>& take) {
    for (const auto& p : *all)
      for (const auto& n : p.numbers)
        if (!take(n)) return;
  });
}

}  // namespace

void AddressBook::setSource(Source s) {
  std::lock_guard lock(g_bookMu);
  g_bookSource = std::move(s);
  g_bookPeople.reset();
}

std::optional<std::string> AddressBook::displayName(const Person& p) {
  if (!p.firstName.empty() && !p.lastName.empty()) return p.firstName + " " + p.lastName;
  if (!p.firstName.empty()) return p.firstName;
  if (!p.lastName.empty()) return p.lastName;
  if (!p.organization.empty()) return p.organization;
  return std::nullopt;
}

std::optional<std::vector<nlohmann::json>> AddressBook::getContactList() {
  const Source s = bookSource();
  if (bookStatus(s) != Authorization::Authorized) return std::nullopt;
  auto all = bookPeople(s, true);
  if (!all) return std::nullopt;
  std::vector<nlohmann::json> out;
  for (const auto& p : *all) {
    const auto name = displayName(p);
    for (const auto& n : p.numbers) {
      std::string clean = StringUtil::getPurePhoneNums(n);
      // A person without numbers adds nothing; one without a name is listed under the cleaned
      // number.
      out.push_back({{"name", name.value_or(clean)}, {"phonenum", clean}});
      if (out.size() >= kMaxContactEntries) return out;
    }
  }
  return out;
}

std::vector<std::string> AddressBook::mobileNumbersOf(
    const std::function<void(const std::function<bool(std::string_view)>& take)>& walk) {
  std::vector<std::string> out;
  out.reserve(kMaxNumberEntries);
  walk([&out](std::string_view n) {
    std::string clean = StringUtil::getPurePhoneNums(n);
    // Numbers under 6 characters after cleaning are passed over and do not count towards the 350.
    if (clean.size() >= kMinMatchedNumberLength) out.push_back(std::move(clean));
    // Turns false with the 350th number kept; the cap holds only if the walk stops on it.
    return out.size() < kMaxNumberEntries;
  });
  return out;
}

void AddressBook::getMobileNumbers(std::function<void(std::optional<std::vector<std::string>>)> done) {
  const Source s = bookSource();
  auto finish = [done = std::move(done)](bool granted) {
    // The source is fetched again, as the person's answer may come long after the call and
    // setSource may have run since.
    done(granted ? bookMobileNumbers(bookSource()) : std::nullopt);
  };
  const Authorization now = bookStatus(s);
  if (now == Authorization::NotDetermined && s.requestAccess) {
    // finish is moved out when the answer comes, so the source may give that answer only once.
    s.requestAccess([finish = std::move(finish)](bool granted) mutable {
      platform::RunLoop::main().post([finish = std::move(finish), granted] { finish(granted); });
    });
    return;
  }
  platform::RunLoop::main().post([finish = std::move(finish), granted = now == Authorization::Authorized] { finish(granted); });
}

void AddressBook::getContactListMobileOnly(std::function<void(std::optional<std::vector<nlohmann::json>>)> done) {
  getMobileNumbers([done = std::move(done)](std::optional<std::vector<std::string>> numbers) {
    std::optional<std::vector<nlohmann::json>> result;
    if (numbers) {
      // An empty list means access without a fitting number; no value means no access or a book
      // that did not open.
      result.emplace();
      for (auto& n : *numbers) result->push_back({{"phonenum", std::move(n)}});
    }
    done(std::move(result));
  });
}

std::optional<std::vector<nlohmann::json>> AddressBook::getContactListMobileOnly() {
  if (platform::RunLoop::main().isLoopThread()) {
    ZLOGW(kAddressBookTag) << "the blocking number list was asked for on the main thread: refused";
    return std::nullopt;
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto result = std::make_shared<std::promise<std::optional<std::vector<nlohmann::json>>>>();
  auto answer = result->get_future();
  getContactListMobileOnly([result](std::optional<std::vector<nlohmann::json>> r) { result->set_value(std::move(r)); });
  return answer.get();
}

std::optional<std::string> AddressBook::getContactName(const std::string& number) {
  const Source s = bookSource();
  // Checked before the cache, so names read earlier are not given out once access is withdrawn.
  if (bookStatus(s) != Authorization::Authorized) return std::nullopt;
  std::unique_lock lock(g_bookMu);
  if (!g_bookPeople) {
    lock.unlock();
    auto all = bookPeople(s, false);  // read outside the lock: a reset may come meanwhile
    lock.lock();
    if (!all) return std::nullopt;
    // Another look-up may have filled the cache while the lock was open; its list is kept. The
    // lock is then held to the end, so a reset cannot free the list during the search.
    if (!g_bookPeople) g_bookPeople = std::move(all);
  }
  if (number.size() < kLookupKeyLength) return std::nullopt;
  // The number is cut as given, without cleaning: +15551234567 gives the key 51234567.
  const std::string key = number.substr(number.size() - kLookupKeyLength);
  for (const auto& p : *g_bookPeople) {
    const auto name = displayName(p);
    if (!name) continue;  // a match without a name is passed over
    for (const auto& n : p.numbers) {
      const std::string clean = StringUtil::getPurePhoneNums(n);
      // The size test comes first, since the subtraction would wrap for a cleaned number shorter
      // than the key.
      if (clean.size() >= key.size() && clean.compare(clean.size() - key.size(), key.size(), key) == 0) return name;
    }
  }
  return std::nullopt;
}

void AddressBook::resetList() {
  std::lock_guard lock(g_bookMu);
  g_bookPeople.reset();
  // Counts calls of resetList alone; setSource drops the cache without counting.
  ++g_bookResets;
}

int AddressBook::resets() {
  std::lock_guard lock(g_bookMu);
  return g_bookResets;
}
