#!/usr/bin/env python3
"""The tablet's friends grid between two zuna consoles in pseudo-terminals, through development
servers started on free loopback ports. A runs as a tablet (`--tablet`) with friends B (the second
console, a phone) and C ("Joanna", never signed in). A sees B in the grid with the online dot;
the search "ann" shows Joanna alone; Delete on C tells the server ("removebuddy_zuna.php" for C,
seen at /_dev/requests); Block on B tells the server nothing and B's next text is dropped. The
page's conference picker and its upright turn, which no control reaches, open from the console.

usage: friends_grid_session.py <zuna> <zuna-signal-server> <onair_server.py>
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "tests", "receive"))
from home_session import screen  # noqa: E402
from pty_console import requests  # noqa: E402
from two_consoles_session import TwoPeople, log_in_all  # noqa: E402


def slot_with_dot(shown, idx):
    """Whether the grid slot of user |idx| shows its online dot (tag of the photo + 20)."""
    m = re.search(r"#gridPhoto\.%d tag=(\d)" % idx, shown)
    if not m:
        return False
    cell = shown[m.start():]
    end = cell.find("DQGridUserPadCell")
    cell = cell[:end] if end > 0 else cell
    return re.search(r"\btag=%d\b" % (int(m.group(1)) + 20), cell) is not None


def remove_by_menu(console, item, idx):
    """Chooses |item| (Delete or Block) in the grid's menu and taps the mark of user |idx|; waits
    until the user has left the grid and the marks are gone."""
    console.send("tap friendsMenu")
    screen(console, lambda s: "Delete" in s and "Block" in s)
    console.send("tap " + item)
    screen(console, lambda s: "#gridDelete.%d" % idx in s)
    console.send("tap gridDelete.%d" % idx)
    screen(console, lambda s: "#gridPhoto.%d" % idx not in s and "#gridDelete" not in s)


def removals(http_port):
    return [dict(r["form"]) for r in requests(http_port) if r["path"] == "/onair/removebuddy_zuna.php"]


def main() -> int:
    zuna, signal_bin, onair = sys.argv[1], sys.argv[2], sys.argv[3]
    users = [{"idx": 1003, "id": "zunademo3", "password": "console-pw-three-7f3a", "nickname": "Joanna",
              "buddies": [1001]},
             {"idx": 1001, "buddies": [1002, 1003]}, {"idx": 1002, "buddies": [1001]}]
    with TwoPeople("zuna-friends-grid-", onair, signal_bin, zuna, users=users) as session:
        a = session.console("one", tablet=True)
        b = session.console("two")
        log_in_all(session.consoles)
        port = session.dev.http_port

        # B is online: A's friends' states, then the grid with B's dot and Joanna.
        a.ask("presence", lambda t: re.search(r"1002 [^\n]*: [1-9]", t) is not None, deadline=90)
        shown = screen(a, lambda s: slot_with_dot(s, 1002) and 'Label "Joanna"' in s)
        assert re.search(r"RightTabBarViewController[^\n]*UserPagePadController", shown), shown
        assert not slot_with_dot(shown, 1003), shown  # Joanna never signed in

        # The search "ann" shows Joanna alone; Cancel brings the whole grid back.
        a.send("type friendsGridSearch ann")
        a.send("return friendsGridSearch")
        screen(a, lambda s: 'Label "Joanna"' in s and "#gridPhoto.1002" not in s)
        a.send("tap Cancel")
        screen(a, lambda s: "#gridPhoto.1002" in s and "#gridPhoto.1003" in s)

        # Delete on C: gone from the grid, and the server is told.
        remove_by_menu(a, "Delete", 1003)
        end = time.monotonic() + 30
        while not any(f.get("idxs") == "1003" for f in removals(port)):
            assert time.monotonic() < end, "the delete never reached the server: %s" % removals(port)
            a.pump(0.2)

        # Block on B: gone from the grid, the server not told, B's next text dropped.
        remove_by_menu(a, "Block", 1002)
        b.ask("send 1001 after the block", lambda t: "> " in t)
        end = time.monotonic() + 60
        while "message from blocked user 1002 dropped" not in a.log():
            assert time.monotonic() < end, "B's text after the block was not seen dropped"
            a.pump(0.2)
        assert not any(f.get("idxs") == "1002" for f in removals(port)), removals(port)
        assert "after the block" not in a.ask("messages 1002", lambda t: "> " in t)

        # The page's calls no control makes: the conference picker, and the upright turn.
        a.ask("friendspage conference", lambda t: "MQUserPickUpBoard is open" in t)
        screen(a, lambda s: "[MQUserPickUpBoard]" in s)
        a.send("back")
        screen(a, lambda s: "[MQUserPickUpBoard]" not in s)
        a.send("turn landscape-left")
        a.ask("friendspage portrait", lambda t: "the device is upright" in t)

        session.quit_all()
    print("friends grid session passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
