#!/usr/bin/env python3
"""An incoming call and the lifecycle on the console: the development servers start on free
loopback ports; the demo user logs in on the console; a peer writes to him, which waits in the
offline table while his channel is not logged in yet; "background" and "active" drive the lifecycle (activation logs the channel in and
fetches the offline list, whose message is stored and deleted on the server); a scripted peer
on the signalling server then calls: the peer hears 730 once the program's call core registered
at the development SIP server (kamailio, started by the test), and the call screen shows, naming
the peer, when the peer's call reaches that core (a zuna-core with the peer's SIP account calls
the demo user through kamailio).

usage: console_call_session.py <zuna> <zuna-signal-server> <onair_server.py> <zuna_dev.cfg> <zuna-core>
"""
import os
import socket
import sqlite3
import struct
import subprocess
import sys
import time

from pty_console import (NO_STUN_SERVER, DevServers, PtyProgram, die_with_test, log_in, process_list, requests,
                         run_session)

DEADLINE = 60.0
PASSWORD = "console-pw-7f3a"


GOLDEN = 0x9E3779B9
K0, K1, K3 = 0x5A554E41, 0x2D444556, 0x4B455953  # the development words (no key in zuna.conf)


def f(w):
    s = w - (1 << 32) if w & 0x80000000 else w
    return (((w << 4) & 0xFFFFFFFF) ^ ((s >> 5) & 0xFFFFFFFF)) + w & 0xFFFFFFFF


def xtea(block, key, decode):
    v0, v1 = struct.unpack("<II", block)
    if decode:
        total = (GOLDEN * 2) & 0xFFFFFFFF
        for _ in range(2):
            v1 = (v1 - ((f(v0) ^ ((total + key[(total >> 11) & 3]) & 0xFFFFFFFF)))) & 0xFFFFFFFF
            total = (total - GOLDEN) & 0xFFFFFFFF
            v0 = (v0 - ((f(v1) ^ ((total + key[total & 3]) & 0xFFFFFFFF)))) & 0xFFFFFFFF
    else:
        total = 0
        for _ in range(2):
            v0 = (v0 + ((f(v1) ^ ((total + key[total & 3]) & 0xFFFFFFFF)))) & 0xFFFFFFFF
            total = (total + GOLDEN) & 0xFFFFFFFF
            v1 = (v1 + ((f(v0) ^ ((total + key[(total >> 11) & 3]) & 0xFFFFFFFF)))) & 0xFFFFFFFF
    return struct.pack("<II", v0, v1)


def seal(text):
    body = bytearray(text.encode())
    frame_key = 0x01020304
    key = (K0, K1, frame_key, K3)
    for i in range(len(body) // 8):
        body[8 * i:8 * i + 8] = xtea(bytes(body[8 * i:8 * i + 8]), key, False)
    total = len(body) + 6
    return struct.pack("<H", total) + bytes(body) + struct.pack("<I", frame_key)


class Peer:
    """A scripted user on the signalling server."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.inbox = b""

    def send(self, text):
        self.sock.sendall(seal(text))

    def wait_for(self, prefix):
        return self.wait_for_any((prefix,))

    def wait_for_any(self, prefixes):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            while len(self.inbox) >= 2:
                total = struct.unpack("<H", self.inbox[:2])[0]
                if len(self.inbox) < total:
                    break
                frame, self.inbox = self.inbox[:total], self.inbox[total:]
                key = (K0, K1, struct.unpack("<I", frame[-4:])[0], K3)
                body = bytearray(frame[2:-4])
                for i in range(len(body) // 8):
                    body[8 * i:8 * i + 8] = xtea(bytes(body[8 * i:8 * i + 8]), key, True)
                text = bytes(body).split(b"\0")[0].decode(errors="replace")
                if text.startswith(tuple(prefixes)):
                    return text
            self.sock.settimeout(max(0.1, end - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.inbox += chunk
        raise AssertionError("the peer never got %r" % (prefixes,))


def session(home, stack):
    # Imported here: that module takes Peer from this one.
    from console_sip_session import free_port, start_kamailio
    zuna, signal_bin, onair, sip_cfg = sys.argv[1:5]
    core_bin = sys.argv[5] if len(sys.argv) > 5 else None
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    procs = process_list(stack)
    udp, tls = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    dev = DevServers(home, onair, signal_bin, ["1001:zunademo:%s:Demo" % PASSWORD], procs,
                     users=[
                         {"idx": 1002, "id": "peerbee", "password": "x-1002", "nickname": "Peer Bee",
                          "buddies": [1001]},
                         {"idx": 1001, "buddies": [1002]},
                     ],
                     extra_conf="demo.account = zunademo\npush.dev.poll = 1\n",
                     deadline=DEADLINE, stun_host=NO_STUN_SERVER,
                     onair_args=["--sip-server", "127.0.0.1:%d" % tls, "--sip-udp-server", "127.0.0.1:%d" % udp])
    start_kamailio(dev, procs, sip_cfg, udp, tls, DEADLINE)
    db, http_port, sig_port, conf = dev.db, dev.http_port, dev.sig_port, dev.conf

    peer = Peer(sig_port)
    peer.send("101/3ea/x-1002/3/i/500")
    peer.wait_for("110/")

    env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
    zuna_program = stack.enter_context(PtyProgram([zuna], env, DEADLINE))
    expect, send = zuna_program.expect, zuna_program.send

    def wait_log(text, seconds=DEADLINE):
        log_file = os.path.join(home, "Library", "Caches", "zuna.log")
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if os.path.exists(log_file) and text in open(log_file, errors="replace").read():
                return
            time.sleep(0.2)
        raise AssertionError("the log never showed %r" % text)

    log_in(zuna_program, "zunademo", PASSWORD)
    # The friends list arrives with the service's first run (the peer is a buddy).
    end = time.monotonic() + DEADLINE
    while not any(r["path"] == "/onair/igetbuddylist.php" for r in requests(http_port)):
        if time.monotonic() > end:
            raise AssertionError("the buddy list was never asked for")
        time.sleep(0.2)
    send("tap Friends")
    expect(b'#friend.nickname "Peer Bee"')
    # The peer writes once he is a known friend. While the demo user's channel is not logged
    # in yet the text waits in the offline table (240); otherwise it arrives at once (230).
    peer.send("200/3ea/3e9/while you were away/`7")
    answer = peer.wait_for_any(("240/", "230/"))
    offline = answer.startswith("240/")
    if offline:
        rows = sqlite3.connect(db).execute("SELECT COUNT(*) FROM offline WHERE owner = 1001").fetchone()[0]
        assert rows == 1, rows
    # The lifecycle from the console: the return to the foreground logs the channel in and
    # fetches the offline list.
    send("background")
    expect(b"in the background")
    send("keepalive")
    expect(b"keep-alive ran")
    send("active")
    expect(b"active")
    wait_log("TovoServer Login Successfully")
    if offline:
        wait_log("olm segs")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            rows = sqlite3.connect(db).execute("SELECT COUNT(*) FROM offline WHERE owner = 1001").fetchone()[0]
            if rows == 0:
                break
            time.sleep(0.2)
        else:
            raise AssertionError("the offline record was never deleted")
    send("messages 1002")
    expect(b"while you were away")
    # A call request from the peer: the peer hears 730; the call screen waits for the call itself.
    peer.send("700/3ea/3e9")
    peer.wait_for("730/3e9")
    def screen():
        """The console's screen as "dump" prints it now."""
        mark = send("dump")
        expect(b"---- screen ----", mark)
        start = zuna_program.seen.find(b"---- screen ----", mark)
        expect(b"\n----------------", start)
        end = zuna_program.seen.find(b"\n----------------", start)
        return zuna_program.seen[start:end]

    assert b"DQCallingBoard" not in screen(), "a call screen before any call came"
    # The peer's call, from a zuna-core with the peer's SIP account, through kamailio: the call
    # screen shows with the peer's name and the Answer button.
    if core_bin is None:
        raise AssertionError("no zuna-core given")
    core_log = os.path.join(home, "peer-core.log")
    with open(core_log, "wb") as log:
        caller = subprocess.Popen(
            [core_bin, "call", "sip:zunademo@127.0.0.1:%d" % udp, "--sip-port", str(free_port(socket.SOCK_DGRAM)),
             "--proxy", "sip:127.0.0.1:%d" % udp, "--identity", "sip:peerbee@127.0.0.1", "--user", "peerbee",
             "--own-codecs", "--timeout", "60", "--duration", "60"],
            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, preexec_fn=die_with_test,
            env=dict(os.environ, ZUNA_SIP_PASSWORD="x-1002"))
    procs.append(caller)
    end = time.monotonic() + DEADLINE
    while True:
        shown = screen()
        if b"DQCallingBoard" in shown and b'"Peer Bee"' in shown and b'"Answer"' in shown:
            break
        if time.monotonic() > end or caller.poll() is not None:
            raise AssertionError("no call screen for the peer's call; its core said:\n%s"
                                 % open(core_log, errors="replace").read()[-3000:])
        time.sleep(0.2)
    zuna_program.quit()
    print("console call session passed (the text came %s)" % ("by the offline list" if offline else "live"))


if __name__ == "__main__":
    sys.exit(run_session("zuna-console-call-", session))
