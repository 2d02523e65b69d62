// The configuration store: reads with defaults, setting and removing, and the file loader's rules
// (sections, item lines, trailing spaces, over-long and CRLF lines); the file is only read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kwvoip/core/config_store.h"

namespace {

// A file with |text| in a temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& text, mode_t mode = 0644) {
    char tmpl[] = "/tmp/coreconfig-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    (void)!write(fd, text.data(), text.size());
    close(fd);
    chmod(path_.c_str(), mode);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

struct Store {
  explicit Store(const char* file) : cfg(tovo_voip_config_new(file)) {}
  ~Store() { tovo_voip_config_destroy(cfg); }
  const char* Get(const char* section, const char* key) { return tovo_voip_config_get_string(cfg, section, key, nullptr); }
  KWVoipConfig* cfg;
};

}  // namespace

TEST(ConfigStore, EmptyStoreGivesDefaultsAndSettersCreateInOrder) {
  Store s(nullptr);
  EXPECT_STREQ(tovo_voip_config_get_string(s.cfg, "sip", "root_ca", "/ca.pem"), "/ca.pem");
  EXPECT_EQ(tovo_voip_config_get_int(s.cfg, "sip", "verify_server_certs", 1), 1);
  EXPECT_FLOAT_EQ(tovo_voip_config_get_float(s.cfg, "sound", "mic_gain", 1.0f), 1.0f);

  // Removing a key of a missing section creates nothing.
  tovo_voip_config_set_string(s.cfg, "net", "mtu", nullptr);
  EXPECT_FALSE(tovo_voip_config_has_section(s.cfg, "net"));

  tovo_voip_config_set_int(s.cfg, "net", "mtu", -1480);
  EXPECT_STREQ(s.Get("net", "mtu"), "-1480");
  tovo_voip_config_set_string(s.cfg, "net", "mtu", "1200");
  EXPECT_EQ(tovo_voip_config_item_count(s.cfg, "net"), 1);
  tovo_voip_config_set_string(s.cfg, "net", "mtu", nullptr);
  EXPECT_TRUE(tovo_voip_config_has_section(s.cfg, "net"));
  EXPECT_EQ(s.Get("net", "mtu"), nullptr);
  tovo_voip_config_clean_section(s.cfg, "net");
  EXPECT_FALSE(tovo_voip_config_has_section(s.cfg, "net"));
  // Names are case-sensitive.
  tovo_voip_config_set_string(s.cfg, "Sip", "Key", "v");
  EXPECT_EQ(s.Get("sip", "key"), nullptr);
}

TEST(ConfigStore, NumbersReadByTheirRules) {
  Store s(nullptr);
  struct Case {
    const char* value;
    int as_int;
    float as_float;
  } cases[] = {{"12abc", 12, 12.0f}, {"abc", 0, -1.0f}, {"0.05", 0, 0.05f}, {" 7", 7, 7.0f}, {"-3", -3, -3.0f}};
  for (const Case& c : cases) {
    tovo_voip_config_set_string(s.cfg, "sound", "x", c.value);
    EXPECT_EQ(tovo_voip_config_get_int(s.cfg, "sound", "x", 99), c.as_int) << c.value;
    EXPECT_FLOAT_EQ(tovo_voip_config_get_float(s.cfg, "sound", "x", -1.0f), c.as_float) << c.value;
  }
}

TEST(ConfigStore, LoaderReadsSectionsAndItemsByItsRules) {
  std::string over_long = "long=" + std::string(1100, 'x') + "\n";
  TempFile file(
      "orphan=dropped\n"
      "[net]\n"
      "key = value   \n"
      "  [ sound ] trailing\n"
      "ec=1\n"
      "text [x] = item\n"
      "[net]\n"
      "mtu=1200\r\n"
      "empty=\n"
      "blank=   \n"
      " = nokey\n"
      "[broken\n"
      "after=broken\n"
      "[]\n"
      "still=net?\n" +
      over_long + "last = kept   ");
  Store s(file.path());
  EXPECT_EQ(s.Get("net", "orphan"), nullptr);
  EXPECT_STREQ(s.Get("net", "key"), " value");  // leading space kept, trailing ones dropped
  EXPECT_STREQ(s.Get("sound", "ec"), "1");
  EXPECT_STREQ(s.Get("sound", "text"), " item");  // other text before '[': an item line
  // Two [net] headers feed one section; CR stays in the value.
  EXPECT_STREQ(s.Get("net", "mtu"), "1200\r");
  EXPECT_EQ(s.Get("net", "empty"), nullptr);
  EXPECT_STREQ(s.Get("net", "blank"), " ");  // the first character is never cut
  EXPECT_EQ(s.Get("net", ""), nullptr);
  // "[broken" and "[]" change nothing: the items stay in [net].
  EXPECT_STREQ(s.Get("net", "after"), "broken");
  EXPECT_STREQ(s.Get("net", "still"), "net?");
  // A line past the buffer is read in pieces: the key gets the first 1018 bytes.
  ASSERT_NE(s.Get("net", "long"), nullptr);
  EXPECT_EQ(std::string(s.Get("net", "long")).size(), 1023u - 5u);
  // The last line without '\n' keeps its trailing spaces.
  EXPECT_STREQ(s.Get("net", "last"), " kept   ");
}

TEST(ConfigStore, LoaderNeitherWritesNorChangesTheFileMode) {
  TempFile file("[sip]\nroot_ca=/etc/ca.pem\n", 0644);
  struct stat before;
  ASSERT_EQ(stat(file.path(), &before), 0);
  {
    Store s(file.path());
    EXPECT_STREQ(s.Get("sip", "root_ca"), "/etc/ca.pem");
  }
  struct stat after;
  ASSERT_EQ(stat(file.path(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_size, before.st_size);
  // A file that cannot be read gives an empty store.
  TempFile closed("[sip]\nx=1\n", 0000);
  Store s(geteuid() == 0 ? "/nonexistent/zuna.cfg" : closed.path());
  EXPECT_EQ(s.Get("sip", "x"), nullptr);
}
