// AddressBook: the device's contacts as the friends pages and the service read them. A
// stand-in: the program or a test hands it the contacts (name and numbers); nothing is read from
// the system.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Thread-safe.
class AddressBook {
 public:
  struct Contact {
    std::string name;
    std::vector<std::string> numbers;
  };
  // The name of the contact whose cleaned number ends with the last 8 characters of |address|;
  // nothing when none does (or |address| is shorter than 8 characters).
  static std::optional<std::string> getContactName(const std::string& address);
  // Drops the cached contacts; the next look-up reads the source again.
  static void resetList();
  // The contacts' source (called on each look-up after a reset).
  static void setContacts(std::vector<Contact> contacts);
  static int resets();
};
