// The vCard-file address book.
#include "contacts/address_book_provider.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/address_book.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace {

std::string readAll(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace

std::filesystem::path AddressBookProvider::filePath() {
  return platform::Paths::library() / "AddressBook" / "contacts.vcf";
}

AddressBookProvider::Access AddressBookProvider::access() {
  const std::string v = Preference::readString(kAccessKey).value_or("");
  if (v == "authorized") return Access::Authorized;
  if (v == "denied") return Access::Denied;
  return Access::NotDetermined;
}

void AddressBookProvider::setAccess(Access a) {
  if (a == Access::NotDetermined) {
    Preference::writeStringWithVal(kAccessKey, std::string());
  } else {
    Preference::writeStringWithVal(kAccessKey, std::string(describe(a)));
  }
}

const char* AddressBookProvider::describe(Access a) {
  switch (a) {
    case Access::Authorized: return "authorized";
    case Access::Denied: return "denied";
    default: return "not determined";
  }
}

VCardReadResult AddressBookProvider::readFile() { return VCardReader::read(readAll(filePath(), kMaxFileBytes)); }

std::string AddressBookProvider::cleanNumber(const std::string& number) {
  std::string out;
  out.reserve(number.size());
  for (char c : number)
    if (c != '(' && c != ')' && c != ' ' && c != '-') out += c;
  return out;
}

std::optional<std::vector<nlohmann::json>> AddressBookProvider::getContactList() {
  if (access() != Access::Authorized) return std::nullopt;
  auto cards = readFile().contacts;
  std::stable_sort(cards.begin(), cards.end(),
                   [](const VCardContact& a, const VCardContact& b) { return a.displayName() < b.displayName(); });
  std::vector<nlohmann::json> list;
  for (const auto& c : cards) {
    nlohmann::json numbers = nlohmann::json::array();
    for (const auto& n : c.numbers) {
      if (list.size() + numbers.size() >= kMaxListNumbers) break;
      numbers.push_back(cleanNumber(n));
    }
    if (numbers.empty()) continue;
    for (const auto& n : numbers) list.push_back({{"name", c.displayName()}, {"phonenum", n}});
    if (list.size() >= kMaxListNumbers) break;
  }
  return list;
}

void AddressBookProvider::requestAccess(ui::ViewController* presenter, std::function<void(bool)> done) {
  const Access now = access();
  if (now != Access::NotDetermined || !presenter) {
    platform::RunLoop::main().post([done = std::move(done), ok = now == Access::Authorized] { done(ok); });
    return;
  }
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto answer = [shared](bool granted) {
    setAccess(granted ? Access::Authorized : Access::Denied);
    if (granted) publishToAddressBook();
    platform::RunLoop::main().post([shared, granted] { (*shared)(granted); });
  };
  auto alert = XDAlertView::showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
      "\"Zuna\" Would Like to Access Your Contacts", "Your contacts' numbers are matched with Zuna users.", 1,
      "Don't Allow", [answer] { answer(false); }, "OK", [answer] { answer(true); });
  presenter->present(alert, true);
}

void AddressBookProvider::getContactListMobileOnly(ui::ViewController* presenter,
                                                   std::function<void(std::optional<std::vector<std::string>>)> done) {
  requestAccess(presenter, [done = std::move(done)](bool granted) {
    if (!granted) {
      done(std::nullopt);
      return;
    }
    std::vector<std::string> numbers;
    for (const auto& c : readFile().contacts) {
      for (const auto& n : c.numbers) {
        std::string clean = cleanNumber(n);
        if (clean.size() > 5 && numbers.size() < kMaxMobileNumbers) numbers.push_back(clean);
      }
      if (numbers.size() >= kMaxMobileNumbers) break;
    }
    done(numbers);
  });
}

std::string AddressBookProvider::appendCard(const std::string& name, const std::string& number) {
  if (name.empty() || number.empty()) return "a card needs a name and a number";
  std::error_code ec;
  std::filesystem::create_directories(filePath().parent_path(), ec);
  if (ec) return "cannot make " + filePath().parent_path().string() + ": " + ec.message();
  std::ofstream out(filePath(), std::ios::binary | std::ios::app);
  if (!out) return "cannot write " + filePath().string();
  out << VCardReader::writeCard(name, number);
  out.flush();
  if (!out) return "cannot write " + filePath().string();
  publishToAddressBook();
  return {};
}

void AddressBookProvider::publishToAddressBook() {
  if (access() != Access::Authorized) return;
  std::vector<AddressBook::Contact> contacts;
  for (const auto& c : readFile().contacts) contacts.push_back({c.displayName(), c.numbers});
  AddressBook::setContacts(std::move(contacts));
  AddressBook::resetList();
}
