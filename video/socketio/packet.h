// Engine.IO (protocol 4) and Socket.IO (protocol 5) text packets: what travels in one WebSocket
// message of the video rooms' signalling connection.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace video::socketio {

// Engine.IO packet types, as the digit that starts every message.
enum class EngineType { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

struct EnginePacket {
  EngineType type = EngineType::Noop;
  std::string data;  // what follows the type digit
};

// Socket.IO packet types, the first digit of an Engine.IO message.
enum class PacketType { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6 };

struct Packet {
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<uint64_t> id;  // the acknowledgement id
  nlohmann::json data;         // the payload (discarded when absent)
};

// The Engine.IO handshake ("0{...}"): what the client keeps of it.
struct OpenInfo {
  std::string sid;
  int64_t pingIntervalMs = 25000;
  int64_t pingTimeoutMs = 20000;
};

// Reads one WebSocket text message as an Engine.IO packet; nullopt (with |why| set) when it is
// empty or its type is unknown.
std::optional<EnginePacket> decodeEngine(std::string_view text, std::string* why = nullptr);
// Reads the data of an Open packet; nullopt when it is not a JSON object with a "sid" text and
// sane intervals.
std::optional<OpenInfo> decodeOpen(std::string_view data, std::string* why = nullptr);
// Reads the data of an Engine.IO Message as a Socket.IO packet: type digit, optional namespace
// ("/name,"), optional acknowledgement id (decimal), optional JSON payload. Binary packets are
// refused (this client announces none), as are payloads that do not fit their type: an event
// needs a list starting with a text, an acknowledgement a list, a connect an object or nothing.
std::optional<Packet> decode(std::string_view data, std::string* why = nullptr);

// The Engine.IO Message carrying |packet| ("4" + Socket.IO form).
std::string encode(const Packet& packet);

}  // namespace video::socketio
