#!/usr/bin/env python3
"""Two people on two zuna consoles in pseudo-terminals, through development servers started on
free loopback ports, strangers at first. A opens the add-friends hub, searches "zunademo2" and
taps Add on "Demo Two" (a first reply cut on the way takes the overlay away and shows
nothing); B gets the request's card. Both open Instant friends: A first (nobody
else has asked yet: the empty picture), then B, who finds A, then A again, who finds B. Both open
Possible friends: A refuses to send the position (0/0 goes), B allows it (rounded). A opens the
invite page, chooses SMS and sends: the message lands in A's Outbox/sms.txt.

usage: add_friends_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from home_session import screen  # noqa: E402
from pty_console import requests  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402


def control(port, path, body):
    """A control path of the development HTTP server (plain port, loopback)."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body).encode())
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read()


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    with TwoPeople("zuna-add-friends-", onair, signal_bin, zuna, friends=False,
                   names=("Demo One", "Demo Two"), extra_conf="") as session:
        a = session.console("one")
        b = session.console("two")
        log_in_all(session.consoles)

        # A searches the directory from the hub; the first reply is cut on the way: the overlay
        # goes and no result shows. The search again finds Demo Two, whom A adds.
        a.send("page XDSearchViewController")
        screen(a, lambda s: "addFriendsMenu" in s)
        # Cut in transit after its first user: what came is not shown either.
        control(session.dev.http_port, "/_dev/script",
                {"path": "/onair/isearch_zuna.php", "truncate": True, "times": 1,
                 "body": '<?xml version="1.0" encoding="UTF-8"?>\n<fs>\n<f idx="1002" id="zunademo2" nn="Demo%20Two" jf="0"/>\n'})
        seen = len(requests(session.dev.http_port))
        a.send("type addFriendsSearch zunademo2")
        a.send("return addFriendsSearch")
        end = time.monotonic() + 60
        while not any(r["path"] == "/onair/isearch_zuna.php" for r in requests(session.dev.http_port)[seen:]):
            assert time.monotonic() < end, "the search never reached the directory"
            time.sleep(0.2)
        screen(a, lambda s: "addFriendsSearch" in s and "Loading" not in s and "searchUser.name" not in s)
        a.send("return addFriendsSearch")
        screen(a, lambda s: '#searchUser.name "Demo Two"' in s and "Loading" not in s)
        a.send("tap searchUser.add")
        screen(a, lambda s: '"Added"' in s)
        # B gets the request's card.
        screen(b, lambda s: "photoAlert" in s)

        # Instant friends: A asks first and finds nobody, B then finds A, A again finds B.
        a.send("page MQPossibleFriendsPage instant")
        screen(a, lambda s: "possibleFriends.empty" in s)
        a.send("back")
        b.send("page MQPossibleFriendsPage instant")
        screen(b, lambda s: '#searchUser.name "Demo One"' in s)
        a.send("page MQPossibleFriendsPage instant")
        screen(a, lambda s: '#searchUser.name "Demo Two"' in s and "possibleFriends.empty" not in s)
        a.send("back")

        # Possible friends: A refuses to send the position, B allows it; both ask over HTTPS, A
        # with 0/0, B with its position rounded to a tenth of a degree (micro-degrees; 0 while it has
        # no fix).
        seen = len(requests(session.dev.http_port))
        a.send("page MQPossibleFriendsPage")
        screen(a, lambda s: "Find people nearby?" in s)
        a.send("alert Don't Allow")
        b.send("page MQPossibleFriendsPage")
        screen(b, lambda s: "Find people nearby?" in s)
        b.send("alert Allow")
        end = time.monotonic() + 60
        while True:
            asked = {}
            for r in requests(session.dev.http_port)[seen:]:
                if r["path"] == "/onair/possiblefriends_ios.php" and r["scheme"] == "https":
                    form = dict(r["form"])
                    asked[form.get("idx")] = form
            if "1001" in asked and "1002" in asked:
                break
            assert time.monotonic() < end, "the possible-friends requests never came: %r" % asked
            time.sleep(0.2)
        assert (asked["1001"]["lat"], asked["1001"]["lon"]) == ("0", "0"), asked
        for key in ("lat", "lon"):
            assert int(asked["1002"][key]) % 100000 == 0, asked
        screen(a, lambda s: "possibleFriends" in s and "Find people nearby?" not in s)
        a.send("back")

        # The invite page: SMS, Send.
        a.send("page ShareBoard")
        screen(a, lambda s: "share.sms" in s)
        a.send("tap share.sms")
        screen(a, lambda s: "composer.send" in s)
        a.send("tap composer.send")
        screen(a, lambda s: "composer.send" not in s)
        outbox = os.path.join(a.home, "Outbox", "sms.txt")
        with open(outbox, encoding="utf-8") as f:
            written = f.read()
        assert written.startswith("to: \nbody: ") and written.endswith("\n\n"), written
        session.quit_all()
    print("add friends: search, instant friends and an invitation walked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
