// AddressBook: the one reader of the device's address book: the contacts with their numbers (for
// the pickers, dial pads and the address-book search), the bare numbers (for matching with
// registered users), the name that belongs to a number, and a reset of the cached people. It never
// writes the book and never talks to a server. The book itself comes from a Source that the
// program installs (this build's is the vCard file, contacts/address_book_provider.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Thread-safe: the lists read the source afresh on the caller's thread; the people cache of the
// name look-up is guarded by a lock, so a look-up on the main thread, the background labelling
// job and a reset may meet.
class AddressBook {
 public:
  enum class Authorization { NotDetermined, Restricted, Denied, Authorized };
  struct Person {
    std::string firstName, lastName, organization;
    std::vector<std::string> numbers;  // as stored, in order
  };
  struct Source {
    std::function<Authorization()> status;
    // Asks the person (shown only while NotDetermined); |answer| gets the grant later, on the
    // main loop.
    std::function<void(std::function<void(bool granted)> answer)> requestAccess;
    // Every person of the book, sorted by first name when asked; nothing when it cannot be opened.
    std::function<std::optional<std::vector<Person>>(bool sortedByFirstName)> people;
    // Every number of the book, in the people's order (unsorted), each handed to |take| until it
    // answers false; false when the book cannot be opened. Optional: without it the people are read.
    std::function<bool(const std::function<bool(std::string_view)>& take)> numbers;
  };
  static constexpr size_t kMaxContactEntries = 500;
  static constexpr size_t kMaxNumberEntries = 350;
  static constexpr size_t kMinMatchedNumberLength = 6;
  static constexpr size_t kLookupKeyLength = 8;

  // Installs the book (also drops the people cache). An empty source reads as not authorised.
  static void setSource(Source source);

  // "First Last", "First", "Last" or the organisation; nothing when all three are blank.
  static std::optional<std::string> displayName(const Person& p);

  // {"name", "phonenum"} per number, people by first name, at most 500 entries (the last person
  // may be cut); nothing unless access is authorised (it never asks).
  static std::optional<std::vector<nlohmann::json>> getContactList();
  // {"phonenum"} for every number of 6 or more characters, at most 350; asks for access while not
  // determined. |done| runs on the main loop with nothing when access is refused.
  static void getContactListMobileOnly(std::function<void(std::optional<std::vector<nlohmann::json>>)> done);
  // The same numbers as plain texts.
  static void getMobileNumbers(std::function<void(std::optional<std::vector<std::string>>)> done);
  // What the two above hand on, out of a walk over the book's numbers (as Source::numbers).
  static std::vector<std::string> mobileNumbersOf(
      const std::function<void(const std::function<bool(std::string_view)>& take)>& walk);
  // The blocking form for worker threads: waits for the person's answer. On the main thread it
  // refuses (nothing, logged) rather than stall the loop the answer must come through.
  static std::optional<std::vector<nlohmann::json>> getContactListMobileOnly();
  // The name of the first person with a name one of whose cleaned numbers ends with the last 8
  // characters of |number|; nothing for fewer than 8 characters or without access.
  static std::optional<std::string> getContactName(const std::string& number);
  // Drops the people cache; the next look-up reads the book again.
  static void resetList();
  static int resets();
};
