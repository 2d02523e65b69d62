// Chat rooms of the call core: incoming MESSAGEs filed under the room of their sender's user.
#include "kwvoip/core/presence.h"

#include <cstdlib>
#include <cstring>

#include "kwvoip/core/address.h"
#include "kwvoip/core/kwvoip.h"

namespace {

ChatRoom* room_new(KWVoip* core, SipAddress* addr, const char* text) {
  // At the cap the longest idle room goes first.
  while (ms_list_size(core->chat_rooms) >= TOVO_MAX_CHAT_ROOMS) {
    ChatRoom* oldest = nullptr;
    for (MSList* e = core->chat_rooms; e != nullptr; e = e->next) {
      auto* r = static_cast<ChatRoom*>(e->data);
      if (oldest == nullptr || r->last_active < oldest->last_active) oldest = r;
    }
    core->chat_rooms = ms_list_remove(core->chat_rooms, oldest);
    tovo_voip_chat_room_destroy(oldest);
  }
  auto* room = static_cast<ChatRoom*>(calloc(1, sizeof(ChatRoom)));
  room->core = core;
  room->peer = strdup(text);
  room->peer_address = addr;
  room->last_active = tovo_voip_core_now(core);
  core->chat_rooms = ms_list_append(core->chat_rooms, room);
  return room;
}

}  // namespace

// Rooms are made from a parsed SIP address only: a destination never goes through ENUM here.
ChatRoom* tovo_voip_core_create_chat_room(KWVoip* core, const char* destination) {
  SipAddress* addr = destination != nullptr ? tovo_voip_address_new(destination) : nullptr;
  if (addr == nullptr) return nullptr;
  char* text = tovo_voip_address_as_string(addr);
  if (text == nullptr) {
    tovo_voip_address_destroy(addr);
    return nullptr;
  }
  ChatRoom* room = room_new(core, addr, text);
  free(text);
  return room;
}

bool tovo_voip_chat_room_matches(const ChatRoom* room, const SipAddress* address) {
  const char* a = tovo_voip_address_get_username(room->peer_address);
  const char* b = tovo_voip_address_get_username(address);
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

void tovo_voip_chat_room_text_received(ChatRoom*, const char*, const char*) {}

void tovo_voip_chat_room_destroy(ChatRoom* room) {
  if (room == nullptr) return;
  free(room->peer);
  if (room->peer_address != nullptr) tovo_voip_address_destroy(room->peer_address);
  free(room);
}

void tovo_voip_core_text_received(KWVoip* core, const char* from, const char* text) {
  SipAddress* addr = from != nullptr ? tovo_voip_address_new(from) : nullptr;
  if (addr == nullptr) return;
  tovo_voip_address_strip_params(addr);
  ChatRoom* room = nullptr;
  for (MSList* e = core->chat_rooms; e != nullptr && room == nullptr; e = e->next) {
    auto* r = static_cast<ChatRoom*>(e->data);
    if (tovo_voip_chat_room_matches(r, addr)) room = r;
  }
  char* sender = tovo_voip_address_as_string(addr);
  if (room == nullptr && sender != nullptr) {
    room = room_new(core, addr, sender);
    addr = nullptr;  // the room owns it
  }
  if (room != nullptr) {
    room->last_active = tovo_voip_core_now(core);
    tovo_voip_chat_room_text_received(room, sender, text);
  }
  free(sender);
  if (addr != nullptr) tovo_voip_address_destroy(addr);
}
