// Readers of the HTTP API's XML user lists and SIP-account replies (DQXMLAgent).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/users.h"

// What the reply readers read from and write to the settings store. The application's instance
// (shared(), see http/app_settings.h) sits on Preference; tests install a fake with setShared().
class ReplySettings {
 public:
  virtual ~ReplySettings() = default;
  // The setting "myIDX" (0 when unset).
  virtual int32_t myIDX() = 0;
  // Writes the setting |key| ("sip_<id>") = |fields|: user name, password, server address, or
  // fewer when the reply lacked some. The password element is a credential: it must land in
  // the secure credential store only, never in the plain settings file.
  virtual void writeSipAccount(const std::string& key, const std::vector<std::string>& fields) = 0;

  static ReplySettings& shared();
  // |settings| must outlive its use; nullptr restores the built-in instance.
  static void setShared(ReplySettings* settings);
};

// One "f" element of a user list: the fields a ZunaUser is made from.
struct DQXMLUser {
  int32_t idx = 0;
  std::string address;   // "id"
  std::string nickname;  // "nn", URL-decoded; empty when that is not UTF-8
  int32_t joint = 0;     // "jf", friends in common
  bool operator==(const DQXMLUser&) const = default;
};

// Reads a reply of user elements "f" and SIP-account elements "s" (any root, attributes only,
// text ignored). Synchronous on the caller's thread; one agent per reply.
class DQXMLAgent {
 public:
  // |settings| must outlive the agent.
  explicit DQXMLAgent(ReplySettings& settings = ReplySettings::shared()) : settings_(settings) {}

  void initXMLParser(std::string bytes);
  // Kept for the callers' sake: the agent is always its own parser delegate.
  void setDelegate(const void*) {}
  // The users in document order (own index and indexes outside 1..4,999,999 dropped), or nothing
  // when the document is not well-formed. "s" elements met before an error stay written.
  std::optional<std::vector<DQXMLUser>> parse();

  // As parse(), as the in-memory users the callers store (idx, address, nickname, joint).
  std::optional<ZunaUserList> parseUsers();
  // As parseUsers(), reading |bytes| in place of the text given to initXMLParser (no copy of it);
  // result() is left as it was.
  std::optional<ZunaUserList> parseUsersOf(std::string_view bytes);
  static std::shared_ptr<ZunaUser> toZunaUser(const DQXMLUser& user);
  static std::shared_ptr<ZunaUser> toZunaUser(DQXMLUser&& user);

  // Off: every reply goes through the full XML tree, also the plain flat user lists that are
  // otherwise read straight from the bytes (the two give the same users).
  void setReadsFlatListsDirectly(bool on) { flatFirst_ = on; }
  // Whether |bytes| is such a flat user list.
  static bool isFlatUserList(std::string_view bytes);

  const std::optional<std::vector<DQXMLUser>>& result() const { return result_; }
  void setResult(std::optional<std::vector<DQXMLUser>> r) { result_ = std::move(r); }

 private:
  // Reads the document |bytes| into result_ (none when it is not well-formed).
  void read(std::string_view bytes);
  // Writes the document's SIP accounts and hands each kept user to |onUser| in document order;
  // false when the document is not well-formed (the users handed over before it then count for
  // nothing).
  // |flatTried|: the bytes are known not to be a flat user list.
  bool readUsers(std::string_view bytes, const std::function<void(DQXMLUser&&)>& onUser, bool flatTried = false);

  ReplySettings& settings_;
  std::string bytes_;
  std::optional<std::vector<DQXMLUser>> result_;
  bool flatFirst_ = true;
};
