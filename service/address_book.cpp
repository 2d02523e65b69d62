// The address-book stand-in.
#include "service/address_book.h"

#include "utils/string_util.h"

namespace {
std::mutex g_mu;
std::vector<AddressBook::Contact> g_contacts;
int g_resets = 0;
}  // namespace

std::optional<std::string> AddressBook::getContactName(const std::string& address) {
  if (address.size() < 8) return std::nullopt;
  const std::string tail = address.substr(address.size() - 8);
  std::lock_guard lock(g_mu);
  for (const auto& c : g_contacts) {
    for (const auto& n : c.numbers) {
      std::string clean = StringUtil::getPurePhoneNums(n);
      if (clean.size() >= 8 && clean.compare(clean.size() - 8, 8, tail) == 0) return c.name;
    }
  }
  return std::nullopt;
}

void AddressBook::resetList() {
  std::lock_guard lock(g_mu);
  ++g_resets;
}

void AddressBook::setContacts(std::vector<Contact> contacts) {
  std::lock_guard lock(g_mu);
  g_contacts = std::move(contacts);
}

int AddressBook::resets() {
  std::lock_guard lock(g_mu);
  return g_resets;
}
