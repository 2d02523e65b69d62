#!/usr/bin/env python3
"""Two people add each other in person, each on a zuna console in a pseudo-terminal, through the
development servers started on free loopback ports. A shows the my-QR-code page and writes its
code to a file; zbarimg reads the file apart from us. B opens the scanner, allows the camera and
points it at the file: the "Do you know ...?" card shows A; B taps A's photo, which opens full size
and closes the card; B scans again and adds A. A gets B's card and adds
B. Both friends lists show each other. A's "presence" lists B as "Mobile Network", and as
"Offline" once B quits. B comes back; A blocks B; B and C (a third program, A's friend from the
start) each send two texts, in turn: A keeps C's, in order, and none of B's. A unblocks B on the
block list page; B's next text arrives and B's row heads A's Messages list, above C's. The
buddy-list changes reached the server over HTTPS with the owner's password.

usage: friends_qr_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import re
import secrets
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from pty_console import requests  # noqa: E402
import two_consoles_session  # noqa: E402
from two_consoles_session import PASSWORDS, TwoPeople, channel_logged_in, log_in_all, png  # noqa: E402
from home_session import screen  # noqa: E402

DEADLINE = 90.0


def conversation_with(console, peer, text):
    """The console's stored conversation with |peer| once |text| has come from them."""
    end = time.monotonic() + 60
    while True:
        got = console.ask("messages %d" % peer, lambda t: "> " in t)
        if "them> " + text in got:
            return got
        if time.monotonic() > end:
            raise AssertionError("%r from %d never came:\n%s" % (text, peer, got))
        console.pump(0.5)


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    if shutil.which("zbarimg") is None:
        raise AssertionError("zbarimg (Debian zbar-tools) is not installed")
    # C (1003) is A's friend from the start; A and B are strangers until the codes.
    two_consoles_session.PASSWORDS[1003] = "console-pw-three-" + secrets.token_hex(4)
    users = [{"idx": 1001, "buddies": [1003]}, {"idx": 1003, "buddies": [1001]}]
    with TwoPeople("zuna-friends-qr-", onair, signal_bin, zuna, friends=False, names=("Demo One", "Demo Two"),
                   extra_conf="", users=users,
                   onair_args=["--user", "1003:zunademo3:%s:Demo Three" % PASSWORDS[1003]]) as session:
        root, consoles, dev = session.root, session.consoles, session.dev
        # A's profile photo on the server: a small one and the full-size one.
        profiles = os.path.join(dev.state, "files", "profiles")
        os.makedirs(os.path.join(profiles, "thumbs"))
        with open(os.path.join(profiles, "thumbs", "photo_1001.jpg"), "wb") as f:
            f.write(png(80, 80))
        with open(os.path.join(profiles, "photo_1001.jpg"), "wb") as f:
            f.write(png(480, 360, seed=7))
        a, b, c = session.console("one"), session.console("two"), session.console("three")
        log_in_all([a, b, c])

        # A: my QR code, written to a file; an independent reader finds a code in it.
        code = os.path.join(root, "a-code.png")
        a.send("page QRCodeViewController")
        screen(a, lambda s: "QRCodeViewController" in s and "myQR.code" in s)
        a.ask("qr-save " + code, lambda t: "saved " + code in t)
        read = subprocess.run(["zbarimg", "--raw", "-q", code], capture_output=True, text=True, timeout=30)
        assert read.returncode == 0 and read.stdout.strip(), read

        # B: the scanner; the first use asks for the camera; the camera sees A's code.
        b.send("page ScanViewController")
        screen(b, lambda s: "Would Like to Access the Camera" in s)
        b.send("alert OK")
        screen(b, lambda s: "scan.overlay" in s)
        b.ask("camera " + code, lambda t: "the camera sees" in t)
        screen(b, lambda s: "Do you know Demo One?" in s)
        # B taps the card's photo: A's full-size photo shows and the card closes.
        b.send("tap photoAlert.photo")
        # (the small photo first when only it is here; the full-size one replaces it once fetched)
        screen(b, lambda s: "ViewerBoard" in s and "photoAlert" not in s and "photo_1001b.jpg" in s)
        b.send("back")
        # B scans again and adds A.
        b.send("page ScanViewController")
        screen(b, lambda s: "scan.overlay" in s)
        b.ask("camera " + code, lambda t: "the camera sees" in t)
        screen(b, lambda s: "Do you know Demo One?" in s)
        b.send("tap photoAlert.add")
        screen(b, lambda s: "photoAlert" not in s)

        # A: B's greeting brings B's card; A adds B.
        screen(a, lambda s: "Do you know Demo Two?" in s)
        a.send("tap photoAlert.add")
        screen(a, lambda s: "photoAlert" not in s)

        # Both lists show each other.
        a.send("back")
        a.ask("tab Friends", lambda t: "> " in t)
        screen(a, lambda s: '#friend.nickname "Demo Two"' in s)
        b.ask("tab Friends", lambda t: "> " in t)
        screen(b, lambda s: '#friend.nickname "Demo One"' in s)

        # A asks for the friends' states: B is online.
        end = time.monotonic() + 60
        while "1002 Demo Two: 1 Mobile Network" not in a.ask("presence", lambda t: "Demo Two:" in t or "no friends" in t):
            if time.monotonic() > end:
                raise AssertionError("B never showed online")
            a.pump(0.5)
        screen(a, lambda s: '#friend.status "Mobile Network"' in s)

        # B quits: A sees B offline.
        b.quit()
        consoles.remove(b)
        end = time.monotonic() + 90
        while "1002 Demo Two: 0 Offline" not in a.ask("presence", lambda t: "Demo Two:" in t):
            if time.monotonic() > end:
                raise AssertionError("B never showed offline")
            a.pump(1.0)

        # B back: the program starts signed in and its channel logs in once more.
        logins = b.log().count("TovoServer Login Successfully")
        b = session.console("two")
        b.expect(b"XDTabBarController")
        channel_logged_in(b, logins)

        # A blocks B; B and C each send two texts, in turn: B's do not reach A, C's do, in order.
        a.ask("block 1002", lambda t: "blocked 1002" in t)
        b.ask("send 1001 blocked-one", lambda t: "> " in t)
        c.ask("send 1001 from-c-first", lambda t: "> " in t)
        b.ask("send 1001 blocked-two", lambda t: "> " in t)
        c.ask("send 1001 from-c-second", lambda t: "> " in t)
        end = time.monotonic() + 60
        while "blocked-two (delivered)" not in b.ask("messages 1001", lambda t: "> " in t):
            if time.monotonic() > end:
                raise AssertionError("B's texts were never delivered to the server")
            b.pump(0.5)
        from_c = conversation_with(a, 1003, "from-c-second")
        assert 0 <= from_c.index("them> from-c-first") < from_c.index("them> from-c-second"), from_c

        # A unblocks B on the block list.
        a.send("page BlackListBoard")
        screen(a, lambda s: "BlackListBoard" in s and "Demo Two" in s)
        a.send("tap Demo Two")
        screen(a, lambda s: "Unblock Demo Two?" in s)
        a.send("tap Yes")
        screen(a, lambda s: "Unblock Demo Two?" not in s and "#blacklist.nickname" not in s)
        a.send("back")

        # B's next text arrives; the blocked ones never do.
        b.ask("send 1001 after-unblock", lambda t: "> " in t)
        got = conversation_with(a, 1002, "after-unblock")
        assert "blocked-one" not in got and "blocked-two" not in got, got
        # B's row heads A's Messages list, C's comes after it.
        a.ask("tab Messages", lambda t: "> " in t)
        shown = screen(a, lambda s: "after-unblock" in s and '#recent.nickname "Demo Three"' in s)
        rows = re.findall(r'#recent\.nickname "([^"]*)"', shown)
        assert rows[0] == "Demo Two" and rows.index("Demo Three") > 0, shown

        # The buddy-list changes went over HTTPS with the owner's password.
        adds = [r for r in requests(dev.http_port) if r["path"] == "/onair/addbuddy_zuna.php"]
        assert adds, "no buddy change reached the server"
        for r in adds:
            assert r["scheme"] == "https", r
            assert dict(r["form"]).get("password") in (PASSWORDS[1001], PASSWORDS[1002]), r
        session.quit_all()
    print("friends QR session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
