// Helpers shared by the service's own files (not for other folders).
#pragma once

#include "store/users.h"

namespace dqservice_internal {

// The user-list lock for one scope.
struct UsersLocked {
  UsersLocked() { DQLock::lockUsers().lock(); }
  ~UsersLocked() { DQLock::lockUsers().unlock(); }
  UsersLocked(const UsersLocked&) = delete;
  UsersLocked& operator=(const UsersLocked&) = delete;
};

// A copy of the list taken under the lock; its entries are the listed users themselves.
inline ZunaUserList copyOfUsers() {
  UsersLocked locked;
  return AllUsers::getList();
}

}  // namespace dqservice_internal
