// The walkie-talkie frames of the client and of the development server against the vectors that
// tests/vectors/make_rwt_frames.py writes from the frame description alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel/signal_frame.h"
#include "devserver/walkie/frames.h"
#include "voice/rwt_frames.h"

namespace {

// Checks the client's and the server's frame code against one vector file, so neither is tested
// merely against the other. Each line starts with its kind, and the fields after it are read in a
// fixed order, with hex turned into bytes and "-" standing for an empty field. The client builds
// each audio or command frame and must match the file's bytes, then the client's walker and the
// server's frontPiece both read the file's frame back. The paths are relative, so the tests depend
// on the working directory.
std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

uint32_t hexWord(const std::string& h) { return uint32_t(std::stoul(h, nullptr, 16)); }

TEST(RwtVectors, TheFileIsWhatTheScriptWrites) {
  EXPECT_EQ(std::system("python3 tests/vectors/make_rwt_frames.py --check tests/vectors/rwt_frames.txt"), 0);
}

TEST(RwtVectors, ClientAndServerFramesMatchTheVectors) {
  std::ifstream in("tests/vectors/rwt_frames.txt");
  ASSERT_TRUE(in.good()) << "tests/vectors/rwt_frames.txt missing (run from voice/)";
  int words = 0, audio = 0, commands = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string kind;
    // A blank line or one of another kind is passed over without a failure; the counts after the
    // loop notice vectors lost that way.
    s >> kind;
    if (kind == "word") {
      int channel;
      std::string lang, w;
      s >> channel >> lang >> w;
      EXPECT_EQ(rwt::composeChannel(channel, lang == "-" ? "" : lang), hexWord(w)) << line;
      ++words;
    } else if (kind == "audio") {
      std::string name, chflag, payload, frame;
      int32_t sender, receiver, seq;
      s >> name >> sender >> receiver >> chflag >> seq >> payload >> frame;
      const auto p = unhex(payload), f = unhex(frame);
      EXPECT_EQ(rwt::buildAudioFrame(p, sender, receiver, hexWord(chflag), seq), f) << name;
      // Read back by the client's walker and by the server's own code.
      rwt::FrameWalker walker({1, 2, 3});
      walker.append(f.data(), f.size());
      int seen = 0;
      walker.walk(
          [&](const rwt::AudioFrame& a) {
            ++seen;
            EXPECT_EQ(a.sender, sender) << name;
            EXPECT_EQ(a.receiver, receiver) << name;
            // A frame for one receiver reads back with channel 0; the channel word comes back when
            // the receiver is 0.
            EXPECT_EQ(a.channel, receiver ? 0u : hexWord(chflag)) << name;
            // The sequence number comes back as its low 8 bits: 300 would be read as 44.
            EXPECT_EQ(a.seq, uint8_t(seq)) << name;
            EXPECT_EQ(std::vector<uint8_t>(a.payload.begin(), a.payload.end()), p) << name;
          },
          [&](std::string_view) { ADD_FAILURE() << name << " read as a command"; });
      EXPECT_EQ(seen, 1) << name;
      auto piece = walkie_server::frontPiece(std::string(f.begin(), f.end()), {1, 2, 3});
      ASSERT_EQ(piece.kind, walkie_server::Piece::kAudio) << name;
      EXPECT_EQ(piece.audio.sender, sender) << name;
      EXPECT_EQ(piece.audio.seq, uint8_t(seq)) << name;
      // The server builds the frame again from the header it has just parsed, so a field lost in
      // parsing would change the bytes.
      EXPECT_EQ(walkie_server::audioFrame(piece.audio, std::string(p.begin(), p.end())), std::string(f.begin(), f.end()))
          << name;
      ++audio;
    } else if (kind == "command") {
      std::string name, k0, k1, k3, kw, text, frame;
      // The fields are split at white space, so a command text in the file cannot hold a space.
      s >> name >> k0 >> k1 >> k3 >> kw >> text >> frame;
      const XteaKeyWords words{hexWord(k0), hexWord(k1), hexWord(k3)};
      const auto f = unhex(frame);
      std::vector<uint8_t> built(signal_frame::kBufferSize);
      // build writes into the full-size buffer and returns the length, which then cuts the buffer
      // to the frame for the comparison.
      built.resize(signal_frame::build(text, built, words, hexWord(kw)));
      EXPECT_EQ(built, f) << name;
      // Unlike audio, a command is read with the key words of its own line, the ones it was built
      // with.
      rwt::FrameWalker walker(words);
      walker.append(f.data(), f.size());
      std::vector<std::string> texts;
      walker.walk([&](const rwt::AudioFrame&) { ADD_FAILURE() << name << " read as audio"; },
                  [&](std::string_view t) { texts.emplace_back(t); });
      EXPECT_EQ(texts, std::vector<std::string>{text}) << name;
      auto piece = walkie_server::frontPiece(std::string(f.begin(), f.end()), {words.k0, words.k1, words.k3});
      ASSERT_EQ(piece.kind, walkie_server::Piece::kCommand) << name;
      EXPECT_EQ(piece.text, text) << name;
      ++commands;
    }
  }
  // The exact counts keep the test from passing on an empty or shortened file; a new vector needs
  // its count raised here.
  EXPECT_EQ(words, 6);
  EXPECT_EQ(audio, 5);
  EXPECT_EQ(commands, 8);
}

}  // namespace
