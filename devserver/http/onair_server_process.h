// Starts the development HTTP API server (onair_server.py) for a test and talks to its controls.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

// One request as the server received it, fields in the order they came.
struct OnAirRequest {
  struct File {
    std::string name;
    std::string filename;
    std::string contentType;
    size_t size = 0;
    std::string sha256;
  };
  std::string method;
  std::string scheme;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<File> files;
  std::string contentType;

  // The value of the first form (then query) field |name|, or "" when absent.
  std::string field(const std::string& name) const;
  std::vector<std::string> formNames() const;
};

// A reply the server gives instead of its own for |path| (the newest script for a path wins).
struct ScriptedReply {
  std::string path;
  int status = 200;
  std::string body;
  std::string contentType = "text/html; charset=UTF-8";
  int times = -1;          // how many requests it answers; -1 for all
  std::string after;       // hold the reply until a request to this path has been answered
  bool drop = false;       // close the connection without any reply
  bool truncate = false;   // send the body under a larger Content-Length, then hang up
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
};

// The server process for one test: started on loopback at construction with ports of its own,
// stopped and its files removed at destruction. It also puts the loopback names into "no_proxy",
// so a proxy set in the environment never sees test traffic. Construction throws std::runtime_error when the
// server does not start, so a test whose server is missing fails loudly. Use from one thread.
class OnAirServerProcess {
 public:
  struct Options {
    bool tls = true;
    // subjectAltName of the server certificate; the default names localhost and 127.0.0.1.
    std::string tlsSan;
    // More arguments of onair_server.py (such as --sip-server HOST:PORT).
    std::vector<std::string> extraArgs = {};
  };
  OnAirServerProcess();
  explicit OnAirServerProcess(Options options);
  ~OnAirServerProcess();
  OnAirServerProcess(const OnAirServerProcess&) = delete;
  OnAirServerProcess& operator=(const OnAirServerProcess&) = delete;

  // "127.0.0.1:<port>" of the plain and the TLS listener: what the client puts in its URLs.
  std::string httpHost() const;
  std::string httpsHost() const;
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  // The test CA that signed the server certificate, and a CA that signed nothing of it.
  std::filesystem::path caFile() const { return caFile_; }
  // The folder of the CA and of the current server certificate (server.pem, server.key).
  std::filesystem::path tlsDir() const { return caFile_.parent_path(); }
  std::filesystem::path untrustedCaFile() const { return caFile_.parent_path() / "other-ca.pem"; }
  // Where the server keeps stored uploads (<folder>/<name>).
  std::filesystem::path filesDir() const { return dir_ / "files"; }
  // The SQLite file of the user table, shared with the signalling server (its Options::userTable).
  std::filesystem::path userTable() const { return dir_ / "users.sqlite"; }

  void script(const ScriptedReply& reply);
  // Adds users: objects with idx, id, password and optionally nickname, email, mood, sipip and
  // buddies (a list of user indexes).
  // Objects with idx and no id/password change an existing user instead: mood, nickname,
  // photo_version, fbid.
  void addUsers(const nlohmann::json& users);
  // Groups in the shared SQLite file: objects with gid, name and members (user indexes).
  void setGroups(const nlohmann::json& groups);
  // A Graph user for the access token |token|: the "me" object, the friends list and the
  // picture bytes (empty: none) the Graph stand-in answers with over https.
  void setFacebookUser(const std::string& token, const nlohmann::json& me, const nlohmann::json& friends,
                       const std::string& picture);
  // Changes or breaks the exchange-rate answer of one currency: {"code", "rate" | "body" |
  // "status"} (GET /currency?from=USD&to=<code>).
  void exchange(const nlohmann::json& answer);
  // Stores a file the server then serves at /onair/<folder>/<name>.
  void putFile(const std::string& folder, const std::string& name, const std::string& bytes);
  std::vector<OnAirRequest> requests();
  // The home-guard devices and switch box of an owner: {"owner", "devices", "switches"}
  // (POST /_dev/home), and what the server holds for |owner| now (GET /_dev/home).
  void setHome(const nlohmann::json& owner);
  nlohmann::json home(int32_t owner);
  // The uploads the attachment scripts stored, in order: objects with script, stored, to, id, fn,
  // size and sha256.
  nlohmann::json uploads();
  // The timeline scripts' state (after expiring old uploads): posts, comments, likes, uploads and
  // the stored photo files.
  nlohmann::json timeline();
  // Holds the next |times| replies of the upload script at |path| ("/onair/<script>") after the
  // file is stored, until release(path) lets the oldest held one go.
  void hold(const std::string& path, int times = 1);
  void release(const std::string& path);
  // The paths of the replies held now, oldest first.
  std::vector<std::string> held();
  // Forgets records and scripts.
  void reset();
  // The SMS code last sent to |number| ("" when none), read on the loopback control path.
  std::string smsCode(const std::string& number);
  // Moves the clock of the SMS-code rules on by |seconds|.
  void advanceSmsClock(int seconds);
  // Stops the server now (tests of a server that went away).
  void shutDown() { stop(); }
  // The paid-call accounts and the store stand-in: POST /_dev/credit ({"idx", "credit"}) sets a
  // credit, /_dev/store ({"allow_payments", "sandbox"}) the store; both answer their state.
  std::string paidControl(const std::string& path, const std::string& body = "{}") { return control("POST", path, body); }
  // A form POST to /onair/<script> on the plain listener, as the program sends one; the reply
  // body ("" when the request failed).
  std::string postScript(const std::string& script, const std::vector<std::pair<std::string, std::string>>& form) const;

 private:
  void stop();
  std::string control(const std::string& method, const std::string& path, const std::string& body);

  std::filesystem::path dir_;
  std::filesystem::path caFile_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int httpPort_ = 0;
  int httpsPort_ = 0;
};

}  // namespace devserver
