// Deployment configuration: built-in development values, the file format, and secrets kept out
// of reports and logs.
#include "platform/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/log.h"
#include "platform/tests/prefs_test_support.h"

namespace platform {
namespace {
namespace fs = std::filesystem;

// A default-constructed Config has read no file, so these are the values a developer gets without
// any setup.
TEST(Config, BuiltInValuesPointAtTheLocalDevelopmentServers) {
  Config c;
  for (const std::string* host :
       {&c.signallingHostChina(), &c.signallingHostInternational(), &c.httpApiHost(),
        &c.walkieTalkieHost(), &c.walkieTalkieHostAsia(), &c.walkieTalkieHostEurope(),
        &c.stunHost(), &c.conferenceHost(), &c.broadcastConferenceHost(),
        &c.videoSignallingHostFirst(), &c.videoSignallingHostSecond(),
        &c.conferenceBackendHost()}) {
    // rfind() with position 0 can match at the start alone, so this is a prefix test that lets a
    // port follow the address.
    EXPECT_EQ(host->rfind("127.0.0.1", 0), 0u) << *host;
  }
  EXPECT_EQ(c.linkKeyWords(), c.channelKeyWords());
  // No conference secret is built in: without the file's no conference starts.
  EXPECT_TRUE(c.conferenceCipherKey().empty());
  EXPECT_TRUE(c.conferencePassword().empty());
  EXPECT_FALSE(c.conferenceConfigured());
  // Without a value of its own the TLS host takes that of the plain backend host.
  EXPECT_EQ(c.conferenceBackendTlsHost(), c.conferenceBackendHost());
  // Expects that no other configuration is installed, which is why the fixture below clears the
  // current one after each of its tests.
  EXPECT_EQ(Config::current()->httpApiHost(), c.httpApiHost());
}

// Either secret alone is accepted without a complaint yet leaves conferences unconfigured; it
// takes both.
TEST(Config, ConferenceNeedsBothSecretsOfTheFile) {
  struct Case {
    const char* lines;
    bool configured;
  };
  const Case cases[] = {
      {"conference.password = Abc123456789x\n", false},
      {"conference.cipher.key = 0123456789abcdef0123456789abcdef\n", false},
      {"conference.password = Abc123456789x\nconference.cipher.key = 0123456789abcdef0123456789abcdef\n", true},
  };
  for (const auto& k : cases) {
    Config c;
    EXPECT_TRUE(c.apply(k.lines).empty()) << k.lines;
    EXPECT_EQ(c.conferenceConfigured(), k.configured) << k.lines;
  }
  // Once the file names a TLS host, the fallback to the plain one no longer applies.
  Config c;
  c.apply("conference.backend.host = api.example.net:8080\nconference.backend.tls.host = api.example.net:8443\n");
  EXPECT_EQ(c.conferenceBackendHost(), "api.example.net:8080");
  EXPECT_EQ(c.conferenceBackendTlsHost(), "api.example.net:8443");
}

// Walks through the format in one go: comment and blank lines, a CRLF ending, spaces around names
// and values or none at all, quotes that keep the spaces inside them, and numbers in hex or
// decimal.
TEST(Config, FileValuesReplaceTheBuiltInOnes) {
  Config c;
  auto problems = c.apply(
      "# deployment\n"
      "\n"
      "signalling.host.china = cn.example.net\r\n"
      "  signalling.host.international=intl.example.net  \n"
      "http.api.host = api.example.net:8080\n"
      "support.nickname.prefix = \" Zuna Team \"\n"
      "channel.key.k0 = 0xDEADBEEF\n"
      "channel.key.k1 = 4294967295\n"
      "channel.key.k3 = 0x0\n"
      "link.key.k1 = 7\n"
      "conference.cipher.key = 0123456789abcdef0123456789abcdef\n");
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(c.signallingHostChina(), "cn.example.net");
  EXPECT_EQ(c.signallingHostInternational(), "intl.example.net");
  EXPECT_EQ(c.httpApiHost(), "api.example.net:8080");
  EXPECT_EQ(c.supportNicknamePrefix(), " Zuna Team ");
  // 4294967295 is 0xffffffff, the largest value a 32-bit word can hold, and an explicit zero is
  // accepted as well.
  EXPECT_EQ(c.channelKeyWords(), (Config::KeyWords{0xdeadbeefu, 0xffffffffu, 0u}));
  // Link words not in the file are the channel's.
  EXPECT_EQ(c.linkKeyWords(), (Config::KeyWords{0xdeadbeefu, 7u, 0u}));
  // A name that the file does not mention keeps its built-in value.
  EXPECT_EQ(c.stunHost(), Config().stunHost());
}

// The UPnP media-port mapping stays on unless the file switches it off.
TEST(Config, UpnpMediaPortMappingIsOnUnlessSwitchedOff) {
  EXPECT_TRUE(Config().upnpMediaPorts());
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"on", true}, {"yes", true}, {"off", false}, {"no", false}, {"false", false}, {"0", false}};
  for (const Case& c : cases) {
    // A new object for each case keeps one case's setting from hiding a failure in the next.
    Config config;
    EXPECT_TRUE(config.apply(std::string("upnp.media.ports = ") + c.value + "\n").empty()) << c.value;
    EXPECT_EQ(config.upnpMediaPorts(), c.on) << c.value;
  }
}

// The attachment server's upload limit: 64 MiB unless the file says otherwise; a value that is
// not a plain decimal number (or does not fit 64 bits) means the limit is not known (0).
TEST(Config, TheUploadLimitIsReadAsBytes) {
  // 64 * 1024 * 1024 = 67108864.
  EXPECT_EQ(Config().attachmentMaxBytes(), 67108864u);
  // The largest 64-bit number, 18446744073709551615, is expected to read as 0 too, while
  // 9999999999999999999, which lies below it, is kept as it is.
  const std::pair<const char*, uint64_t> cases[] = {
      {"1000", 1000u},        {"0", 0u},   {"18446744073709551615", 0u},
      {"9999999999999999999", 9999999999999999999u}, {"12k", 0u}, {"-5", 0u},
  };
  for (const auto& [text, want] : cases) {
    Config c;
    c.apply(std::string("attachment.max.bytes = ") + text + "\n");
    EXPECT_EQ(c.attachmentMaxBytes(), want) << text;
  }
}

// A problem report has to name the setting and its line but must not quote the value, which could
// be a secret put in the wrong place. Most bad values therefore carry the word SECRET, which is
// then searched for.
TEST(Config, BadLinesAreReportedByNameWithoutTheirValues) {
  struct Case {
    const char* line;
    const char* mentions;
  };
  const Case cases[] = {
      {"channel.key.k0 = 0x1SECRETWORD", "channel.key.k0"},
      {"channel.key.k1 = 4294967296", "channel.key.k1"},  // does not fit 32 bits
      {"channel.key.k3 = -1", "channel.key.k3"},
      {"conference.cipher.key = SECRETtooShort", "conference.cipher.key"},
      {"http.api.host = http://SECRET/", "http.api.host"},
      {"stun.host =", "stun.host"},
      {"no.such.name = SECRET", "no.such.name"},
      {"SECRET without equals sign", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Config config;
    auto problems = config.apply(std::string("# header\n") + c.line + "\n");
    // Stops the test here if nothing was reported, since the checks below read the first problem.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.mentions), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("line 2"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("SECRET"), std::string::npos) << problems[0];
    // The built-in value stays.
    EXPECT_EQ(config.channelKeyWords(), Config().channelKeyWords());
    // Rejecting a line must leave the setting as it was, not half changed or emptied.
    EXPECT_EQ(config.httpApiHost(), Config().httpApiHost());
  }
}

// Gives each test a scratch folder and a captured log, and afterwards undoes the process-wide
// changes: the log capture, the environment variable and the installed configuration.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    Log::setCaptureForTesting(&logs);
  }
  void TearDown() override {
    // The capture points at a member of this fixture, so it has to be detached before the fixture
    // is destroyed.
    Log::setCaptureForTesting(nullptr);
    ::unsetenv("ZUNA_CONFIG");
    Config::setCurrent(nullptr);
  }
  // Must stay above dir, whose initialiser calls it; members are initialised in the order they are
  // declared.
  prefs_test::ScratchDir scratch{"config"};
  fs::path dir = scratch.path();
  std::string logs;
};

TEST_F(ConfigFile, LoadAtStartInstallsTheNamedFileAndLogsNoSecret) {
  fs::path file = dir / "zuna.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(file) << "stun.host = stun.example.org\n"
                         "conference.password = Xq7-secret-13\n"
                         "channel.key.k0 = 0x13572468\n"
                         "channel.key.k1 = 0x1BADF00D1\n";
  ::setenv("ZUNA_CONFIG", file.c_str(), 1);
  ASSERT_EQ(Config::defaultFile(), file);
  // The fourth line has nine hex digits and does not fit 32 bits. The load is reported as not ok,
  // yet the three good lines still take effect.
  Config::LoadReport report = Config::loadAtStart();
  EXPECT_TRUE(report.found);
  EXPECT_FALSE(report.ok);  // the k1 line is bad
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(Config::current()->stunHost(), "stun.example.org");
  EXPECT_EQ(Config::current()->conferencePassword(), "Xq7-secret-13");
  EXPECT_EQ(Config::current()->channelKeyWords().k0, 0x13572468u);
  // The log must name the bad setting, while neither its value nor the accepted secrets may show
  // up.
  EXPECT_NE(logs.find("channel.key.k1"), std::string::npos);
  for (const char* secret : {"Xq7-secret-13", "13572468", "1BADF00D1", "324508776"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

// The same absent path is fine when passed to fromFile() but an error when the environment
// variable names it, because then somebody asked for that file. Both ways leave the built-in
// values in force.
TEST_F(ConfigFile, MissingFileMeansBuiltInValuesButANamedFileMustExist) {
  Config::LoadReport report;
  Config c = Config::fromFile(dir / "absent.conf", &report);
  EXPECT_TRUE(report.ok);
  EXPECT_FALSE(report.found);
  EXPECT_EQ(c.httpApiHost(), Config().httpApiHost());

  ::setenv("ZUNA_CONFIG", (dir / "absent.conf").c_str(), 1);
  report = Config::loadAtStart();
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(Config::current()->httpApiHost(), Config().httpApiHost());
}

}  // namespace
}  // namespace platform
