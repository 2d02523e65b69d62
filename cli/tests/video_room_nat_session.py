#!/usr/bin/env python3
"""Two Zuna consoles, each behind a NAT of its own, in one video room on the development EasyRTC
server, their pictures relayed by coturn: the only path for media between them.

The network is made of namespaces this session makes and removes:

    public 203.0.113.1: the EasyRTC server (:8443) and coturn (:3478, UDP and TCP; relays on .1)
      <- NAT a 203.0.113.10 (masquerade) <- console "first"  10.1.0.2
      <- NAT b 203.0.113.20 (masquerade) <- console "second" 10.2.0.2

Each NAT gives every new flow a random public port ("symmetric") and drops what arrives unasked,
so neither console reaches the other's host or server-reflexive address: their ICE agents can only
meet on coturn's relayed addresses. "roomview 1001" on the first and "roomview 1001 back" on the
second; each receives the other's stamped camera pictures at 640x480 (the back camera's stamp bit
in those the first receives only), the stamps rising. Then:
  - both programs' logs name the same selected ICE pair, with a relayed candidate;
  - each NAT forwarded the pictures' bytes to its console only from coturn's address, and nothing
    from anywhere else;
  - coturn's relayed ports took in and sent the pictures' bytes, and its log shows both TURN users'
    allocations and a channel bound toward a NAT's address.
The TURN credentials hold characters a URI must escape.

Usage: video_room_nat_session.py <zuna> <devserver/easyrtc/server.js>
Needs root, iproute2, nft and coturn (turnserver); fails loudly when any cannot start."""
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

from pty_console import PtyProgram, console_env, die_with_test, process_list, run_session, start_ready
from video_room_session import BACK, join_front_and_back, pictures_from

PUBLIC = "203.0.113.1"
TURN_PORT = 3478
RELAY_PORTS = (49152, 49407)
ROOM_PORT = 8443
# name, NAT's public address, private network (.1 the NAT, .2 the console)
SITES = (("a", "203.0.113.10", "10.1.0"), ("b", "203.0.113.20", "10.2.0"))
PREFIX = "zvnat"
RISING = re.compile(r"stamps rising (\d+) of (\d+)")
# A program log's line for a selected ICE pair (gst back end).
SELECTED = re.compile(r"ICE pair selected: local (\w+), remote (\w+)")


def run(*cmd, stdin=None):
    """Runs |cmd|; fails loudly with its output unless it exits 0."""
    try:
        done = subprocess.run(list(cmd), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as e:
        raise AssertionError("cannot run %s: %s" % (cmd[0], e))
    if done.returncode != 0:
        raise AssertionError("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stdout))
    return done.stdout


def counters(ns, table):
    """The named counters of the nft table |table| (ip) in the namespace |ns|: (packets, bytes)."""
    out = run("ip", "netns", "exec", ns, "nft", "list", "counters", "table", "ip", table)
    return {name: (int(p), int(b)) for name, p, b in re.findall(r"counter (\w+) \{\s*packets (\d+) bytes (\d+)", out)}


def netns_names():
    """The names of the network namespaces iproute2 knows."""
    out = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def remove_netns(name):
    """Kills what still runs in the namespace |name|, then deletes it."""
    pids = subprocess.run(["ip", "netns", "pids", name], stdout=subprocess.PIPE, text=True).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    subprocess.run(["ip", "netns", "del", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sweep_leftovers():
    """Removes namespaces of earlier runs of this session that were killed before removing theirs:
    those named PREFIX<pid>... whose process no longer runs."""
    for name in netns_names():
        m = re.match(PREFIX + r"(\d+)x", name)
        if m and not os.path.exists("/proc/" + m.group(1)):
            remove_netns(name)


class NatNetwork:
    """The public namespace and, for each site, a NAT namespace and a host namespace behind it
    (see the module's text). remove() deletes them all, with whatever still runs in them."""

    def __init__(self, stack):
        self.id = "%s%dx%s" % (PREFIX, os.getpid(), secrets.token_hex(2))
        self.made = []
        stack.callback(self.remove)
        self.public = self.add("p")
        run("ip", "-n", self.public, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.public, "addr", "add", PUBLIC + "/24", "dev", "br0")
        run("ip", "-n", self.public, "link", "set", "br0", "up")
        # What coturn's relayed ports take in from peers and send to them.
        run("ip", "netns", "exec", self.public, "nft", "-f", "-", stdin=(
            "table ip relay {\n counter taken {}\n counter sent {}\n"
            " chain in {\n  type filter hook input priority 0;\n  udp dport %d-%d counter name taken\n }\n"
            " chain out {\n  type filter hook output priority 0;\n  udp sport %d-%d counter name sent\n }\n}\n"
            % (RELAY_PORTS + RELAY_PORTS)))
        # The private networks are on no wire of the public one: what is sent there vanishes, as on
        # the internet (an unreachable-network error would make coturn drop the client's session).
        for _, _, inner in SITES:
            run("ip", "-n", self.public, "route", "add", inner + ".0/24", "dev", "br0")
        self.hosts = {}
        for name, outer, inner in SITES:
            self.hosts[name] = self.add_site(name, outer, inner)

    def add(self, suffix):
        name = self.id + suffix
        try:
            run("ip", "netns", "add", name)
        except AssertionError as e:
            raise AssertionError("cannot make the network namespace %s (needs root and iproute2): %s" % (name, e))
        self.made.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")
        return name

    def add_site(self, name, outer, inner):
        nat, host = self.add("n" + name), self.add("h" + name)
        port = "p" + name
        run("ip", "-n", nat, "link", "add", "wan0", "type", "veth", "peer", "name", port, "netns", self.public)
        run("ip", "-n", self.public, "link", "set", port, "master", "br0", "up")
        run("ip", "-n", nat, "addr", "add", outer + "/24", "dev", "wan0")
        run("ip", "-n", nat, "link", "set", "wan0", "up")
        run("ip", "-n", nat, "link", "add", "lan0", "type", "veth", "peer", "name", "eth0", "netns", host)
        run("ip", "-n", nat, "addr", "add", inner + ".1/24", "dev", "lan0")
        run("ip", "-n", nat, "link", "set", "lan0", "up")
        run("ip", "-n", host, "addr", "add", inner + ".2/24", "dev", "eth0")
        run("ip", "-n", host, "link", "set", "eth0", "up")
        run("ip", "-n", host, "route", "add", "default", "via", inner + ".1")
        run("ip", "netns", "exec", nat, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        # Masquerade with a random public port per flow; drop what nobody asked for; count what is
        # forwarded to the console: from coturn's address, and from anywhere else.
        rules = (
            "table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
            "  oifname \"wan0\" masquerade fully-random\n }\n}\n"
            "table ip filter {\n"
            " counter from_turn {}\n counter from_others {}\n"
            " chain in {\n  type filter hook input priority 0;\n  iifname \"wan0\" ct state new drop\n }\n"
            " chain through {\n  type filter hook forward priority 0;\n"
            "  iifname \"wan0\" ct state new drop\n"
            "  oifname \"lan0\" ip saddr %s counter name from_turn accept\n"
            "  oifname \"lan0\" counter name from_others\n }\n}\n" % PUBLIC)
        run("ip", "netns", "exec", nat, "nft", "-f", "-", stdin=rules)
        return host

    def forwarded(self, site):
        """(bytes from coturn's address, packets from anywhere else) the NAT of |site| forwarded
        to its console."""
        counts = counters(self.id + "n" + site, "filter")
        return counts["from_turn"][1], counts["from_others"][0]

    def relayed(self):
        """(bytes taken in, bytes sent) by coturn's relayed ports so far."""
        counts = counters(self.public, "relay")
        return counts["taken"][1], counts["sent"][1]

    def remove(self):
        for name in reversed(self.made):
            remove_netns(name)
        self.made = []


def wait_listening(ns, proc, log, deadline=15.0):
    """Waits until coturn (|proc|, output in |log|) listens on UDP and TCP port TURN_PORT in |ns|."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise AssertionError("coturn stopped at start:\n%s" % open(log, errors="replace").read())
        udp = run("ip", "netns", "exec", ns, "ss", "-Hlun", "sport = :%d" % TURN_PORT)
        tcp = run("ip", "netns", "exec", ns, "ss", "-Hltn", "sport = :%d" % TURN_PORT)
        if str(TURN_PORT) in udp and str(TURN_PORT) in tcp:
            return
        time.sleep(0.05)
    raise AssertionError("coturn never listened on %s:%d:\n%s" % (PUBLIC, TURN_PORT, open(log, errors="replace").read()))


def start_coturn(net, home, users, procs):
    """coturn in the public namespace: long-term credentials |users| (name: password), relays on
    PUBLIC toward peers of the public network only, a verbose log; returns the log's path."""
    log = os.path.join(home, "turn.log")
    if shutil.which("turnserver") is None:
        raise AssertionError("coturn (turnserver) is not installed")
    cmd = ["ip", "netns", "exec", net.public, "turnserver", "-n", "--lt-cred-mech", "--realm=zuna.test",
           "--listening-ip=" + PUBLIC, "--relay-ip=" + PUBLIC, "-p", str(TURN_PORT),
           "--min-port=%d" % RELAY_PORTS[0], "--max-port=%d" % RELAY_PORTS[1],
           "--allowed-peer-ip=203.0.113.0-203.0.113.255", "--fingerprint", "--no-tls", "--no-dtls",
           "--no-cli", "--no-rfc5780", "--verbose", "--simple-log", "--log-file=" + log,
           "--userdb=" + os.path.join(home, "turndb"), "--pidfile=" + os.path.join(home, "turn.pid")]
    cmd += ["--user=%s:%s" % (user, password) for user, password in users.items()]
    out = os.path.join(home, "turn.out")
    proc = subprocess.Popen(cmd, stdout=open(out, "wb"), stderr=subprocess.STDOUT, preexec_fn=die_with_test)
    procs.append(proc)
    wait_listening(net.public, proc, out)
    return log


def site_console(exe, net, home, name, site, ca, turn, stack):
    """The console |name| in the host namespace of |site|: the room server and coturn at PUBLIC,
    the TURN credentials |turn| ((user, credential) over TCP, then over UDP), ICE on its own
    private address only; at its prompt."""
    h = os.path.join(home, name)
    os.makedirs(h)
    inner = dict((s, i) for s, _, i in SITES)[site]
    conf = os.path.join(h, "zuna.conf")
    with open(conf, "w") as f:
        f.write("video.signalling.host.first = %s\n" % PUBLIC)
        f.write("http.ca.file = %s\n" % ca)
        f.write("webrtc.engine = gst\nwebrtc.ice.addresses = %s.2\n" % inner)
        f.write("turn.host = %s\nstun.host = %s\n" % (PUBLIC, PUBLIC))
        f.write("turn.tcp.user = %s\nturn.tcp.credential = %s\n" % turn[0])
        f.write("turn.udp.user = %s\nturn.udp.credential = %s\n" % turn[1])
        f.write("upnp.media.ports = off\n")
    os.chmod(conf, 0o600)
    argv = [shutil.which("ip"), "netns", "exec", net.hosts[site], exe]
    zuna = stack.enter_context(PtyProgram(argv, console_env(h, conf), deadline=90.0))
    zuna.expect(b"> ")
    return zuna


def pictures(answer, peer):
    """(count, width, height, stamp, rising, read) of the newest report line for |peer|, or None."""
    p = pictures_from(answer, peer)
    if p is None:
        return None
    rising = RISING.findall([line for line in answer.splitlines() if line.startswith("  %s " % peer)][-1])
    return p + ((int(rising[-1][0]), int(rising[-1][1])) if rising else (0, 0))


def session(home, stack):
    exe, server_js = sys.argv[1], sys.argv[2]
    sweep_leftovers()
    net = NatNetwork(stack)
    procs = process_list(stack)

    # Credentials with characters a URI must escape (the TURN URI carries them as user info).
    turn = (("mortiv", "tc@p/" + secrets.token_hex(4) + "%+"), ("quendrix", "ud:p?" + secrets.token_hex(4) + "&="))
    turn_log = start_coturn(net, home, dict(turn), procs)
    server, ready = start_ready(["ip", "netns", "exec", net.public, "node", server_js, "--tls-dir",
                                 os.path.join(home, "tls"), "--host", PUBLIC, "--port", str(ROOM_PORT),
                                 "--watch-stdin"], os.path.join(home, "easyrtc.log"))
    procs.append(server)
    ca = ready.split("ca=", 1)[1].strip()

    first = site_console(exe, net, home, "first", "a", ca, turn, stack)
    second = site_console(exe, net, home, "second", "b", ca, turn, stack)

    first_id, second_id = join_front_and_back(first, second, "https://%s:%d" % (PUBLIC, ROOM_PORT))

    # Pictures both ways, 640x480, the back camera's bit on the second's only, stamps rising.
    def seen(zuna, peer, back, more_than=30):
        def ok(answer):
            p = pictures(answer, peer)
            return p is not None and p[0] > more_than and p[3] >= 0 and bool(p[3] & BACK) == back and p[5] >= 20
        return pictures(zuna.ask("roomview", ok, deadline=90.0), peer)

    a = seen(first, second_id, True)
    b = seen(second, first_id, False)
    for p in (a, b):
        assert (p[1], p[2]) == (640, 480), p
        assert p[4] >= p[5] * 9 // 10, ("stamps not rising", p)
    later = seen(first, second_id, True, more_than=a[0])
    assert later[3] != a[3], (a, later)
    print("pictures: first got %d from the second (newest stamp %#x, rising %d of %d); "
          "second got %d from the first (newest stamp %#x, rising %d of %d)"
          % (later[0], later[3], later[4], later[5], b[0], b[3], b[4], b[5]))

    # Both programs selected the same pair, with a relayed candidate at one end at least.
    pairs = {}
    for name in ("first", "second"):
        with open(os.path.join(home, name, "Library", "Caches", "zuna.log"), errors="replace") as f:
            found = SELECTED.findall(f.read())
        assert found, "%s logged no selected ICE pair" % name
        pairs[name] = found[-1]
        print("%s: selected pair local %s, remote %s" % ((name,) + found[-1]))
    assert "relay" in pairs["first"], pairs
    assert pairs["first"] == pairs["second"][::-1], pairs

    # Everything each console received came from coturn's address: the pictures (at least a few
    # hundred bytes of VP8 each) among it, nothing from anywhere else.
    for site, got in (("a", later[0]), ("b", b[0])):
        from_turn, from_others = net.forwarded(site)
        print("NAT %s forwarded %d bytes from coturn, %d packets from elsewhere" % (site, from_turn, from_others))
        assert from_others == 0, (site, from_others)
        assert from_turn > 500 * got, (site, from_turn, got)

    # coturn relayed the pictures both ways: bytes reached its relayed ports from a peer and left
    # them toward one, on a channel bound toward a NAT's address.
    to_relay, from_relay = net.relayed()
    print("coturn's relayed ports took %d bytes and sent %d" % (to_relay, from_relay))
    least = 500 * min(later[0], b[0])
    assert to_relay > least and from_relay > least, (to_relay, from_relay, least)
    with open(turn_log, errors="replace") as f:
        said = f.read()
    nats = "|".join(re.escape(outer) for _, outer, _ in SITES)
    bound = [m.group(1) for m in re.finditer(r"session (\d+): realm <zuna\.test> user <\w+>: incoming packet "
                                            r"CHANNEL_BIND processed, success", said)]
    assert any(re.search(r"session %s: peer (%s) lifetime updated" % (sid, nats), said) for sid in bound), bound
    for user, _ in turn:
        assert re.search(r"user <%s>: incoming packet ALLOCATE processed, success" % user, said), user
    first.send("roomview stop")
    first.expect(b"roomview: left")
    for zuna in (first, second):
        zuna.quit()
    print("video room across two NATs passed")


if __name__ == "__main__":
    # Stopped from outside (a time-out), the session still removes its namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    sys.exit(run_session("zuna-videoroom-nat-", session,
                         logs=("easyrtc.log", "turn.log", "turn.out", "first/Library/Caches/zuna.log",
                               "second/Library/Caches/zuna.log")))
