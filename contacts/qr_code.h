// The add-friend code: the text "AddZunaFriend,<account>,<index>,<nickname>" scrambled byte by
// byte and Base64-encoded, drawn as a QR code (libqrencode), and read back from pictures
// (libvips loads them, libzbar finds the codes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qrcode {

// Every byte of the add-friend text is combined with this one byte, both ways, in every
// installation.
inline constexpr uint8_t kScrambleByte = 0x5a;
// Payloads and decoded texts longer than this are not add-friend codes.
inline constexpr size_t kMaxPayloadBytes = 4096;

// Standard Base64 (RFC 4648 alphabet, "=" fill, no line breaks).
std::string base64Encode(const std::string& bytes);
// Base64 decoding that skips characters outside the alphabet and stops at the first "=": two
// characters before it give 1 byte, three give 2; an incomplete group at the end is dropped.
std::string base64DecodeTolerant(const std::string& text);
// Every byte combined with kScrambleByte.
std::string scramble(std::string bytes);
// "AddZunaFriend,<account>,<index>,<nickname>".
std::string addFriendText(const std::string& account, int32_t idx, const std::string& nickname);

// A QR code's modules: side × side, true = dark, row by row.
struct Modules {
  int side = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)]; }
};
// The code of |payload|: version chosen automatically, error correction L, 8-bit bytes, case
// kept; nothing for an empty payload or one the encoder refuses.
std::optional<Modules> encode(const std::string& payload);

// A grey picture: one byte a pixel, row by row, 0 black and 255 white.
struct GreyPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
// The code on white, |pixelsPerModule| a module and a margin of |marginModules| on every side.
GreyPicture render(const Modules& m, int pixelsPerModule, int marginModules);
// Writes |picture| as a PNG; an error text, or "" when written.
std::string writePng(const GreyPicture& picture, const std::filesystem::path& path);

// What reading a picture gave.
struct ReadResult {
  std::optional<std::string> text;  // the first QR code's text
  std::string error;                // "cannot read this picture" when the file is no usable picture
};
inline constexpr const char* kUnreadablePicture = "cannot read this picture";
inline constexpr double kMaxPictureMegapixels = 40;
inline constexpr int kMaxLongSide = 1920;
inline constexpr size_t kMaxPictureBytes = 128u * 1024 * 1024;
// Loads the picture (shrunk to a long side of at most 1920), and reads QR codes only. Any thread.
ReadResult readPicture(const std::filesystem::path& path);
// The width and height of the picture file as it is now (0 × 0 when it is none); read afresh.
std::pair<int, int> pictureSize(const std::filesystem::path& path);
// The same on a grey picture in memory.
std::optional<std::string> readGrey(const GreyPicture& picture);

}  // namespace qrcode
