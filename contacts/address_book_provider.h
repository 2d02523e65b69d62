// The device address book of this build: the vCard file $ZUNA_HOME/Library/AddressBook/contacts.vcf
// (filled by hand or exported from a phone) with a permission state kept in the settings. The
// first ask shows the permission alert; the answer comes back by callback, never blocking the
// main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contacts/vcard_reader.h"
#include "service/address_book.h"
#include "ui/view_controller.h"

// Main thread only (the file reads are short and bounded).
class AddressBookProvider {
 public:
  enum class Access { NotDetermined, Authorized, Denied };
  static constexpr const char* kAccessKey = "AddressBookAccess";
  static constexpr size_t kMaxListNumbers = AddressBook::kMaxContactEntries;
  static constexpr size_t kMaxMobileNumbers = AddressBook::kMaxNumberEntries;
  static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

  static std::filesystem::path filePath();
  static Access access();
  static void setAccess(Access a);
  static const char* describe(Access a);

  // The file as read now (a missing file reads as no cards; a file past kMaxFileBytes reads its
  // first kMaxFileBytes).
  static VCardReadResult readFile();
  // The file's cards as the address book's people (given name first; a card with only its
  // formatted name has that as its first name), sorted by first name (collation) when asked.
  static std::vector<AddressBook::Person> readPeople(bool sortedByFirstName);
  static AddressBook::Person personOf(const VCardContact& c);
  // Makes the file the address book that AddressBook reads (afresh for each list).
  static void installSource();
  // AddressBook::getContactList over the file: {"name", "phonenum"} per number, people by first
  // name, at most kMaxListNumbers; nothing unless access is authorised (never asks).
  static std::optional<std::vector<nlohmann::json>> getContactList();
  // Asks for access when not yet answered (the alert shows over |presenter|), then hands |done|
  // the numbers longer than 5 characters (cleaned as above), at most kMaxMobileNumbers, or nothing
  // when access is refused. |done| always runs later on the main loop.
  static void getContactListMobileOnly(ui::ViewController* presenter,
                                       std::function<void(std::optional<std::vector<std::string>>)> done);
  // Asks for access when not yet answered; |done| gets whether it is granted, later on the main loop.
  static void requestAccess(ui::ViewController* presenter, std::function<void(bool)> done);
  // Appends a card for |name| and |number| to the file (made with its folder when missing).
  // An error text, or "" when written.
  static std::string appendCard(const std::string& name, const std::string& number);
  // The number as the lists carry it: "(", ")", blanks, dashes, "*" and "#" removed.
  static std::string cleanNumber(const std::string& number);
  // Makes the file the address book and drops the name look-up's cached people.
  static void publishToAddressBook();
};
