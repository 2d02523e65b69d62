// The answer of the user picker (MQUserPickUpBoard) to the screen that opened it. Each call
// carries one of the two lists: the picked friends' user numbers, or contact entries
// ({"name", "phonenum"} from the address book, {"phonenum"} from the pad). Main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

class MQPickupUserDelegate {
 public:
  virtual ~MQPickupUserDelegate() = default;
  virtual void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& friends,
                                            const std::optional<std::vector<nlohmann::json>>& addressBook) = 0;
};
