// The services' wiring that needs no server: the channel's settings adapter over Preference and
// the channel's values read from the configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "store/preference.h"
#include "app/channel_settings.h"
#include "channel/channel_config.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"

namespace {
namespace fs = std::filesystem;

// Gives each test a preference store under its own temporary directory, so nothing stored by one
// test or by the user is seen by another.
class WireSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why the template is a writable string and is
    // copied to root only afterwards.
    std::string tmpl = ::testing::TempDir() + "zuna-wire-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
  }
  void TearDown() override {
    // The store is reset and the path override dropped before the directory is deleted, so the
    // cleanup no longer depends on files under root.
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    platform::Config::setCurrent(nullptr);
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(WireSettings, AdapterTellsAMissingValueFromAStoredZeroAndKeepsThePasswordSecret) {
  PreferenceChannelSettings s;
  // Integers, strings and dates come back as optionals, so an absent key differs from a stored
  // value. readBool has no such third state: an absent key reads as false.
  EXPECT_FALSE(s.readInt("TovoServerPort").has_value());
  EXPECT_FALSE(s.readString("TovoServerIP").has_value());
  EXPECT_FALSE(s.readBool("Registered"));
  EXPECT_FALSE(s.readDate("last_popup_error_msg").has_value());
  EXPECT_EQ(s.readIntWithDefault("TovoServerPort", 9135), 9135);

  s.writeInt("serverOffset", 0);
  // -9223372036854775807 needs all 64 bits: a 32-bit integer cannot hold it and a double would
  // round it to -9223372036854775808, so a narrowing step anywhere on the way would show.
  s.writeInt("myIDX", std::numeric_limits<int64_t>::min() + 1);
  s.writeString("TovoServerIP", "");
  s.writeBool("Registered", true);
  const auto when = platform::WallTime(std::chrono::seconds(1700000000));
  s.writeDate("last_popup_error_msg", when);
  s.writeString("myPassword", "pw-unique-5521");
  EXPECT_EQ(s.readInt("serverOffset"), 0);
  EXPECT_EQ(s.readInt("myIDX"), std::numeric_limits<int64_t>::min() + 1);
  EXPECT_EQ(s.readString("TovoServerIP"), "");
  EXPECT_EQ(s.readStringWithDefault("TovoServerIP", "x"), "");
  EXPECT_TRUE(s.readBool("Registered"));
  EXPECT_EQ(s.readDate("last_popup_error_msg"), when);
  EXPECT_EQ(s.readString("myPassword"), "pw-unique-5521");
  // What the channel writes is what the rest of the application reads.
  EXPECT_EQ(Preference::readIntWithDefault("serverOffset", 7), 0);
  // Writes the store out first. Without a file on disk the search for the password below would
  // prove nothing.
  ASSERT_TRUE(Preference::synchronize());
  // Reads the defaults file itself instead of going through Preference, since Preference returns
  // the password by design and could not show where it is kept.
  auto plain = platform::prefs_files::readAll(root / "Library/Preferences/zuna.defaults.json",
                                              nullptr, nullptr);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->find("pw-unique-5521"), std::string::npos);
}

// Each row gives a configured host and the host and port expected from it. A suffix counts as a
// port only when it is a whole number from 1 to 65535; otherwise the text stays in the host and
// the port is 9135.
TEST(WireChannelConfig, ChannelValuesComeFromTheConfiguration) {
  struct Case {
    const char* host;
    std::string wantHost;
    uint16_t wantPort;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", 9135},
      {"10.1.2.3:7000", "10.1.2.3", 7000},
      {"signal.example.net:65535", "signal.example.net", 65535},
      {"10.1.2.3:0", "10.1.2.3:0", 9135},        // not a port: the value stays whole
      {"10.1.2.3:70000", "10.1.2.3:70000", 9135},
      {"10.1.2.3:7x", "10.1.2.3:7x", 9135},
      {"::1", "::1", 9135},                      // a bare IPv6 address has no port
  };
  for (const auto& c : cases) {
    // A fresh Config for each row keeps a value from the row before out of the result. apply()
    // returns its complaints, so an empty result means each line was accepted.
    auto config = std::make_shared<platform::Config>();
    ASSERT_TRUE(config->apply(std::string("signalling.host.international = ") + c.host +
                              "\nchannel.key.k0 = 0x80000001\nchannel.key.k1 = 2\n"
                              "channel.key.k3 = 0xffffffff\nsupport.nickname.prefix = Help\n"
                              "conference.host = 10.9.9.9\n")
                    .empty());
    // channelConfigFromPlatform() takes no argument and reads the current configuration, so the
    // row's Config has to be installed before the call.
    platform::Config::setCurrent(config);
    auto channel = channelConfigFromPlatform();
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(channel->defaultHost, c.wantHost) << c.host;
    EXPECT_EQ(channel->defaultPort, c.wantPort) << c.host;
    // k0 and k3 have the top bit set, so they survive only if the words are read as unsigned
    // 32-bit values.
    EXPECT_EQ(channel->keyWords.k0, 0x80000001u);
    EXPECT_EQ(channel->keyWords.k1, 2u);
    EXPECT_EQ(channel->keyWords.k3, 0xffffffffu);
    EXPECT_EQ(channel->supportNicknamePrefix, "Help");
    EXPECT_EQ(channel->conferenceHost, "10.9.9.9");
  }
}

TEST(WireConfig, WebCallHostAndHttpCaFileAreSettings) {
  platform::Config built;
  EXPECT_EQ(built.webCallHost(), "127.0.0.1:8080");
  EXPECT_EQ(built.httpCaFile(), "");
  platform::Config config;
  EXPECT_TRUE(config.apply("webcall.host = pics.example.net\nhttp.ca.file = /etc/zuna/ca.pem\n").empty());
  EXPECT_EQ(config.webCallHost(), "pics.example.net");
  EXPECT_EQ(config.httpCaFile(), "/etc/zuna/ca.pem");
  // One bad line gives one complaint, and the host accepted earlier stays in force.
  EXPECT_EQ(config.apply("webcall.host = a b\n").size(), 1u);  // not a host: refused, kept
  EXPECT_EQ(config.webCallHost(), "pics.example.net");
}

}  // namespace
