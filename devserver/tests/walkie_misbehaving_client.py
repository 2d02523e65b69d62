#!/usr/bin/env python3
"""The development walkie-talkie server against a misbehaving client: three clients written here
(their frames and cipher from the frame description, not from the server's code) log in; the
third sends impossible lengths, frames of lengths its kind does not allow, another user's voice,
repeats of its last batch and a flood of frames. The server serves on: the other two still get
presence answers, channel counts and each other's voice, and nobody else's.

usage: walkie_misbehaving_client.py <zuna-walkie-server>
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "channel", "tests", "vectors"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
import make_frames  # noqa: E402
from pty_console import start_ready, stop_processes  # noqa: E402

K0, K1, K3 = 0x2b7e1516, 0x28aed2a6, 0xabf71588
CH = 0x656E0001  # channel 1 of "en"


def audio(sender, receiver, channel, seq, payload):
    return struct.pack("<HIiiIHHB", len(payload) + 23, 0xFFFFFFFF, sender, receiver, channel, 70, 185, seq) + payload


class Client:
    def __init__(self, port, idx, password):
        self.idx = idx
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.inbox = b""
        self.command("101/%x/%s/3/i/390" % (idx, password))
        assert self.text() == "110", "user %d was not logged in" % idx

    def command(self, text):
        self.sock.sendall(make_frames.frame(text.encode(), K0, K1, K3, 0x1234567))

    def frame(self, deadline=10.0):
        """The next whole frame: ("text", str) or ("audio", bytes of the frame)."""
        end = time.monotonic() + deadline
        while True:
            if len(self.inbox) >= 2:
                n = self.inbox[0] | self.inbox[1] << 8
                if len(self.inbox) >= n:
                    fr, self.inbox = self.inbox[:n], self.inbox[n:]
                    if fr[2:6] == b"\xff\xff\xff\xff":
                        return "audio", fr
                    return "text", make_frames.open_frame(fr, K0, K1, K3).split(b"\0")[0].decode()
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("user %d: no frame in time" % self.idx)
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("user %d: the server closed the connection" % self.idx)
            self.inbox += data

    def text(self):
        kind, value = self.frame()
        while kind != "text":
            self.audio_seen.append(value)
            kind, value = self.frame()
        return value

    audio_seen = []


def main() -> int:
    walkie_bin = sys.argv[1]
    root = tempfile.mkdtemp(prefix="zuna-walkie-bad-")
    users = os.path.join(root, "users")
    with open(users, "w") as f:
        f.write("1001 one pw-one\n1002 two pw-two\n1003 three pw-three\n")
    conf = os.path.join(root, "zuna.conf")
    with open(conf, "w") as f:
        f.write("channel.key.k0 = 0x%08x\nchannel.key.k1 = 0x%08x\nchannel.key.k3 = 0x%08x\n" % (K0, K1, K3))
    procs = []
    try:
        proc, ready = start_ready([walkie_bin, "--config", conf, "--users", users, "--port", "0"],
                                  os.path.join(root, "walkie.log"))
        procs.append(proc)
        port = int(ready.split("port=")[1].split()[0])
        a, b, c = Client(port, 1001, "pw-one"), Client(port, 1002, "pw-two"), Client(port, 1003, "pw-three")
        for i, cl in enumerate((a, b, c)):
            cl.audio_seen = []
            cl.command("400/%x/%x" % (cl.idx, CH))
            assert cl.text() == "410/%d" % (i + 1), "join of user %d" % cl.idx
            for earlier in (a, b, c)[:i]:
                assert earlier.text() == "410/%d" % (i + 1)

        # The misbehaving third: another user's voice, repeats, lengths no frame of its kind has.
        c.sock.sendall(audio(1001, 1002, 0, 1, b"forged"))
        c.sock.sendall(audio(1003, 0, CH, 5, b"first") + audio(1003, 0, CH, 5, b"again") * 20)
        c.sock.sendall(struct.pack("<H", 22) + b"\xff\xff\xff\xff" + b"x" * 16)
        c.sock.sendall(struct.pack("<H", 1600) + b"\xff\xff\xff\xff" + b"y" * 1594)
        c.sock.sendall(b"".join(audio(1003, 1001, 0, i & 0xFF, b"z" * 1400) for i in range(1, 200)))
        c.sock.sendall(struct.pack("<H", 3) + b"\x01")  # an impossible length ends its stream's sense
        # The other two are served on.
        a.command("450/%x/%x" % (a.idx, b.idx))
        assert a.text() == "460/3"
        b.sock.sendall(audio(1002, 0, CH, 0, b"hello channel"))
        b.command("450/%x/%x" % (b.idx, a.idx))
        assert b.text() == "460/3"
        a.command("450/%x/%x" % (a.idx, a.idx))
        assert a.text() == "460/3"
        heard = [fr[23:] for fr in a.audio_seen]
        if b"forged" in heard:
            raise AssertionError("the server relayed a voice under another user's name")
        if heard.count(b"again") != 0:
            raise AssertionError("the server relayed repeats of a batch")
        if b"hello channel" not in heard:
            raise AssertionError("the channel's voice did not reach the first: %r" % heard[:5])
        print("the first heard %d frames; the server served on" % len(heard))
        for cl in (a, b, c):
            cl.sock.close()
        return 0
    finally:
        stop_processes(procs)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
