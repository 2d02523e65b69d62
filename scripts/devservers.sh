#!/usr/bin/env bash
# Starts the local development servers the zuna program talks to:
#   - the HTTP API server (devserver/http/onair_server.py) on 127.0.0.1:8080 and, with a test CA
#     made under $ZUNA_HOME, HTTPS on 127.0.0.1:8443, with a user of its Facebook stand-in (the
#     one the program's Facebook login stand-in signs in as);
#   - the signalling server (zuna-signal-server) on the port of the configured signalling host
#     (9135 unless the file says "host:port"), and a second one at that port on the developer
#     page's second address ("debug.signal.server.2", 127.0.0.2), so that choice 2 logs in there;
#   - the SIP registrar and proxy (kamailio with devserver/kamailio/zuna_dev.cfg) on UDP
#     127.0.0.1:5060 and TLS 127.0.0.1:5061 (certificate from the test CA), its digests (HA1) read
#     from the user table that the HTTP API server writes;
#   - the phone network behind kamailio's gateway route for calls to telephone numbers (baresip,
#     devserver/gateway/phone_gateway.py) on UDP 127.0.0.1:5072;
#   - the video-room signalling server (devserver/easyrtc/server.js, EasyRTC over Socket.IO) on
#     HTTPS 127.0.0.2:8443 (certificate from the test CA), with its test page for a browser;
#   - the conference server (zuna-conference-server): rooms reached through the SIP server, SIP on
#     UDP 127.0.0.1:5070, its control port 127.0.0.1:5071 behind the HTTP API server's conference
#     scripts, phone legs dialled through the SIP server.
# Both use one user table ($ZUNA_HOME/devservers/onair.sqlite) holding a demo user, and one
# configuration file: the application's zuna.conf ($ZUNA_CONFIG, else
# $ZUNA_HOME/Library/Preferences/zuna.conf). When that file is missing, or was written by this
# script, it is (re)written with the CA file and the cipher key words (made once at random and
# kept; the file is private to the user).
#
#   scripts/devservers.sh          run in the foreground until Ctrl-C
#   scripts/devservers.sh start    start in the background and return when both are ready
#   scripts/devservers.sh stop     stop what "start" started
#
# ZUNA_BUILD_DIR (default build/dev) is where zuna-signal-server was built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-run}"

export ZUNA_HOME="${ZUNA_HOME:-$HOME/.local/share/zuna}"
state="$ZUNA_HOME/devservers"
conf="${ZUNA_CONFIG:-$ZUNA_HOME/Library/Preferences/zuna.conf}"
build="${ZUNA_BUILD_DIR:-$root/build/dev}"
signal_bin="$build/devserver/zuna-signal-server"
conference_bin="$build/devserver/zuna-conference-server"
walkie_bin="$build/devserver/zuna-walkie-server"
marker="# Written by scripts/devservers.sh"
pidfile="$state/pids"

# Stops the servers and returns once they have exited (a server still up after 5 s is killed), so
# "stopped" is true when it is said and the ports are free for the next start.
stop_servers() {
  [[ -f "$pidfile" ]] || return 0
  local pids=() pid tries
  while read -r pid; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null && pids+=("$pid")
  done <"$pidfile"
  for pid in "${pids[@]}"; do
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$pidfile"
}

if [[ "$mode" == "stop" ]]; then
  stop_servers
  exit 0
fi
if [[ "$mode" != "run" && "$mode" != "start" ]]; then
  echo "usage: $0 [start|stop]" >&2
  exit 2
fi
for bin in "$signal_bin" "$conference_bin" "$walkie_bin"; do
  if [[ ! -x "$bin" ]]; then
    echo "devservers: $bin is missing; build first (cmake --build --preset dev)" >&2
    exit 1
  fi
done

umask 077
mkdir -p "$state" "$(dirname "$conf")"
stop_servers  # servers of an earlier "start" that was not stopped

# The demo user's password: made once, kept private under $ZUNA_HOME.
if [[ ! -s "$state/demo-password" ]]; then
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$state/demo-password"
fi
demo_password="$(cat "$state/demo-password")"
# A second demo user to chat with (a second zuna program, see scripts/run.sh).
if [[ ! -s "$state/demo2-password" ]]; then
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$state/demo2-password"
fi
demo2_password="$(cat "$state/demo2-password")"
# A third demo user, for conferences of three.
if [[ ! -s "$state/demo3-password" ]]; then
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$state/demo3-password"
fi
demo3_password="$(cat "$state/demo3-password")"

# The configuration both servers and the application read.
if [[ ! -e "$conf" ]] || grep -qxF "$marker" "$conf"; then
  word() {
    local name="$1" old=""
    [[ -f "$conf" ]] && old="$(sed -n "s/^$name = \(0x[0-9a-f]\{8\}\)$/\1/p" "$conf")"
    [[ -n "$old" ]] && echo "$old" || echo "0x$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  }
  k0="$(word channel.key.k0)"
  k1="$(word channel.key.k1)"
  k3="$(word channel.key.k3)"
  # The key of the passwords derived from Google and Facebook identities: random, made once and
  # kept (the file is private to the user); none is in the repository.
  signin_secret=""
  [[ -f "$conf" ]] && signin_secret="$(sed -n 's/^signin.secret = \([A-Za-z0-9]\{32,\}\)$/\1/p' "$conf")"
  [[ -n "$signin_secret" ]] || signin_secret="$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
  # The conference back end's access password (13 characters) and cipher key (32): random, made
  # once and kept; the program has none built in.
  conference_password=""
  conference_key=""
  if [[ -f "$conf" ]]; then
    conference_password="$(sed -n 's/^conference.password = \([0-9a-f]\{13\}\)$/\1/p' "$conf")"
    conference_key="$(sed -n 's/^conference.cipher.key = \([0-9a-f]\{32\}\)$/\1/p' "$conf")"
  fi
  [[ -n "$conference_password" ]] || conference_password="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n' | cut -c1-13)"
  [[ -n "$conference_key" ]] || conference_key="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  tmp="$conf.tmp.$$"
  {
    echo "$marker"
    echo "# Delete this line to keep your own changes; the script then leaves the file alone."
    echo "signalling.host.china = 127.0.0.1"
    echo "signalling.host.international = 127.0.0.1"
    echo "http.api.host = 127.0.0.1:8080"
    echo "http.api.tls.host = 127.0.0.1:8443"
    echo "webcall.host = 127.0.0.1:8080"
    echo "conference.backend.host = 127.0.0.1:8080"
    echo "conference.backend.tls.host = 127.0.0.1:8443"
    echo "exchange.rate.host = 127.0.0.1:8080"
    echo "attachment.port = 8080"
    echo "http.ca.file = $state/tls/ca.pem"
    # The home-guard device status and smart switch scripts (plain HTTP, as the devices speak).
    echo "home.status.url = http://127.0.0.1:8080"
    echo "home.switch.url = http://127.0.0.1:8080"
    # The file manager's Email leaves its mails in Outbox/mail under each program's own home.
    echo "mail.outbox = Outbox/mail"
    # The demo account's name, which skips the address book: neither demo user has it, so both
    # read their contacts.vcf.
    echo "demo.account = zunaguest"
    # The address-book match goes to the timeline back end over TLS.
    echo "timeline.host = 127.0.0.1:8443"
    # The timeline's other requests and photos go over HTTPS too; uploads on the TLS port.
    echo "timeline.tls = on"
    echo "attachment.tls.port = 8443"
    # The development push poller fetches this device's queued pushes every 2 s.
    echo "push.dev.poll = 2"
    # SIP over TLS to the development SIP server trusts the test CA.
    echo "sip.ca.file = $state/tls/ca.pem"
    echo "channel.key.k0 = $k0"
    echo "channel.key.k1 = $k1"
    echo "channel.key.k3 = $k3"
    echo "signin.secret = $signin_secret"
    echo "conference.password = $conference_password"
    echo "conference.cipher.key = $conference_key"
    echo "google.fake.user = 104920384756102938475,demo.google@example.org"
    echo "location.source = fixed:33.415124,-117.313123"
    # Everything runs on this machine: no UPnP gateway search on the network after each login.
    echo "upnp.media.ports = off"
    # The video rooms: the EasyRTC server on 127.0.0.2 (port 8443), webrtcbin peer connections
    # gathering on loopback only.
    echo "video.signalling.host.first = 127.0.0.2"
    echo "video.signalling.host.second = 127.0.0.2"
    echo "conference.broadcast.host = 127.0.0.2"
    echo "webrtc.engine = gst"
    echo "webrtc.ice.addresses = 127.0.0.1"
    # The developer page's two alternative signalling servers.
    echo "debug.signal.server.1 = 127.0.0.1"
    echo "debug.signal.server.2 = 127.0.0.2"
  } >"$tmp"
  chmod 600 "$tmp"
  mv -f "$tmp" "$conf"
else
  echo "devservers: using $conf as it is (not written by this script)" >&2
fi

# The gateway phone's number in each demo user's address book (the homes of scripts/run.sh's first,
# --second and --third programs), so that a conference or the dialer can pick it; an address book
# already there is left alone.
gateway_phone_number="+442079460958"
for home in "${ZUNA_HOME%/}" "${ZUNA_HOME%/}-2" "${ZUNA_HOME%/}-3"; do
  book="$home/Library/AddressBook/contacts.vcf"
  [[ -e "$book" ]] && continue
  mkdir -p "$(dirname "$book")"
  printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Phone Line\r\nN:;Phone Line;;;\r\nTEL;TYPE=CELL:%s\r\nEND:VCARD\r\n' \
    "$gateway_phone_number" >"$book"
done

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}

# Waits until |file| holds a line starting with |word| or the process |pid| is gone.
wait_ready() {
  local file="$1" word="$2" pid="$3" name="$4"
  for _ in $(seq 1 200); do
    grep -q "^$word" "$file" 2>/dev/null && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "devservers: $name stopped at start; see $file" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "devservers: $name did not become ready; see $file" >&2
  return 1
}

trap 'cleanup' ERR INT TERM
sip_udp="127.0.0.1:5060"
sip_tls="127.0.0.1:5061"
walkie_port=9335
python3 "$root/devserver/http/onair_server.py" --http-port 8080 --https-port 8443 \
  --tls-dir "$state/tls" --db "$state/onair.sqlite" --files "$state/files" \
  --sip-server "$sip_tls" --sip-udp-server "$sip_udp" --rwt-server "127.0.0.1:$walkie_port" \
  --user "1001:zunademo:$demo_password:Demo:+12025550101" \
  --user "1002:zunademo2:$demo2_password:Demo Two:+12025550102" \
  --user "1003:zunademo3:$demo3_password:Demo Three:+12025550103" \
  --conference-control 127.0.0.1:5071 --conference-config "$conf" \
  --facebook-user "fake-facebook-token:10203040506070809:Demo Facebook:demo.facebook@example.org" \
  >"$state/http.log" 2>&1 &
pids+=($!)
wait_ready "$state/http.log" READY "${pids[-1]}" "HTTP API server" || { cleanup; exit 1; }
# A demo group of both demo users, through the HTTP server's group control.
python3 -c 'import urllib.request; urllib.request.build_opener(urllib.request.ProxyHandler({})).open(urllib.request.Request(
    "http://127.0.0.1:8080/_dev/groups", method="POST",
    data=b"[{\"gid\": 1, \"name\": \"Demo group\", \"members\": [1001, 1002]}]"), timeout=10).read()' ||
  { echo "devservers: the demo group could not be added" >&2; cleanup; exit 1; }
# The demo users are friends of each other, so that they can call and chat at once.
python3 -c 'import urllib.request; urllib.request.build_opener(urllib.request.ProxyHandler({})).open(urllib.request.Request(
    "http://127.0.0.1:8080/_dev/users", method="POST",
    data=b"[{\"idx\": 1001, \"buddies\": [1002, 1003]}, {\"idx\": 1002, \"buddies\": [1001, 1003]},"
         b" {\"idx\": 1003, \"buddies\": [1001, 1002]}]"), timeout=10).read()' ||
  { echo "devservers: the demo users could not be made friends" >&2; cleanup; exit 1; }
# The home guard "zunademo2" watches three devices (the smoke sensor warns) and owns a switch
# box with switches in slots 0 and 2.
python3 -c 'import urllib.request; urllib.request.build_opener(urllib.request.ProxyHandler({})).open(urllib.request.Request(
    "http://127.0.0.1:8080/_dev/home", method="POST",
    data=b"{\"owner\": 1002, \"devices\": [{\"name\": \"Front door\", \"line\": \"door contact\", \"warning\": false},"
         b" {\"name\": \"Kitchen smoke\", \"line\": \"smoke detector\", \"warning\": true},"
         b" {\"name\": \"Window\", \"line\": \"glass break\", \"warning\": false}],"
         b" \"switches\": [{\"slot\": 0, \"parts\": \"Desk lamp_A1B2_0101_A1B2_0100\", \"state\": \"0\"},"
         b" {\"slot\": 2, \"parts\": \"Heater_C3D4_0201_C3D4_0200\", \"state\": \"1\", \"timer_start\": \"07:00\"}]}"), timeout=10).read()' ||
  { echo "devservers: the demo home devices could not be added" >&2; cleanup; exit 1; }
# Profile photos of the demo users (the possible-friend card and the photo viewer show them):
# made once with the vips tool, a full-size one and its 80-pixel thumbnail.
mkdir -p "$state/files/profiles/thumbs"
for idx in 1001 1002 1003; do
  full="$state/files/profiles/photo_$idx.jpg"
  if [[ ! -f "$full" ]] && command -v vips >/dev/null; then
    vips gaussnoise "$full" 480 480 --mean 128 --sigma 40 >/dev/null 2>&1 || true
    vips thumbnail "$full" "$state/files/profiles/thumbs/photo_$idx.jpg" 80 >/dev/null 2>&1 || true
  fi
done

# Its login reply names no STUN server (0.0.0.0): everything runs on this machine, where no STUN
# server maps an address, and the call core would wait about 2.5 s for candidates before each INVITE.
"$signal_bin" --config "$conf" --user-db "$state/onair.sqlite" --sip-server "$sip_tls" \
  --stun-host 0.0.0.0 >"$state/signal.log" 2>&1 &
pids+=($!)
wait_ready "$state/signal.log" READY "${pids[-1]}" "signalling server" || { cleanup; exit 1; }
signal_port="$(sed -n 's/^READY port=\([0-9]*\).*/\1/p' "$state/signal.log")"
# The developer page's choice 2, on the same user table: started only on a loopback address of
# its own (a file of the user's own may name another host; none is served from here).
signal_second="$(sed -n 's/^debug\.signal\.server\.2 *= *\([0-9.]*\) *$/\1/p' "$conf" | tail -n 1)"
signal_second="${signal_second:-127.0.0.2}"
if [[ "$signal_second" =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ && "$signal_second" != "127.0.0.1" ]]; then
  "$signal_bin" --config "$conf" --user-db "$state/onair.sqlite" --sip-server "$sip_tls" \
    --stun-host 0.0.0.0 --bind "$signal_second" --port "$signal_port" >"$state/signal-2.log" 2>&1 &
  pids+=($!)
  wait_ready "$state/signal-2.log" READY "${pids[-1]}" "second signalling server" || { cleanup; exit 1; }
else
  signal_second=""
fi

# The walkie-talkie server (getrwtservice.php names it), logins checked in the shared user table.
"$walkie_bin" --config "$conf" --user-db "$state/onair.sqlite" --port "$walkie_port" >"$state/walkie.log" 2>&1 &
pids+=($!)
wait_ready "$state/walkie.log" READY "${pids[-1]}" "walkie-talkie server" || { cleanup; exit 1; }

# The phone network behind the SIP server's gateway route: baresip answering calls to telephone
# numbers after a ring delay (devserver/gateway/phone_gateway.py; its recordings in $state/phone).
phone_sip="127.0.0.1:5072"
python3 "$root/devserver/gateway/phone_gateway.py" --sip "$phone_sip" --api "http://127.0.0.1:8080" \
  --dir "$state/phone" >"$state/phone.log" 2>&1 &
pids+=($!)
wait_ready "$state/phone.log" READY "${pids[-1]}" "phone gateway" || { cleanup; exit 1; }

# The SIP server: kamailio in the foreground of its own process, TLS with the HTTP server's
# certificate (signed by the test CA), digests from the shared user table.
mkdir -p "$state/kamailio"
printf '%s\n' "[server:default]" "method = TLSv1.2+" "verify_certificate = no" "require_certificate = no" \
  "certificate = $state/tls/server.pem" "private_key = $state/tls/server.key" "" \
  "[client:default]" "method = TLSv1.2+" "verify_certificate = no" "require_certificate = no" \
  >"$state/kamailio/tls.cfg"
kamailio -f "$root/devserver/kamailio/zuna_dev.cfg" -DD -E -m 64 -M 8 \
  -Y "$state/kamailio" -w "$state/kamailio" \
  -A "DBURL=\"sqlite:///$state/onair.sqlite\"" -A "TLS_CFG=\"$state/kamailio/tls.cfg\"" \
  -A 'SIP_REALM="zuna.dev"' -l "udp:$sip_udp" -l "tls:$sip_tls" \
  -A "PHONE_URI=\"sip:phone@$phone_sip\"" -A 'GATEWAY_API="http://127.0.0.1:8080"' >"$state/kamailio.log" 2>&1 &
pids+=($!)
sip_ready=""
for _ in $(seq 1 100); do
  if [[ -n "$(ss -Hlnt "sport = :${sip_tls##*:}" 2>/dev/null)" && -n "$(ss -Hlnu "sport = :${sip_udp##*:}" 2>/dev/null)" ]]; then
    sip_ready=1
    break
  fi
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$sip_ready" ]]; then
  echo "devservers: the SIP server (kamailio) did not start; see $state/kamailio.log" >&2
  cleanup
  exit 1
fi

# The conference server: rooms through the SIP server, phone legs dialled through it.
"$conference_bin" --address 127.0.0.1 --sip-port 5070 --control-port 5071 --proxy "$sip_udp" \
  >"$state/conference.log" 2>&1 &
pids+=($!)
wait_ready "$state/conference.log" READY "${pids[-1]}" "conference server" || { cleanup; exit 1; }

# The video-room signalling server, with a certificate of the test CA for 127.0.0.2.
easyrtc_host="127.0.0.2"
node "$root/devserver/easyrtc/server.js" --host "$easyrtc_host" --port 8443 --tls-dir "$state/tls" \
  >"$state/easyrtc.log" 2>&1 &
pids+=($!)
wait_ready "$state/easyrtc.log" READY "${pids[-1]}" "video-room signalling server" || { cleanup; exit 1; }

echo "devservers: HTTP 127.0.0.1:8080, HTTPS 127.0.0.1:8443 (CA $state/tls/ca.pem)," \
  "signalling $(sed -n 's/^READY port=//p' "$state/signal.log")${signal_second:+ (also on $signal_second)};" \
  "demo user \"zunademo\"" \
  "(index 1001, password in $state/demo-password) and \"zunademo2\" (index 1002, password in" \
  "$state/demo2-password) and \"zunademo3\" (index 1003, password in $state/demo3-password); SIP UDP" \
  "$sip_udp, TLS $sip_tls; walkie-talkie 127.0.0.1:$walkie_port; conference server SIP 127.0.0.1:5070; configuration $conf" >&2
echo "devservers: video rooms on https://$easyrtc_host:8443 (EasyRTC); test page for room 1001:" \
  "https://$easyrtc_host:8443/?room=1001&mode=member&codec=VP8 (trust $state/tls/ca.pem; run the" \
  "browser, the servers and the programs in one namespace of scripts/own-network.sh, see devserver/easyrtc/README.md)" >&2

if [[ "$mode" == "start" ]]; then
  printf '%s\n' "${pids[@]}" >"$pidfile"
  exit 0
fi
trap 'cleanup' EXIT
wait
