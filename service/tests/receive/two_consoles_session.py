#!/usr/bin/env python3
"""Two people chat through the development servers, each on a zuna console in a pseudo-terminal:
the HTTP and signalling servers start on free loopback ports, both users log in, and the first
sends a text, a picture, two voice memos (.amr and .mp3) and a file to the second. The second
console lists each once with its attachment fetched (the bytes match), and the first sees each
delivered.

usage: two_consoles_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import random
import re
import shutil
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cli", "tests"))
from pty_console import DevServers, PtyProgram, stop_processes  # noqa: E402

DEADLINE = 90.0
PASSWORDS = {1001: "console-pw-one-4c1d", 1002: "console-pw-two-9b2e"}


class Console(PtyProgram):
    """One zuna program in a pseudo-terminal with its own home (a tablet's with |tablet|)."""

    def __init__(self, zuna, home, conf, tablet=False):
        self.home = home
        self.tablet = tablet
        env = dict(os.environ, ZUNA_HOME=home, ZUNA_CONFIG=conf, LANG="en_US.UTF-8")
        super().__init__([zuna] + (["--tablet"] if tablet else []), env, DEADLINE)

    def log(self):
        p = os.path.join(self.home, "Library", "Caches", "zuna.log")
        return open(p, errors="replace").read() if os.path.exists(p) else ""


def login(console, user, idx):
    """The login page (a tablet's login board), user name, password, login; returns once the
    home screen (a tablet's tab bars) shows."""
    tablet = getattr(console, "tablet", False)
    console.expect(b"[RegisterEntry]" if tablet else b"[XDLoginViewController] \"Log in\"")
    console.expect(b"> ")
    console.send("type username " + user)
    console.expect(("TextField #username \"%s\"" % user).encode())
    console.send("type password " + PASSWORDS[idx])
    console.send("tap login")
    console.expect(b"RightTabBarViewController" if tablet else b"XDTabBarController")



USERS = (("zunademo", 1001), ("zunademo2", 1002), ("zunademo3", 1003))


def channel_logged_in(console, before=0):
    """Returns once the console's log holds more channel logins than |before| (the job timer logs
    the channel in within about a minute of the service's start)."""
    end = time.monotonic() + 180
    while console.log().count("TovoServer Login Successfully") <= before:
        if time.monotonic() > end:
            raise AssertionError("a channel never logged in")
        console.pump(0.2)


def log_in_all(consoles):
    """Logs the consoles in as zunademo, zunademo2 and zunademo3 in turn (a third's password in
    PASSWORDS[1003]), then waits until each one's channel has logged in: all at once, as the first
    login of each takes a while."""
    for console, (user, idx) in zip(consoles, USERS):
        login(console, user, idx)
    for console in consoles:
        channel_logged_in(console)


def png(width, height, seed=None):
    """A PNG of |width| x |height|: one colour, or with |seed| rows of a colour each (written here,
    read by the program)."""
    rng = random.Random(seed)
    raw = b""
    for _ in range(height):
        colour = b"\x30\x80\xc0" if seed is None else bytes(rng.randrange(256) for _ in range(3))
        raw += b"\x00" + colour * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def print_logs(root):
    """Prints the tail of each server's and program's log under |root| (after a failure)."""
    for name in ("devservers/http.log", "devservers/signal.log", "one/Library/Caches/zuna.log",
                 "two/Library/Caches/zuna.log"):
        p = os.path.join(root, name)
        if os.path.exists(p):
            print("---- %s\n%s" % (name, open(p, errors="replace").read()[-3000:]), file=sys.stderr)


def tear_down(consoles, procs, root):
    """Closes the consoles, ends the servers and removes the session's folder."""
    for c in consoles:
        c.close()
    stop_processes(procs)
    shutil.rmtree(root, ignore_errors=True)


class TwoPeople:
    """A session of the two demo users: the development servers on free loopback ports under a
    folder of its own, with zunademo (1001, "Demo") and zunademo2 (1002, "Demo Two") as accounts,
    friends of each other unless |friends| is false (or |dev_args| gives the server's users);
    |extra_conf| and |dev_args| go to DevServers.
    Used with "with": consoles started through console() are closed, the servers stopped and the
    folder removed on the way out, and the logs are printed first when the way out is a failure
    (and copied into the folder $ZUNA_KEEP_LOGS names, if set)."""

    ATTACHMENTS = "attachment.port = {http_port}\n"

    def __init__(self, prefix, onair, signal_bin, zuna, friends=True, names=("Demo", "Demo Two"),
                 extra_conf=ATTACHMENTS, **dev_args):
        self.zuna = zuna
        self.root = tempfile.mkdtemp(prefix=prefix)
        os.environ["no_proxy"] = "127.0.0.1,localhost"
        self.procs, self.consoles = [], []
        self.on_failure = []  # called, in order, before the logs are printed after a failure
        users = dev_args.pop("users", [{"idx": 1001, "buddies": [1002]}, {"idx": 1002, "buddies": [1001]}]
                             if friends else None)
        try:
            self.dev = DevServers(self.root, onair, signal_bin,
                                  ["1001:zunademo:%s:%s" % (PASSWORDS[1001], names[0]),
                                   "1002:zunademo2:%s:%s" % (PASSWORDS[1002], names[1])],
                                  self.procs, users=users, extra_conf=extra_conf,
                                  deadline=dev_args.pop("deadline", DEADLINE), **dev_args)
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def console(self, name, extra_conf="", kind=None, **kwargs):
        """Starts a console (|kind|, Console by default) with its home at <root>/<name>, on the
        session's configuration with |extra_conf| appended (then in a file <root>/<name>.conf)."""
        conf = self.dev.conf
        if extra_conf:
            conf = os.path.join(self.root, name + ".conf")
            shutil.copy(self.dev.conf, conf)
            with open(conf, "a") as f:
                f.write(extra_conf)
        console = (kind or Console)(self.zuna, os.path.join(self.root, name), conf, **kwargs)
        self.consoles.append(console)
        return console

    def quit_all(self):
        """Quits each console as a person would; each says goodbye and exits cleanly."""
        for c in self.consoles:
            c.quit()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            print(value, file=sys.stderr)
            for report in self.on_failure:
                report()
            print_logs(self.root)
            keep = os.environ.get("ZUNA_KEEP_LOGS")
            if keep:
                # Every log and recorded card of the session, named by its path under the folder.
                for folder, _, names in os.walk(self.root):
                    for n in names:
                        if n.endswith((".log", ".wav")):
                            path = os.path.join(folder, n)
                            shutil.copy(path, os.path.join(keep, os.path.relpath(path, self.root).replace(os.sep, "-")))
        tear_down(self.consoles, self.procs, self.root)
        return False


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-two-consoles-", onair, signal_bin, zuna) as session:
        root, consoles = session.root, session.consoles
        one, two = session.console("one"), session.console("two")
        log_in_all(consoles)

        # The files the first person sends, with different bytes each.
        rng = random.Random(7)
        outside = os.path.join(root, "outside")
        os.makedirs(outside)
        files = {}
        for name, size in (("pic.jpg", 20000), ("memo.amr", 3200), ("song.mp3", 9000),
                           ("notes.pdf", 40000)):
            data = bytes(rng.randrange(256) for _ in range(size))
            if name.endswith(".amr"):
                data = b"#!AMR\n" + bytes([0x3c] + [0] * 31) * 100
            with open(os.path.join(outside, name), "wb") as f:
                f.write(data)
            files[name] = data

        one.send("send 1002 hello from one")
        for name in files:
            one.send("sendfile 1002 " + os.path.join(outside, name))

        # The second console lists each message once, every attachment fetched.
        def all_arrived(text):
            return (text.count("them> hello from one") == 1 and text.count("them> (iMG)") == 1
                    and text.count("them> (Vm)") == 2 and text.count("them> (fl)") == 1
                    and "not downloaded" not in text)
        two.ask("messages 1001", all_arrived, deadline=120)
        # The first console sees all five delivered.
        one.ask("messages 1002", lambda t: t.count("(delivered)") == 5, deadline=120)

        # The fetched files hold the bytes that were sent.
        docs = os.path.join(two.home, "Documents")
        got = {}
        for n in os.listdir(docs):
            with open(os.path.join(docs, n), "rb") as f:
                got[n] = f.read()
        for name, data in files.items():
            assert data in got.values(), "%s did not arrive intact (have %s)" % (name, sorted(got))
        for c in consoles:
            assert "hello from one" not in c.log(), "a message text reached the log"
            assert not re.search(r"console-pw-", c.log()), "a password reached the log"

        session.quit_all()
    print("two consoles session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
