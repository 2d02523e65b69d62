// Engine.IO and Socket.IO text packets.
#include "video/socketio/packet.h"

#include <charconv>

namespace video::socketio {
namespace {

bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

std::optional<EnginePacket> decodeEngine(std::string_view text, std::string* why) {
  if (text.empty()) {
    fail(why, "empty message");
    return std::nullopt;
  }
  if (text[0] < '0' || text[0] > '6') {
    fail(why, "unknown Engine.IO packet type");
    return std::nullopt;
  }
  EnginePacket p;
  p.type = static_cast<EngineType>(text[0] - '0');
  p.data.assign(text.substr(1));
  return p;
}

std::optional<OpenInfo> decodeOpen(std::string_view data, std::string* why) {
  auto j = nlohmann::json::parse(data, nullptr, false);
  // The parser runs with exceptions off, so malformed JSON arrives here as a discarded value,
  // which is not an object and is refused too.
  if (!j.is_object() || !j.contains("sid") || !j["sid"].is_string()) {
    fail(why, "handshake without a session id");
    return std::nullopt;
  }
  OpenInfo info;
  info.sid = j["sid"].get<std::string>();
  // An absent field keeps the default in OpenInfo and counts as success; a present one of the
  // wrong type or range refuses the whole handshake.
  auto readMs = [&](const char* name, int64_t* out) {
    if (!j.contains(name)) return true;
    const auto& v = j[name];
    if (!v.is_number_integer()) return false;
    int64_t ms = v.get<int64_t>();
    // A day at most: a bigger value is a broken server, not a reason to wait forever.
    if (ms <= 0 || ms > 86400000) return false;
    *out = ms;
    return true;
  };
  if (!readMs("pingInterval", &info.pingIntervalMs) || !readMs("pingTimeout", &info.pingTimeoutMs)) {
    fail(why, "handshake with bad ping times");
    return std::nullopt;
  }
  return info;
}

std::optional<Packet> decode(std::string_view data, std::string* why) {
  if (data.empty() || data[0] < '0' || data[0] > '6') {
    fail(why, "unknown Socket.IO packet type");
    return std::nullopt;
  }
  Packet p;
  p.type = static_cast<PacketType>(data[0] - '0');
  if (p.type == PacketType::BinaryEvent || p.type == PacketType::BinaryAck) {
    fail(why, "binary packet");
    return std::nullopt;
  }
  // i marks the first unread character: for 2/chat,17["x"] it goes from 1 to 7 past the comma,
  // then to 9 past the id, leaving ["x"].
  size_t i = 1;
  if (i < data.size() && data[i] == '/') {
    size_t comma = data.find(',', i);
    if (comma == std::string_view::npos) {
      // A namespace with nothing after it ends at the end of the packet.
      p.nsp.assign(data.substr(i));
      i = data.size();
    } else {
      p.nsp.assign(data.substr(i, comma - i));
      i = comma + 1;
    }
  }
  size_t digits = i;
  while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') ++digits;
  if (digits > i) {
    uint64_t id = 0;
    auto r = std::from_chars(data.data() + i, data.data() + digits, id);
    // At most 15 digits are taken, leading zeros included.
    if (r.ec != std::errc() || digits - i > 15) {
      fail(why, "bad acknowledgement id");
      return std::nullopt;
    }
    p.id = id;
    i = digits;
  }
  std::string_view rest = data.substr(i);
  if (!rest.empty()) {
    p.data = nlohmann::json::parse(rest, nullptr, false);
    if (p.data.is_discarded()) {
      fail(why, "payload is not JSON");
      return std::nullopt;
    }
    // Payloads are lists and objects (a connect error's may be a text): a bare number would read
    // back as an acknowledgement id.
    if (!p.data.is_array() && !p.data.is_object() && !(p.type == PacketType::ConnectError && p.data.is_string())) {
      fail(why, "payload is neither a list nor an object");
      return std::nullopt;
    }
  }
  switch (p.type) {
    case PacketType::Event:
      // Client::onPacket reads element 0 as a string without a check of its own, so it relies on
      // this one.
      if (!p.data.is_array() || p.data.empty() || !p.data[0].is_string()) {
        fail(why, "event without a name");
        return std::nullopt;
      }
      break;
    case PacketType::Ack:
      // Client::onPacket dereferences the id unchecked, which this makes valid.
      if (!p.id || !p.data.is_array()) {
        fail(why, "acknowledgement without an id or a list");
        return std::nullopt;
      }
      break;
    case PacketType::Connect:
    case PacketType::ConnectError:
      if (p.data.is_array()) {
        fail(why, "connect payload is not an object");
        return std::nullopt;
      }
      break;
    default:
      break;
  }
  return p;
}

// An event with id 3 and data ["a"] in namespace "/" becomes 423["a"].
std::string encode(const Packet& packet) {
  std::string out = "4";
  out += static_cast<char>('0' + static_cast<int>(packet.type));
  if (packet.nsp != "/") {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  // Null data adds nothing, so a bare Connect is 40. The replace handler substitutes invalid
  // UTF-8, for which dump would otherwise throw.
  if (!packet.data.is_null()) out += packet.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

}  // namespace video::socketio
