/*
 * Starts a kamailio process on a free loopback UDP port, with its runtime files and log in a
 * temporary directory. The constructor picks the configuration by role, and the presence role
 * first needs its sqlite store filled. Both roles then share one set of options, and ready() turns
 * true only once the port is bound.
 */
#include "kamailio_peer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace coretest {

namespace {

// The presence server's store: kamailio's own sqlite schema (version table and presence tables).
bool MakePresenceStore(const std::string& db) {
  // The standard script goes first because the presence script adds its rows to the version table
  // made there.
  std::string cmd = "cat /usr/share/kamailio/db_sqlite/standard-create.sql "
                    "/usr/share/kamailio/db_sqlite/presence-create.sql | sqlite3 '" + db + "'";
  return system(cmd.c_str()) == 0;
}

}  // namespace

Kamailio::Kamailio(KamailioRole role) : port_(sipua_test::FreeUdpPort()) {
  char tmpl[] = "/tmp/siglayer-kamailio-XXXXXX";
  char* d = mkdtemp(tmpl);
  dir_ = d != nullptr ? d : "/tmp";
  std::vector<std::string> args;
  if (role == KamailioRole::Presence) {
#ifdef PRESENCE_TEST_DIR
    std::string db = dir_ + "/presence.db";
    if (d == nullptr || !MakePresenceStore(db)) return;  // not ready: the test fails loudly
    args = {"kamailio", "-f", std::string(PRESENCE_TEST_DIR) + "/kamailio_presence.cfg", "-A",
            "DBURL=\"sqlite:///" + db + "\""};
#else
    return;
#endif
  } else {
    args = {"kamailio", "-f", std::string(SIGLAYER_SIPUA_PEERS) + "/kamailio.cfg", "-A", "UAS_URI=\"sip:127.0.0.1:9\""};
  }
  for (const std::string& a : {std::string("-DD"), std::string("-E"), std::string("-m"), std::string("32"),
                               std::string("-M"), std::string("8"), std::string("-Y"), dir_, std::string("-w"), dir_,
                               std::string("-l"), "udp:127.0.0.1:" + std::to_string(port_)})
    args.push_back(a);
  process_ = new sipua_test::PeerProcess(args, dir_ + "/kamailio.log");
  ready_ = process_->started() && sipua_test::WaitUdpBound(*process_, port_, 10000);
}

Kamailio::~Kamailio() {
  // The process object goes first, since kamailio works and logs in the directory removed next.
  delete process_;
  // When mkdtemp fails, dir_ is plain /tmp, so the prefix test keeps the recursive delete off the
  // shared directory.
  if (dir_.rfind("/tmp/siglayer-kamailio-", 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Kamailio::log() const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace coretest
