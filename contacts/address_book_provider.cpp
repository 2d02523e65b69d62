// The vCard-file address book.
#include "contacts/address_book_provider.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/address_book.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "service/dq_service.h"
#include "utils/string_util.h"

namespace {

// A file that cannot be opened reads as empty data, so callers see a missing address book as one
// without cards.
std::string readAll(const std::filesystem::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Sized by the file (it may still grow or shrink while read: what was read is kept).
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::string data(ec ? limit : static_cast<size_t>(std::min<std::uintmax_t>(size, limit)), '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace

std::filesystem::path AddressBookProvider::filePath() {
  return platform::Paths::library() / "AddressBook" / "contacts.vcf";
}

// The stored words must match those of describe(), which setAccess() saves. A missing or unknown
// value counts as not determined, so changing a word there would make saved answers be forgotten
// and the user asked again.
AddressBookProvider::Access AddressBookProvider::access() {
  const std::string v = Preference::readString(kAccessKey).value_or("");
  if (v == "authorized") return Access::Authorized;
  if (v == "denied") return Access::Denied;
  return Access::NotDetermined;
}

void AddressBookProvider::setAccess(Access a) {
  if (a == Access::NotDetermined) {
    // Stored as an empty string rather than describe()'s words for it; access() reads that back as
    // not determined.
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
  return StringUtil::getPurePhoneNums(number);
}

AddressBook::Person AddressBookProvider::personOf(const VCardContact& c) {
  AddressBook::Person p;
  p.firstName = c.givenName;
  p.lastName = c.familyName;
  // A card written by hand with only its formatted name: that name is all the person has.
  if (p.firstName.empty() && p.lastName.empty()) p.firstName = c.formattedName;
  p.organization = c.organization;
  // The numbers are taken over as the card reader gives them; cleanNumber() is not applied here.
  p.numbers = c.numbers;
  return p;
}

std::vector<AddressBook::Person> AddressBookProvider::readPeople(bool sortedByFirstName) {
  std::vector<AddressBook::Person> out;
  for (const auto& c : readFile().contacts) out.push_back(personOf(c));
  if (sortedByFirstName) {
    // Only first names are compared, and the stable sort keeps people with equal first names in
    // the order of their cards in the file.
    std::stable_sort(out.begin(), out.end(), [](const AddressBook::Person& a, const AddressBook::Person& b) {
      return DQService::compareNicknames(a.firstName, b.firstName) < 0;
    });
  }
  return out;
}

// Hands AddressBook a set of callbacks that read the preference and the file afresh when called,
// so no contacts are kept here. Calling this again just replaces the source with an equivalent
// one, which is why several methods do so before they use AddressBook.
void AddressBookProvider::installSource() {
  AddressBook::Source source;
  source.status = [] {
    switch (access()) {
      case Access::Authorized: return AddressBook::Authorization::Authorized;
      case Access::Denied: return AddressBook::Authorization::Denied;
      default: return AddressBook::Authorization::NotDetermined;
    }
  };
  source.requestAccess = [](std::function<void(bool)> answer) {
    // The presenter is looked up when the posted task runs, on the main run loop, so the alert
    // goes over whatever is presented at that moment.
    platform::RunLoop::main().post([answer = std::move(answer)]() mutable {
      ui::ViewController* presenter = nullptr;
      if (auto* w = ui::Application::shared().keyWindow(); w && w->rootViewController()) {
        presenter = w->rootViewController().get();
        while (presenter->presentedViewController()) presenter = presenter->presentedViewController().get();
      }
      // Without a key window or root controller the presenter is null, and requestAccess() then
      // answers from the stored access without asking.
      requestAccess(presenter, std::move(answer));
    });
  };
  source.people = [](bool sorted) -> std::optional<std::vector<AddressBook::Person>> { return readPeople(sorted); };
  // Passes the numbers straight from the card text to the callback, without building Person
  // records. It returns true even if the file is missing.
  source.numbers = [](const std::function<bool(std::string_view)>& take) {
    VCardReader::readNumbers(readAll(filePath(), kMaxFileBytes), take);
    return true;
  };
  AddressBook::setSource(std::move(source));
}

std::optional<std::vector<nlohmann::json>> AddressBookProvider::getContactList() {
  installSource();
  return AddressBook::getContactList();
}

void AddressBookProvider::requestAccess(ui::ViewController* presenter, std::function<void(bool)> done) {
  const Access now = access();
  if (now != Access::NotDetermined || !presenter) {
    // Even an answer known at once is posted, so the callback does not run inside this call. With
    // access undetermined and no presenter the answer is false but nothing is stored, so a later
    // call can still ask.
    platform::RunLoop::main().post([done = std::move(done), ok = now == Access::Authorized] { done(ok); });
    return;
  }
  // Both button handlers and the posted task hold copies of the answer lambda or its captures;
  // sharing the callback lets them all refer to one object.
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto answer = [shared](bool granted) {
    // The choice is stored before anything is published, because the source's status callback
    // reads it from the preference. The caller is told last, when the address book has already
    // been reset.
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
  // A refusal gives nullopt, which the caller can tell apart from an empty list of numbers.
  requestAccess(presenter, [done = std::move(done)](bool granted) mutable {
    if (!granted) {
      done(std::nullopt);
      return;
    }
    installSource();
    AddressBook::getMobileNumbers(std::move(done));
  });
}

// Returns an empty string on success and otherwise a message saying what failed.
std::string AddressBookProvider::appendCard(const std::string& name, const std::string& number) {
  if (name.empty() || number.empty()) return "a card needs a name and a number";
  std::error_code ec;
  std::filesystem::create_directories(filePath().parent_path(), ec);
  if (ec) return "cannot make " + filePath().parent_path().string() + ": " + ec.message();
  // Append mode creates the file if needed and leaves the cards already in it untouched.
  std::ofstream out(filePath(), std::ios::binary | std::ios::app);
  if (!out) return "cannot write " + filePath().string();
  out << VCardReader::writeCard(name, number);
  // The stream buffers its output, so a failed write, such as on a full disk, may show only after
  // the flush. Flushing also puts the card in the file before the address book is reset below.
  out.flush();
  if (!out) return "cannot write " + filePath().string();
  publishToAddressBook();
  return {};
}

// The source is set before the list is reset, so whatever is read after the reset comes from this
// file.
void AddressBookProvider::publishToAddressBook() {
  installSource();
  AddressBook::resetList();
}
